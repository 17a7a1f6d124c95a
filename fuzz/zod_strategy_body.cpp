// The body of a command-510 reply: any bytes fill a strategy or leave the
// defaults (with the error line), never a crash or a runaway allocation.
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  // The built-in endpoints and keys are looked up by every new strategy.
  fuzz::pinSettings({"ZodSyncURL", "ZodSyncHTTPURL", "ZodVendorURL", "ZodRequestKey", "ZodResponseKey"});
  zod::ZodLocalStrategy s;
  analyticstaf::TlvInputStream is(data, size);
  s.initLocalObjWithPkgBuffer(&is);
  fuzz::check(s.valueMap.isDictionary(), "a strategy always has a value map");
  zod::ZodLocalStrategy back;
  fuzz::check(back.setEncodeData(s.encodeData()) && back.isEqual(&s),
              "a decoded strategy archives and reads back equal");
  return 0;
}
