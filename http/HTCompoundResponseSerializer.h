// HTCompoundResponseSerializer — tries its serialisers in order and returns
// the first object one of them makes (with that serialiser's error); when
// none makes one it validates as the base class and returns the data.
#pragma once

#include <vector>

#include "http/HTHTTPResponseSerializer.h"

namespace http {

class HTCompoundResponseSerializer : public HTHTTPResponseSerializer {
 public:
  using Serializers = std::vector<std::shared_ptr<HTURLResponseSerialization>>;

  static std::shared_ptr<HTCompoundResponseSerializer> compoundSerializerWithResponseSerializers(Serializers list);

  const Serializers& responseSerializers() const { return serializers_; }
  void setResponseSerializers(Serializers list) { serializers_ = std::move(list); }

  HTResponseObject responseObjectForResponse(const pf::net::URLResponse* response,
                                             const std::optional<std::string>& data,
                                             pf::ErrorPtr* error) const override;
  std::shared_ptr<HTHTTPResponseSerializer> copy() const override;
  pf::Value encodeWithCoder() const override;
  static std::shared_ptr<HTCompoundResponseSerializer> initWithCoder(const pf::Value& archive);

 protected:
  const char* codedClassName() const override { return "HTCompoundResponseSerializer"; }

 private:
  Serializers serializers_;
};

}  // namespace http
