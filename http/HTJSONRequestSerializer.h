// HTJSONRequestSerializer — a request serialiser that writes the parameters
// as a JSON body ("application/json; charset=utf-8" unless the request names
// a type); methods in the URI set still put them into the query.
#pragma once

#include "http/HTHTTPRequestSerializer.h"

namespace http {

class HTJSONRequestSerializer : public HTHTTPRequestSerializer {
 public:
  // Option bits of the JSON writer: 1 pretty-printed, 2 sorted keys.
  static constexpr std::uint64_t kWritingPrettyPrinted = 1;
  static constexpr std::uint64_t kWritingSortedKeys = 2;

  static std::shared_ptr<HTJSONRequestSerializer> serializer() { return serializerWithWritingOptions(0); }
  static std::shared_ptr<HTJSONRequestSerializer> serializerWithWritingOptions(std::uint64_t options);

  std::uint64_t writingOptions() const { return writingOptions_; }
  void setWritingOptions(std::uint64_t o) { writingOptions_ = o; }

  // A writer failure leaves the request without a body and sets `*error`;
  // the request is still returned.
  std::optional<pf::net::URLRequest> requestBySerializingRequest(const pf::net::URLRequest& request,
                                                                 const pf::Value& parameters,
                                                                 pf::ErrorPtr* error) const override;
  std::shared_ptr<HTHTTPRequestSerializer> copy() const override;
  pf::Value encodeWithCoder() const override;
  static std::shared_ptr<HTJSONRequestSerializer> initWithCoder(const pf::Value& archive);

 private:
  std::uint64_t writingOptions_ = 0;
};

}  // namespace http
