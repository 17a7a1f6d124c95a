// VOVUdpSocketException — what the UDP socket raises for misuse (binding,
// connecting or joining in a state that forbids it) and for an address the
// system cannot turn into text. Callers don't catch it: misuse is a
// programming error; failures of the network come back as pf::Error.
#pragma once

#include <stdexcept>
#include <string>

namespace vsec {

inline constexpr const char* kVOVUdpSocketException = "VOVUdpSocketException";
inline constexpr const char* kVOVInternalInconsistencyException =
    "NSInternalInconsistencyException";

class VOVUdpSocketException : public std::runtime_error {
 public:
  explicit VOVUdpSocketException(const std::string& reason,
                                 std::string name = kVOVUdpSocketException)
      : std::runtime_error(reason), name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  std::string reason() const { return what(); }

 private:
  std::string name_;
};

}  // namespace vsec
