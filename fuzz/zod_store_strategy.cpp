// The stored strategy (".new_strategy.data"): any bytes restore a strategy
// or are refused, never a crash; a restored one archives again and compares
// equal.
#include "Zod/protocol/ZodLocalStrategy.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  // The built-in endpoints and keys are looked up by every new strategy.
  fuzz::pinSettings({"ZodSyncURL", "ZodSyncHTTPURL", "ZodVendorURL", "ZodRequestKey", "ZodResponseKey"});
  const pf::Data bytes(data, data + size);
  zod::ZodLocalStrategy s;
  if (!s.setEncodeData(bytes)) return 0;
  zod::ZodLocalStrategy back;
  fuzz::check(back.setEncodeData(s.encodeData()), "a restored strategy archives again");
  fuzz::check(back.valueMap.isNil() || s.valueMap.isNil() || back.isEqual(&s),
              "a restored strategy reads back equal");
  (void)s.description();
  return 0;
}
