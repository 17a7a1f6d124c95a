// HTPropertyListResponseSerializer — validates (type "application/x-plist")
// and reads the body as an XML or binary property list.
#pragma once

#include "http/HTHTTPResponseSerializer.h"

namespace http {

class HTPropertyListResponseSerializer : public HTHTTPResponseSerializer {
 public:
  // XML 1.0 format (100), no read options.
  static std::shared_ptr<HTPropertyListResponseSerializer> serializer() { return serializerWithFormat(100, 0); }
  static std::shared_ptr<HTPropertyListResponseSerializer> serializerWithFormat(std::uint64_t format,
                                                                               std::uint64_t readOptions);
  HTPropertyListResponseSerializer();

  // Not consulted when reading: the reader detects the format.
  std::uint64_t format() const { return format_; }
  void setFormat(std::uint64_t f) { format_ = f; }
  std::uint64_t readOptions() const { return readOptions_; }
  void setReadOptions(std::uint64_t o) { readOptions_ = o; }

  HTResponseObject responseObjectForResponse(const pf::net::URLResponse* response,
                                             const std::optional<std::string>& data,
                                             pf::ErrorPtr* error) const override;
  std::shared_ptr<HTHTTPResponseSerializer> copy() const override;
  pf::Value encodeWithCoder() const override;
  static std::shared_ptr<HTPropertyListResponseSerializer> initWithCoder(const pf::Value& archive);

 protected:
  const char* codedClassName() const override { return "HTPropertyListResponseSerializer"; }

 private:
  std::uint64_t format_ = 0;
  std::uint64_t readOptions_ = 0;
};

}  // namespace http
