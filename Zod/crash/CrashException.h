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

}  // namespace zod
