// HTXMLParserResponseSerializer — validates (types "application/xml",
// "text/xml") and hands back an XML parser over the body, not yet run: the
// caller sets its delegate and parses.
#pragma once

#include "http/HTHTTPResponseSerializer.h"

namespace http {

class HTXMLParserResponseSerializer : public HTHTTPResponseSerializer {
 public:
  static std::shared_ptr<HTXMLParserResponseSerializer> serializer() {
    return std::make_shared<HTXMLParserResponseSerializer>();
  }
  HTXMLParserResponseSerializer();

  HTResponseObject responseObjectForResponse(const pf::net::URLResponse* response,
                                             const std::optional<std::string>& data,
                                             pf::ErrorPtr* error) const override;
  std::shared_ptr<HTHTTPResponseSerializer> copy() const override;
  static std::shared_ptr<HTXMLParserResponseSerializer> initWithCoder(const pf::Value& archive);

 protected:
  const char* codedClassName() const override { return "HTXMLParserResponseSerializer"; }
};

}  // namespace http
