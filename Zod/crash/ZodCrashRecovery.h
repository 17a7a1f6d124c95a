// ZodCrashRecovery — the second stage of a fatal crash, at the next install:
// each raw record the signal handler wrote is decoded as hostile input into
// a crash record (threads placed in the recorded image table, symbol lines
// through the loader when the same image is loaded again, else base and
// offset) with the crashing run's values, and saved. The raw file goes once
// the store holds the record; a file that does not decode is renamed aside
// and logged, never read again. Raw files have names of their own, outside
// the store's ".crash_" names that its sweeps remove; a raw file an earlier
// version left under the old ".crash_raw_" name is taken over first. The
// install runs the recovery before the start-up sweeps, and a version
// change's wipe of the store is waited for before anything is saved.
//
// Any thread; not two recoveries over one folder at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Zod/crash/ZodCrashEnvironment.h"

namespace zod {

class ZodCrashData;

class ZodCrashRecovery {
 public:
  struct Recovered {
    std::shared_ptr<ZodCrashData> record;
    ZodCrashEnvironment environment;
    ZodCrashSettings settings;
    // The values cut to fit the crash path's buffers.
    std::vector<std::string> cut;
    std::int64_t stageNanos = 0;
    std::int64_t handledCount = 0;
  };

  // One raw record; nothing, with the reason, when it does not decode.
  static std::optional<Recovered> decode(std::string_view bytes, std::string* error);

  // Every raw record in the crash handler's store folder, in name order:
  // decoded and saved there. Returns how many the store now holds.
  static int recoverPendingCrashes();

  // Publishes the loaded image table for the crash path.
  static void publishImages();
};

}  // namespace zod
