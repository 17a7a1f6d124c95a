// The raw crash record a dying process left (the crash path's first stage),
// decoded at the next start: any bytes give a crash record or a reason and
// never a crash; a decoded record names its signal and keeps at most 256
// frames a thread, and its upload record builds. Each input is tried as a whole file and as a body under a
// valid header, so the fuzzer gets past the checksum.
#include <cstdint>
#include <string>

#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodCrashRecovery.h"
#include "Zod/crash/ZodRawRecordReader.h"
#include "Zod/protocol/ZodExpObj.h"
#include "fuzz/FuzzSupport.h"

namespace {

void decodeOne(std::string_view bytes) {
  std::string error;
  const auto recovered = zod::ZodCrashRecovery::decode(bytes, &error);
  if (!recovered) {
    fuzz::check(!error.empty(), "a refused record says why");
    return;
  }
  const auto& record = *recovered->record;
  fuzz::check(!record.type().empty(), "a decoded record has a type");
  for (const auto& thread : record.allThreadInfos()) {
    fuzz::check(thread->threadStacks.size() <= 256, "at most 256 frames a thread");
  }
  (void)record.crashStack();
  // The upload record is built from the recorded values as they are.
  const auto exp = zod::ZodCrashHandler::sharedInstance().generateExpUploadObj(*recovered->record,
                                                                               recovered->environment);
  fuzz::check(exp != nullptr && exp->hash.isString(), "an upload record with a hash");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  decodeOne(input);
  std::string file(zod::raw::kHeaderSize, '\0');
  file.append(input);
  zod::raw::writeHeader(file.data(), file.data() + zod::raw::kHeaderSize, size);
  decodeOne(file);
  return 0;
}
