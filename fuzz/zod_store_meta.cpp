// The crash store's index file (".crash_meta.data"): any bytes give a set of
// entries (or none) and never a crash; every entry archives again and reads
// back to the same fields.
#include "Zod/crash/ZodFilePersistHandler.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  const pf::Data bytes(data, data + size);
  for (const auto& [key, meta] : zod::ZodFilePersistHandler::readMetaIndex(bytes)) {
    zod::ZodCrashMetaData back;
    fuzz::check(back.setEncodeData(meta->encodeData()), "an entry archives and reads back");
    fuzz::check(back.md5Text() == meta->md5Text() && back.fileText() == meta->fileText() &&
                    back.time == meta->time && back.hasNew == meta->hasNew &&
                    back.uplaoded == meta->uplaoded,
                "an entry reads back with the same fields");
  }
  return 0;
}
