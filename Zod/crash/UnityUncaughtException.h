// UnityUncaughtException — an error of the game layer's C# code with its
// stack-trace text. The text is parsed into frames (user info "callStack":
// a list of {"method", "file", "lineNumber"}), printed once for the crash
// record, and throwException puts the exception into the shared crash
// record and then raises SIGABRT (crashAutoThrow on) or saves the record at
// once. Any thread; printCallStack may be called from several at once.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/crash/CrashException.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace zod {

// The game layer's crashAutoThrow switch, which the bridge (Unity) sets:
// whether a game-layer exception ends the process. One per runtime.
struct UnityCrashSwitch {
  static UnityCrashSwitch& current();
  std::atomic<bool> autoThrow{false};
};

class UnityUncaughtException : public CrashException,
                               public std::enable_shared_from_this<UnityUncaughtException> {
 public:
  using Ptr = std::shared_ptr<UnityUncaughtException>;

  // A new exception with the parsed frames of `stackTrace`.
  static Ptr exceptionWithName(const std::optional<std::string>& name, const std::optional<std::string>& reason,
                               const std::optional<std::string>& stackTrace);
  // The frames of a C# stack-trace text, as a list of dictionaries (maybe
  // empty).
  static pf::Value parseStackTrace(const std::optional<std::string>& stackTrace);
  // The frame pattern's matches in the text, as found: the method, file
  // and line groups (missing when they took no part) and the whole match.
  struct StackMatch {
    std::optional<std::string> method;
    std::optional<std::string> file;
    std::optional<std::string> line;
    std::string whole;
  };
  static std::vector<StackMatch> matchStackTrace(const std::optional<std::string>& stackTrace);

  // The printed stack ("%-2lu %-30s %-18s %@:%@\n" a frame), made on the
  // first call (or set beforehand) and kept.
  std::string printCallStack() const PF_EXCLUDES(mutex_);
  // "<name> : <reason> \n<printed stack>".
  std::string printException() const;
  // "<method> <line> <file>" a frame.
  std::vector<std::string> callStackArray() const;

  // Into the shared crash record; then SIGABRT or uploadCrash.
  void throwException();
  // Saves the shared crash record now and tells the listeners.
  void uploadCrash();

  std::string callStack() const PF_EXCLUDES(mutex_);
  void setCallStack(std::string text) PF_EXCLUDES(mutex_);
  const std::string& category() const { return category_; }
  const std::string& orignalStacks() const { return orignalStacks_; }

  UnityUncaughtException(std::string name, std::string reason) : CrashException(std::move(name), std::move(reason)) {}

 private:
  std::string category_;
  std::string orignalStacks_;
  mutable pf::Mutex mutex_;
  mutable std::string callStack_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod
