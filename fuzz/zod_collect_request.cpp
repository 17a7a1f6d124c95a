// The crash collection stand-in's request decoder on hostile input. The
// first byte picks what the rest is: the whole HTTP body as it came; the
// fields of the request header, put in a proper envelope; or the plain body
// of command 630 or 640, compressed, enciphered and put under a proper header
// and envelope as the client would. No crash, no exception out of the
// decoder, a refusal always says why, and what is accepted is a known command
// whose description is JSON.
#include <cstdint>
#include <string>
#include <vector>

#include "Zod/ZodEncryptUtil.h"
#include "Zod/ZodZipUtil.h"
#include "Zod/protocol/RequestPkg.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ZodEnvelope.h"
#include "platform/foundation/JSONSerialization.h"
#include "sim/zodcollect/ZodCollector.h"

namespace {

constexpr const char* kKey = "Rq8bytes";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  if (size < 1) return 0;
  const int mode = data[0] % 4;  // 0 whole body, 1 header fields, 2 a 630 body, 3 a 640 body
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  sim::RecordedRequest request;
  request.method = "POST";
  request.path = sim::ZodCollector::kSyncPath;
  request.headers = {{"pid", "app"}, {"pver", "1.0"}, {"bid", "com.example"}};
  if (mode == 0) {
    request.body = rest;
  } else if (mode == 1) {
    request.body = fuzz::zodEnvelope(fuzz::RawTlvHeader("zod.RequestPkg", rest));
  } else {
    auto zipped = zod::ZodZipUtil::gzip(zod::makeData(pf::Data(rest.begin(), rest.end())));
    auto sealed = zod::ZodEncryptUtil::enCryptDES(zipped, kKey);
    fuzz::check(sealed != nullptr, "the request key enciphers");
    zod::RequestPkg header;
    header.platformId = 2;
    header.productId = "app";
    header.productVersion = "1.0";
    header.bundleId = "com.example";
    header.cmd = mode == 2 ? 630 : 640;
    header.sBuffer.assign(sealed->begin(), sealed->end());
    header.sdkId = "com.dizizid.ruzar";
    header.networkType = "unknown";
    request.body = fuzz::zodEnvelope(header);
  }

  const auto received = sim::ZodCollector::decode(request, false, {kKey});
  if (!received.accepted) {
    fuzz::check(!received.reason.empty(), "a refusal says why");
  } else {
    fuzz::check(received.cmd == 630 || received.cmd == 640, "only known commands are accepted");
    fuzz::check(mode != 2 || received.cmd == 630, "a 630 body stays 630");
  }
  pf::ErrorPtr error;
  pf::JSONSerialization::read(sim::ZodCollector::describe(received), &error);
  fuzz::check(!error, "the journal's description is JSON");
  return 0;
}
