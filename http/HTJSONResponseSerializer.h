// HTJSONResponseSerializer — validates (types "application/json",
// "text/json", "text/javascript") and decodes the body as JSON, reading it
// in the charset the response names; optionally drops null members.
#pragma once

#include "http/HTHTTPResponseSerializer.h"

namespace http {

class HTJSONResponseSerializer : public HTHTTPResponseSerializer {
 public:
  // Reading option bits: 1 mutable containers, 2 mutable leaves, 4 fragments allowed.
  static constexpr std::uint64_t kReadingAllowFragments = 4;

  static std::shared_ptr<HTJSONResponseSerializer> serializer() { return serializerWithReadingOptions(0); }
  static std::shared_ptr<HTJSONResponseSerializer> serializerWithReadingOptions(std::uint64_t options);
  HTJSONResponseSerializer();

  std::uint64_t readingOptions() const { return readingOptions_; }
  void setReadingOptions(std::uint64_t o) { readingOptions_ = o; }
  bool removesKeysWithNullValues() const { return removesNulls_; }
  void setRemovesKeysWithNullValues(bool on) { removesNulls_ = on; }

  // The JSON value; a body of one space, or an empty one, gives nil with no
  // decoding error. A status failure still yields the decoded object.
  HTResponseObject responseObjectForResponse(const pf::net::URLResponse* response,
                                             const std::optional<std::string>& data,
                                             pf::ErrorPtr* error) const override;
  // Keeps only this class's options; the acceptable sets are the defaults.
  std::shared_ptr<HTHTTPResponseSerializer> copy() const override;
  pf::Value encodeWithCoder() const override;
  static std::shared_ptr<HTJSONResponseSerializer> initWithCoder(const pf::Value& archive);

 protected:
  const char* codedClassName() const override { return "HTJSONResponseSerializer"; }

 private:
  std::uint64_t readingOptions_ = 0;
  bool removesNulls_ = false;
};

}  // namespace http
