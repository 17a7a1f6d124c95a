// Unity — the game layer's bridge: starts the crash reporter with an app id,
// keeps the game layer's named callbacks, and holds the crashAutoThrow
// switch that decides whether a game-layer exception ends the process
// (UnityUncaughtException::throwException). One shared instance for the
// whole process; meant for the game layer's thread, but safe from any.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace zod {

class Unity {
 public:
  static Unity& sharedInstance();
  Unity(const Unity&) = delete;
  Unity& operator=(const Unity&) = delete;

  // Starts the crash reporter through the facade's install with the app id.
  void initSDK(const std::string& appId);

  // Registers [object, function] under `key` when all three are given;
  // the callback dictionary is made on the first call in any case.
  void addCallback(const std::optional<std::string>& function, const std::optional<std::string>& object,
                   const std::optional<std::string>& key) PF_EXCLUDES(mutex_);
  // [object name, function name], or nothing.
  std::optional<std::vector<std::string>> callbackForKey(const std::optional<std::string>& key) const
      PF_EXCLUDES(mutex_);
  // The callback dictionary: nil until the first registration, then a
  // dictionary of {"gameObject", "callbackFunction"} entries.
  pf::Value dictCallback() const PF_EXCLUDES(mutex_);

  // Not implemented here: game-layer reports go through the facade. Writes
  // "This methos not impl" and reports nothing.
  void reportExceptionWithName(const std::string& name, const std::string& reason, const std::string& stackTrace);

  // One line per frame of the C# stack text: the method, " <file>" unless
  // the file is "<filename unknown>", ":<line>" and a line break.
  static std::vector<std::string> trimStackTrace(const std::optional<std::string>& stackTrace);

  // The switch is UnityCrashSwitch's, which the game-layer exception reads.
  bool isCrashAutoThrow() const;
  void setCrashAutoThrow(bool on);

 private:
  Unity() = default;

  mutable pf::Mutex mutex_;
  pf::Value dictCallback_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod
