// pf::ExceptionRecord — the platform's exception: its name (the exception's
// type), its reason (its text), a user-info dictionary (nil when it has
// none), and the call stack of the place that raised or caught it, as symbol
// lines and as return addresses (innermost first). Error reporters (the
// analytics SDK, the crash reporter) send these; the crash reporter's
// exception kinds derive from it. A plain value: copy it freely, share it
// between threads only read-only.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace pf {

struct ExceptionRecord {
  std::string name;
  std::string reason;
  std::vector<std::string> callStackSymbols;
  Value userInfo{};
  std::vector<std::uint64_t> callStackReturnAddresses{};

  // The exception being handled (call it inside a catch block): its type's
  // readable (demangled) name, what() for a std::exception (else ""), and
  // the current call stack. Outside a handler: name "unknown".
  static ExceptionRecord current();
  // The record of `error` with the current call stack.
  static ExceptionRecord from(std::exception_ptr error);

  // "name: reason".
  std::string description() const;
};

// The current thread's call stack, one symbol line per frame, innermost first.
std::vector<std::string> callStackSymbols();
// The same frames as return addresses.
std::vector<std::uint64_t> callStackReturnAddresses();

}  // namespace pf
