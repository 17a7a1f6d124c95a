// CrashException — the exception a crash record reports: the platform's
// exception (name, reason, user info, the return addresses of the place it
// was raised, innermost first, and their symbol lines). Reported exceptions
// (ZodCustomizedException) and game-engine errors (UnityUncaughtException)
// are kinds of it; the record tells them apart by their exact type.
#pragma once

#include <string>
#include <utility>

#include "platform/foundation/Exception.h"

namespace zod {

class CrashException : public pf::ExceptionRecord {
 public:
  CrashException() = default;
  CrashException(std::string name, std::string reason) {
    this->name = std::move(name);
    this->reason = std::move(reason);
  }
  explicit CrashException(pf::ExceptionRecord record) : pf::ExceptionRecord(std::move(record)) {}
  virtual ~CrashException() = default;
};

// An exception the application reports itself and goes on running.
class ZodCustomizedException : public CrashException {
 public:
  using CrashException::CrashException;
  // The call stack, one frame text per element.
  std::vector<std::string> callStackReturnSymbols;
};

// An error of the game layer, with its printed call stack.
class UnityUncaughtException : public CrashException {
 public:
  using CrashException::CrashException;
  // The printed stack, kept once made.
  std::string callStack;
  virtual std::string printCallStack() const { return callStack; }
};

}  // namespace zod
