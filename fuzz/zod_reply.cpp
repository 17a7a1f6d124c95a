// The collection server's reply on hostile input, through the whole reply
// path of one send: the HTTP status and declared length, the byte checks,
// the codec (envelope, DES with the response key, gunzip), the command
// registry and a command-510 strategy. The first byte picks the status and
// how the length is declared (exact, none, one more, one less, or no HTTP
// response at all); the second how the rest is sent: as the whole reply, as
// the fields of a reply header inside a proper envelope, or as the body of a
// command-510 reply compressed and enciphered as the server would. No
// crash, exactly one outcome, a broken rule fails with its code, a failure
// lets go of the delegate, and a 510 reply that passes brings a strategy
// that archives and reads back equal.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Zod/ZodEncryptUtil.h"
#include "Zod/ZodErrorPopulator.h"
#include "Zod/ZodZipUtil.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ZodEnvelope.h"
#include "platform/foundation/URL.h"

namespace {

struct Outcome : zod::ZodNetRequestDelegate {
  void finishWithResponse(const std::shared_ptr<zod::ZodResponsePackage>& r,
                          const std::shared_ptr<zod::ZodRequestPackage>&) override {
    ++calls;
    response = r;
  }
  void failWithResponse(const pf::ErrorPtr& e, const std::shared_ptr<zod::ZodRequestPackage>&) override {
    ++calls;
    failed = true;
    error = e;
  }
  int calls = 0;
  bool failed = false;
  std::shared_ptr<zod::ZodResponsePackage> response;
  pf::ErrorPtr error;
};

void setUpZodReplyOnce() {
  static const bool done = [] {
    fuzz::silenceLogs();
    // A reply's device id and status go to the environment record's file.
    fuzz::scratchFolder("zod-reply-fuzz", "BRENOXA_HOME");
    fuzz::pinSettings({"ZodSyncURL", "ZodSyncHTTPURL", "ZodVendorURL", "ZodRequestKey", "ZodResponseKey"});
    zod::ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
        zod::ZodResponseObjectType::of<zod::ZodLocalStrategy>("ZodLocalStrategy"), 510);
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  setUpZodReplyOnce();
  if (size < 2) return 0;
  static const int kStatus[] = {200, 200, 200, 200, 500, 404, 302, 204};
  const int status = kStatus[data[0] & 7];
  const int lengthMode = (data[0] >> 3) % 5;  // 0 exact, 1 none, 2 one more, 3 one less, 4 no response
  const int bodyMode = data[1] % 3;           // 0 as it stands, 1 header fields, 2 a 510 body
  const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::string body;
  if (bodyMode == 0) {
    body = rest;
  } else if (bodyMode == 1) {
    body = fuzz::zodEnvelope(fuzz::RawTlvHeader("zod.ResponsePkg", rest));
  } else {
    auto zipped = zod::ZodZipUtil::gzip(zod::makeData(pf::Data(rest.begin(), rest.end())));
    auto sealed = zod::ZodEncryptUtil::enCryptDES(zipped, pf::Settings::string("ZodResponseKey"));
    fuzz::check(sealed != nullptr, "the response key enciphers");
    analyticstaf::TlvOutputStream fields;
    fields.write(std::int8_t{0}, 0);
    fields.write(std::int32_t{510}, 1);
    fields.writeBytes(sealed->data(), sealed->size(), 2);
    const auto bytes = fields.bytes();
    body = fuzz::zodEnvelope(fuzz::RawTlvHeader("zod.ResponsePkg", std::string(bytes.begin(), bytes.end())));
  }

  std::optional<pf::net::URLResponse> response;
  std::int64_t declared = static_cast<std::int64_t>(body.size());
  if (lengthMode != 4) {
    pf::net::HeaderFields headers;
    if (lengthMode == 2) ++declared;
    if (lengthMode == 3) --declared;
    if (lengthMode == 1) {
      declared = -1;
    } else {
      headers.set("Content-Length", std::to_string(declared));
    }
    response = pf::net::URLResponse::http(*pf::URL::parse("http://127.0.0.1/zod/sync"), status, headers);
  }

  auto outcome = std::make_shared<Outcome>();
  auto request = zod::ZodNetRequest::initWithUrl(std::string("http://127.0.0.1/zod/sync"), nullptr, outcome);
  request->handleReply(zod::makeData(pf::Data(body.begin(), body.end())), response, nullptr);

  fuzz::check(outcome->calls == 1, "one outcome per reply");
  const bool framingBroken = response && (status != 200 || declared != static_cast<std::int64_t>(body.size()));
  if (framingBroken || body.size() < 4) {
    fuzz::check(outcome->failed && outcome->error && outcome->error->code() == 292 &&
                    outcome->error->domain() == zod::kRuzarErrorDomain,
                "a broken rule fails with 292");
  }
  if (outcome->failed) {
    fuzz::check(request->delegate() == nullptr, "a failure lets go of the delegate");
    return 0;
  }
  fuzz::check(outcome->response != nullptr, "a success brings a reply");
  fuzz::check(request->delegate() == outcome, "a success keeps the delegate");
  if (outcome->response->cmd() == 510) {
    auto strategy = std::dynamic_pointer_cast<zod::ZodLocalStrategy>(outcome->response->sBuffer());
    fuzz::check(strategy != nullptr, "a 510 reply carries a strategy");
    zod::ZodLocalStrategy back;
    fuzz::check(back.setEncodeData(strategy->encodeData()) && back.isEqual(strategy.get()),
                "a replied strategy archives and reads back equal");
  } else if (bodyMode == 2) {
    fuzz::fail("a 510 reply that passes keeps its command");
  }
  return 0;
}
