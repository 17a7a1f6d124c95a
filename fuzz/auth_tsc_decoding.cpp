// Scanned-code decoding after the service answered, without a network: the
// first input byte picks the business type ("000", "005" or another), the
// rest is the body of the decoding reply. The body goes through the client's
// JSON reading and status rule, the decoding call's reduction, the
// "externalId" parts and the follow-up's form fields, which are captured
// here instead of being sent.
#include "auth/HUEAPIClient.h"
#include "auth/HUETSCDecoding.h"
#include "auth/HUE_NetAPIManager.h"
#include "auth/NSObject+Common.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/JSONSerialization.h"

// Plays the service's answer to one scanned code and checks what the decoding makes of it. The
// reply becomes a result and an error in the client's reduction, and the result together with the
// business type decides the follow-up. The follow-up's kind then selects the checks: a failure has
// its error rebuilt from the result, binding and authorising share the checks on system and
// account, and only authorising goes on to build the form fields. The client is built once and
// serves every input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using auth::HUETSCDecoding;
  using Kind = HUETSCDecoding::FollowUp::Kind;
  fuzz::silenceLogs();
  // The first byte is read below, and size - 1 would wrap round for an empty input.
  if (size == 0) return 0;
  static const std::shared_ptr<auth::HUEAPIClient> client = auth::HUEAPIClient::initWithBaseURL(std::nullopt);
  static const char* const kTypes[] = {"000", "005", "001"};
  // The remainder keeps the index inside the table for any byte: 7 % 3 is 1, which gives "005".
  const std::string type = kTypes[data[0] % 3];
  const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

  const pf::URL url = *pf::URL::parse("https://127.0.0.1/hue/tsc/validate");
  pf::net::HeaderFields headers;
  // Status and content type stay fixed, so only the body varies from input to input.
  headers.set("Content-Type", "application/json");
  const pf::net::URLResponse response = pf::net::URLResponse::http(url, 200, headers);
  pf::ErrorPtr libraryError;
  const http::HTResponseObject object = client->responseSerializer()->responseObjectForResponse(
      &response, body, &libraryError);
  // When the serialiser reports an error, the reply is nil and that error goes on as the service
  // error; the status rule is then not consulted.
  const pf::Value reply = libraryError ? pf::Value() : object.value();
  const pf::ErrorPtr serviceError = libraryError ? libraryError : auth::Common::handleResponse(reply);
  auto [result, error] = auth::HUE_NetAPIManager::reduce(auth::HUE_NetAPIManager::Call::Decoding, reply, serviceError);

  const HUETSCDecoding::FollowUp followUp = HUETSCDecoding::followUp(type, result);
  // The comparison holds in both directions: a dictionary must never be passed on, and anything
  // else, nil included, must be.
  fuzz::check((followUp.kind == Kind::PassOn) == !result.isDictionary(), "only a dictionary result is decoded");
  // With the check above, a dictionary result under "001" can only end in Ignore.
  if (type == "001") fuzz::check(followUp.kind == Kind::Ignore || followUp.kind == Kind::PassOn, "another type stops");
  switch (followUp.kind) {
    case Kind::PassOn:
    case Kind::Ignore:
      break;
    case Kind::Fail: {
      const pf::ErrorPtr failure = HUETSCDecoding::failure(result);
      fuzz::check(failure->code() == auth::kHUETSCDecodingErrorCode && failure->userInfo().isEqual(result),
                  "the failure is 10001 with the result");
      break;
    }
    case Kind::Bind:
    case Kind::Authorise: {
      fuzz::check(!followUp.systemNo.empty() && !followUp.systemAccount.empty(), "a follow-up names system and account");
      fuzz::check(followUp.systemNo.find('|') == std::string::npos &&
                      followUp.systemAccount.find('|') == std::string::npos,
                  "parts hold no separator");
      // Binding ends after the shared checks; the form fields below belong to authorising alone.
      if (followUp.kind == Kind::Bind) break;
      fuzz::check(type == "005", "only an authorisation code authorises");
      // Counted before deviceId and txId are added below, which can bring the object to four
      // entries.
      fuzz::check(followUp.data.isDictionary() && followUp.data.count() <= 2, "the data object holds at most two");
      // The follow-up's fields as they would be posted.
      pf::Value dataObject = followUp.data;
      dataObject.set("deviceId", "dev-1");
      const std::string txId = HUETSCDecoding::txId(followUp.serialId);
      dataObject.set("txId", txId);
      fuzz::check(txId.find(' ') == std::string::npos, "txId holds no blank");
      const std::optional<pf::Value> fields = HUETSCDecoding::authorisationFields(
          std::string("123456"), followUp.systemNo, followUp.systemAccount, std::string("dev-1"), dataObject);
      fuzz::check(fields.has_value(), "fields of present values are built");
      fuzz::check(fields->get("otp").stringValue() == "123456", "otp as given");
      const pf::Value text = fields->get("data");
      // The fields may come without a data text, so the read-back runs only where there is one.
      if (!text.isNil()) {
        const pf::Value back = pf::JSONSerialization::read(text.stringValue());
        fuzz::check(back.isDictionary() && back.get("deviceId").stringValue() == "dev-1",
                    "data reads back as the object with the device", [&] { return text.stringValue(); });
        // The search covers the whole text, so a blank inside a string value fails as well as one
        // between tokens.
        fuzz::check(text.stringValue().find(' ') == std::string::npos, "compact data holds no blank");
      }
      break;
    }
  }
  (void)error;
  return 0;
}
