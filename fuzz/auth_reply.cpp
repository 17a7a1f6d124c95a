// The authorisation client reading a reply, without a network: the input is
// a Content-Type value and a body (split at the first NUL byte). The body
// goes through the client's JSON response serialiser (its accepted types),
// the status rule, and every service call's reduction.
#include "auth/HUEAPIClient.h"
#include "auth/HUE_NetAPIManager.h"
#include "auth/NSObject+Common.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  static const std::shared_ptr<auth::HUEAPIClient> client = auth::HUEAPIClient::initWithBaseURL(std::nullopt);
  std::vector<std::string> parts = fuzz::splitAtNul(data, size);
  const std::string contentType = parts[0];
  std::string body;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (i > 1) body += '\0';
    body += parts[i];
  }

  const pf::URL url = *pf::URL::parse("https://127.0.0.1/hue/v1/config");
  pf::net::HeaderFields headers;
  headers.set("Content-Type", contentType);
  const pf::net::URLResponse response = pf::net::URLResponse::http(url, 200, headers);
  pf::ErrorPtr libraryError;
  const http::HTResponseObject object = client->responseSerializer()->responseObjectForResponse(
      &response, body, &libraryError);
  const pf::Value reply = libraryError ? pf::Value() : object.value();

  const pf::ErrorPtr serviceError = libraryError ? libraryError : auth::Common::handleResponse(reply);
  if (!libraryError) {
    fuzz::check(serviceError != nullptr || reply.isDictionary(), "only a reply object can pass the status rule");
  }
  using Call = auth::HUE_NetAPIManager::Call;
  for (int c = 0; c <= static_cast<int>(Call::RefDevicesByAccount); ++c) {
    auto [result, error] = auth::HUE_NetAPIManager::reduce(static_cast<Call>(c), reply, serviceError);
    if (reply.isNil()) fuzz::check(result.isNil() && error == serviceError, "no reply gives nothing and the error");
    (void)result.description();
  }
  return 0;
}
