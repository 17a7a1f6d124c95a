#include "platform/foundation/Exception.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <typeinfo>

namespace pf {
namespace {

std::string demangle(const char* name) {
  int status = 0;
  char* readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && readable ? readable : name;
  std::free(readable);
  return out;
}

}  // namespace

std::vector<std::string> callStackSymbols() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  std::vector<std::string> out;
  if (count <= 0) return out;
  char** symbols = ::backtrace_symbols(frames, count);
  if (!symbols) return out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) out.emplace_back(symbols[i] ? symbols[i] : "");
  std::free(symbols);
  return out;
}

ExceptionRecord ExceptionRecord::from(std::exception_ptr error) {
  ExceptionRecord record;
  record.name = "unknown";
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      record.name = demangle(typeid(e).name());
      record.reason = e.what();
    } catch (...) {
      if (const std::type_info* type = abi::__cxa_current_exception_type()) {
        record.name = demangle(type->name());
      }
    }
  }
  record.callStackSymbols = pf::callStackSymbols();
  return record;
}

ExceptionRecord ExceptionRecord::current() { return from(std::current_exception()); }

std::string ExceptionRecord::description() const { return name + ": " + reason; }

}  // namespace pf
