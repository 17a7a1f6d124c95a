// pf::ExceptionRecord — what the platform reports about a caught exception:
// its name (the exception's type), its reason (its text) and the call-stack
// symbols of the place that caught it. Error reporters (the analytics SDK,
// the crash reporter) send these.
#pragma once

#include <exception>
#include <string>
#include <vector>

namespace pf {

struct ExceptionRecord {
  std::string name;
  std::string reason;
  std::vector<std::string> callStackSymbols;

  // The exception being handled (call it inside a catch block): its type's
  // readable name, what() for a std::exception (else ""), and the current
  // call stack. Outside a handler: name "unknown".
  static ExceptionRecord current();
  // The record of `error` with the current call stack.
  static ExceptionRecord from(std::exception_ptr error);

  // "name: reason".
  std::string description() const;
};

// The current thread's call stack, one symbol line per frame, innermost first.
std::vector<std::string> callStackSymbols();

}  // namespace pf
