// PGSBCException — the one exception the barcode encoder classes raise for a
// misused argument. It carries the platform's exception name
// ("NSInvalidArgumentException" or "NSInternalInconsistencyException") and the
// reason text. Callers of the encoders don't catch it: bad arguments are
// programming errors, failures of the input come back as pf::Error.
#pragma once

#include <stdexcept>
#include <string>

namespace vsec {

inline constexpr const char* kNSInvalidArgumentException = "NSInvalidArgumentException";
inline constexpr const char* kNSInternalInconsistencyException =
    "NSInternalInconsistencyException";

class PGSBCException : public std::runtime_error {
 public:
  PGSBCException(std::string name, const std::string& reason)
      : std::runtime_error(reason), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::string reason() const { return what(); }

  [[noreturn]] static void invalidArgument(const std::string& reason) {
    throw PGSBCException(kNSInvalidArgumentException, reason);
  }
  [[noreturn]] static void internalInconsistency(const std::string& reason) {
    throw PGSBCException(kNSInternalInconsistencyException, reason);
  }

 private:
  std::string name_;
};

}  // namespace vsec
