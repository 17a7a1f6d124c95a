// The crash store's launch list (".user_info.data"): any bytes give the
// launch records that decode (or none), never a crash; each one sends.
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/TlvOutputStream.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  const pf::Data bytes(data, data + size);
  zod::ZodUserInfoPackage pkg;
  pkg.summaryInfos = zod::ZodFilePersistHandler::readLaunchList(bytes);
  analyticstaf::TlvOutputStream os;
  pkg.setDataToBuffer(&os);
  fuzz::check(os.getLength() > 0, "a launch package always has a body");
  return 0;
}
