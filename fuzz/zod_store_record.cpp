// A stored exception record (".crash_….data"): any bytes restore a record or
// are refused, never a crash; a restored record archives again to the same
// fields and still goes out on the wire.
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodExpObj.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  const pf::Data bytes(data, data + size);
  auto record = std::make_shared<zod::ZodExpObj>();
  if (!record->setEncodeData(bytes)) return 0;
  zod::ZodExpObj back;
  fuzz::check(back.setEncodeData(record->encodeData()), "a restored record archives again");
  back.encLen = record->encLen = 0;
  fuzz::check(fuzz::sameValue(back.archiveDictionary(), record->archiveDictionary()),
              "a restored record reads back the same");
  zod::ZodExceptionUploadPackage pkg;
  pkg.list = {record};
  analyticstaf::TlvOutputStream os;
  pkg.setDataToBuffer(&os);
  return 0;
}
