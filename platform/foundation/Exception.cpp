/*
 * Turns a caught exception into a record of readable type name, reason and call stack. The stack
 * is taken where the record is built, not where the exception was thrown.
 */
#include "platform/foundation/Exception.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace pf {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  // The result is malloc'ed, hence the free below; on failure it is null and the raw name is used.
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : name;
  std::free(readable);
  return out;
}

constexpr int kMaxFrames = 64;

std::vector<std::string> symbolLines(void* const* frames, int count) {
  std::vector<std::string> out;
  if (count <= 0) return out;
  // One malloc'ed block holds the pointers and their text, so a single free releases it once the
  // strings are copied.
  char** symbols = ::backtrace_symbols(frames, count);
  if (!symbols) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.emplace_back(symbols[i] ? symbols[i] : "");
  std::free(symbols);
  return out;
}

std::vector<std::uint64_t> addresses(void* const* frames, int count) {
  std::vector<std::uint64_t> out;
  for (int i = 0; i < count; ++i) out.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return out;
}

}  // namespace

std::vector<std::string> callStackSymbols() {
  void* frames[kMaxFrames];
  return symbolLines(frames, ::backtrace(frames, kMaxFrames));
}

std::vector<std::uint64_t> callStackReturnAddresses() {
  void* frames[kMaxFrames];
  return addresses(frames, ::backtrace(frames, kMaxFrames));
}

ExceptionRecord ExceptionRecord::from(std::exception_ptr error) {
  ExceptionRecord record;
  record.name = "unknown";
  if (error) {
    try {
      // Rethrowing gives the handlers access to the exception's dynamic type.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      record.name = demangle(typeid(e).name());
      record.reason = e.what();
    } catch (...) {
      // Reached by types outside std::exception: throw 42 gives the name "int" and sets no reason.
      if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        record.name = demangle(type->name());
      }
    }
  }
  void* frames[kMaxFrames];
  // One capture feeds both lists, so their entries match by index unless symbol lookup failed and
  // left the first empty.
  const int count = ::backtrace(frames, kMaxFrames);
  record.callStackSymbols = symbolLines(frames, count);
  record.callStackReturnAddresses = addresses(frames, count);
  return record;
}

// Outside a handler the pointer is null, so the name stays "unknown", but the stack is still
// recorded.
ExceptionRecord ExceptionRecord::current() { return from(std::current_exception()); }

std::string ExceptionRecord::description() const { return name + ": " + reason; }

}  // namespace pf
