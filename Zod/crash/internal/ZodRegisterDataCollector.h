// ZodRegisterDataCollector — the register dump of the crashed thread, and
// the selector text when the crash stopped in the message-send function.
// Called on the crashed thread while the crash record is filled.
#pragma once

#include <cstdint>

#include "platform/system/MachineContext.h"

namespace zod {

class ZodCrashData;

class ZodRegisterDataCollector {
 public:
  static ZodRegisterDataCollector& sharedInstance();

  // Writes the dump of `context` for thread number `thread` into
  // registerDatas; with `needCheckFirstLineOcMsg`, reads up to 64 bytes at
  // the selector register (x1; rsi on x86-64) and, when readable, sets
  // objcMsgData to " <text> ".
  void collectAllRegisterInfos(std::uint32_t thread, const pf::system::MachineContext& context,
                               bool needCheckFirstLineOcMsg, ZodCrashData& record) const;
  void collectAllRegisterInfos(std::uint32_t thread, const pf::system::MachineContext& context,
                               bool needCheckFirstLineOcMsg) const;
};

}  // namespace zod
