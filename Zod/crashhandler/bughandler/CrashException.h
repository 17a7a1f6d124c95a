// CrashException — the exception a crash record reports: a name, a reason,
// the return addresses of the place it was raised (innermost first) and
// their symbol lines. Reported exceptions and game-engine errors are kinds
// of it; the record tells them apart by their exact type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zod {

class CrashException {
 public:
  CrashException() = default;
  CrashException(std::string name, std::string reason)
      : name(std::move(name)), reason(std::move(reason)) {}
  virtual ~CrashException() = default;

  std::string name;
  std::string reason;
  std::vector<std::uint64_t> callStackReturnAddresses;
  std::vector<std::string> callStackSymbols;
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
