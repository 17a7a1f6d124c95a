// collectCrashContext — fills the crash record with what a report needs of
// the dying process: the exception's frames, every thread's frames with the
// crashed one marked, the image names met in the stacks, the image entries
// and the crashed thread's register dump. Runs on the crashed thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/system/MachineContext.h"

namespace zod {

class ZodBinaryImageCollector;
class ZodCrashData;
class ZodStackCollector;

// On the shared record and collectors, with the environment model's process
// name. `resumedThreads` (`resumedThreadCount` entries) are not stopped.
// Always true.
bool collectCrashContext(const pf::system::MachineContext& context, const std::uint32_t* resumedThreads,
                         std::int32_t resumedThreadCount);
// The same on the given record and collectors.
bool collectCrashContext(const pf::system::MachineContext& context, const std::uint32_t* resumedThreads,
                         std::int32_t resumedThreadCount, ZodCrashData& record, ZodStackCollector& stacks,
                         ZodBinaryImageCollector& images, const std::optional<std::string>& processName);

}  // namespace zod
