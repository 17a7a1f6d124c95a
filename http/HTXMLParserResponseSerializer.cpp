/*
 * Turns an XML reply into a parser over its body, once the base class's startDecoding has accepted
 * the response. A rejected reply or one without a body gives an empty response object, and
 * whatever startDecoding put in `error` stays there for the caller.
 */
#include "http/HTXMLParserResponseSerializer.h"

namespace http {

HTXMLParserResponseSerializer::HTXMLParserResponseSerializer() {
  setAcceptableContentTypes(ContentTypes{"application/xml", "text/xml"});
}

HTResponseObject HTXMLParserResponseSerializer::responseObjectForResponse(const pf::net::URLResponse* response,
                                                                          const std::optional<std::string>& data,
                                                                          pf::ErrorPtr* error) const {
  if (!startDecoding(response, data, error)) return {};
  // An accepted reply may still carry no body; without this check the dereference below would read
  // an empty optional.
  if (!data) return {};
  return HTResponseObject(std::make_shared<pf::XMLParser>(*data));
}

std::shared_ptr<HTHTTPResponseSerializer> HTXMLParserResponseSerializer::copy() const {
  return std::make_shared<HTXMLParserResponseSerializer>();
}

std::shared_ptr<HTXMLParserResponseSerializer> HTXMLParserResponseSerializer::initWithCoder(const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto s = std::make_shared<HTXMLParserResponseSerializer>();
  s->decodeBaseFrom(archive);
  return s;
}

}  // namespace http
