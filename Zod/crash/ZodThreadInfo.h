// ZodThreadInfo — one thread of a crash report: whether it crashed, its
// position in the process's thread list, its name and its frames (innermost
// first). Built by the collector on one thread and read afterwards; not
// changed once it is in a record.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/crash/ZodCrashAddrInfo.h"

namespace zod {

class ZodThreadInfo {
 public:
  using Frames = std::vector<std::shared_ptr<const ZodCrashAddrInfo>>;

  bool isCrashThread = false;
  std::int32_t threadIndex = 0;
  // "" when the thread has no name; unset when it is not a thread the
  // threads library knows.
  std::optional<std::string> threadName;
  Frames threadStacks;

  // The distinct module names of the frames, first occurrence kept.
  std::vector<std::string> getAllShortNames() const;
  // Every frame's offset in decimal, concatenated: the stack's fingerprint.
  std::string getCurrThreadUUID() const;
  // Every frame's getFullStackLine() followed by "\n".
  std::string getCurrThreadStackLines() const;
  // "Thread %d name: %s".
  std::string description() const;
  // "\n<description>\nThread %d:\n<frame descriptions joined by \n> \nCrashed:YES|NO".
  std::string debugDescription() const;
};

}  // namespace zod
