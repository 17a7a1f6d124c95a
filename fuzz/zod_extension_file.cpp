// An extension's exception file as the application reads it: any bytes give
// a record or none and never a crash; a record archives again and reads back
// to the same fields, and its upload record is a "105" record carrying the
// always-sent extension values "E1"-"E7".
#include <cstdint>

#include "Zod/upload/internal/ZodCrashReporterLiteException.h"
#include "Zod/upload/ZodExtensionExceptionManager.h"
#include "Zod/protocol/ZodExpObj.h"
#include "fuzz/FuzzSupport.h"

namespace {

using Lite = zod::ZodCrashReporterLiteException;

bool sameFields(Lite& a, Lite& b) {
  return a.name() == b.name() && a.reason() == b.reason() && a.threadName() == b.threadName() &&
         a.callStack() == b.callStack() && a.appId() == b.appId() && a.bundleId() == b.bundleId() &&
         a.appVersion() == b.appVersion() && fuzz::sameDouble(a.time(), b.time()) &&
         a.processName() == b.processName() && a.cpuArch() == b.cpuArch() && a.execUUID() == b.execUUID() &&
         a.baseAddr() == b.baseAddr() && a.typeString() == b.typeString() &&
         a.screenBoundsString() == b.screenBoundsString() && a.systemVersion() == b.systemVersion() &&
         a.deviceName() == b.deviceName() && a.model() == b.model() && a.systemName() == b.systemName();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  static const std::string home = fuzz::scratchFolder("zod_extension_file", "BRENOXA_HOME");
  const pf::Data bytes(data, data + size);
  auto record = Lite::unarchive(bytes).objectAs<Lite>();
  if (!record) return 0;

  auto back = Lite::unarchive(record->archivedData()).objectAs<Lite>();
  fuzz::check(back != nullptr, "a record archives and reads back");
  fuzz::check(sameFields(*record, *back), "a record reads back with the same fields");

  auto exp = zod::ZodExtensionExceptionManager::sharedManager()->packageDataWithException(record);
  fuzz::check(exp != nullptr && exp->crashType.isString() && exp->crashType.string() == "105",
              "an upload record of crash type 105");
  for (const char* key : {"E1", "E2", "E3", "E4", "E5", "E6", "E7"}) {
    fuzz::check(exp->valueMap.get(key).isString(), "the always-sent extension values", [&] { return std::string(key); });
  }
  fuzz::check(exp->exceptionType.isString() && exp->callStack.isString() && exp->causedBy.isString(),
              "texts are never nil");
  return 0;
}
