// HTPropertyListRequestSerializer — a request serialiser that writes the
// parameters as a property-list body ("application/x-plist; charset=utf-8"
// unless the request names a type); methods in the URI set still put them
// into the query.
#pragma once

#include "http/HTHTTPRequestSerializer.h"

namespace http {

// Property-list format codes.
inline constexpr std::uint64_t HTPropertyListOpenStepFormat = 1;
inline constexpr std::uint64_t HTPropertyListXMLFormat = 100;
inline constexpr std::uint64_t HTPropertyListBinaryFormat = 200;

class HTPropertyListRequestSerializer : public HTHTTPRequestSerializer {
 public:
  static std::shared_ptr<HTPropertyListRequestSerializer> serializer() {
    return serializerWithFormat(HTPropertyListXMLFormat, 0);
  }
  static std::shared_ptr<HTPropertyListRequestSerializer> serializerWithFormat(std::uint64_t format,
                                                                              std::uint64_t writeOptions);

  std::uint64_t format() const { return format_; }
  void setFormat(std::uint64_t f) { format_ = f; }
  std::uint64_t writeOptions() const { return writeOptions_; }
  void setWriteOptions(std::uint64_t o) { writeOptions_ = o; }

  // A writer failure (or a format that cannot be written: only XML and
  // binary can) leaves the request without a body and sets `*error`.
  std::optional<pf::net::URLRequest> requestBySerializingRequest(const pf::net::URLRequest& request,
                                                                 const pf::Value& parameters,
                                                                 pf::ErrorPtr* error) const override;
  std::shared_ptr<HTHTTPRequestSerializer> copy() const override;
  pf::Value encodeWithCoder() const override;
  static std::shared_ptr<HTPropertyListRequestSerializer> initWithCoder(const pf::Value& archive);

 private:
  std::uint64_t format_ = HTPropertyListXMLFormat;
  std::uint64_t writeOptions_ = 0;
};

}  // namespace http
