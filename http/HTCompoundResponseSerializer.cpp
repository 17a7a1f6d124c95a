/*
 * Decodes a response with the first serialiser in a list that manages it, and saves or restores
 * that list as an archive. The list can hold anything with the serialisation interface, but
 * decoding and archiving both use only the entries derived from HTHTTPResponseSerializer. Each
 * entry's archive is nested inside the compound's, and HTResponseSerializerFromCoder rebuilds it
 * by class name, recursing when one compound holds another.
 */
#include "http/HTCompoundResponseSerializer.h"

#include <string_view>

#include "http/HTImageResponseSerializer.h"
#include "http/HTJSONResponseSerializer.h"
#include "http/HTPropertyListResponseSerializer.h"
#include "http/HTXMLParserResponseSerializer.h"

namespace http {

std::shared_ptr<HTCompoundResponseSerializer> HTCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
    Serializers list) {
  auto s = std::make_shared<HTCompoundResponseSerializer>();
  s->setResponseSerializers(std::move(list));
  return s;
}

HTResponseObject HTCompoundResponseSerializer::responseObjectForResponse(const pf::net::URLResponse* response,
                                                                         const std::optional<std::string>& data,
                                                                         pf::ErrorPtr* error) const {
  for (const auto& s : serializers_) {
    if (!std::dynamic_pointer_cast<HTHTTPResponseSerializer>(s)) continue;
    // Each attempt gets its own error, so the complaints of entries that made no object never
    // reach the caller. An entry that returns an object together with an error still ends the
    // search.
    pf::ErrorPtr own;
    HTResponseObject object = s->responseObjectForResponse(response, data, &own);
    if (!object.isNil()) {
      if (error) *error = HTJoinUnderlyingError(own, *error);
      return object;
    }
  }
  return HTHTTPResponseSerializer::responseObjectForResponse(response, data, error);
}

std::shared_ptr<HTHTTPResponseSerializer> HTCompoundResponseSerializer::copy() const {
  auto c = std::make_shared<HTCompoundResponseSerializer>();
  // Copies the list but shares the serialisers in it, so a change to one entry's settings shows in
  // both compounds.
  c->serializers_ = serializers_;
  return c;
}

pf::Value HTCompoundResponseSerializer::encodeWithCoder() const {
  pf::Value archive = HTHTTPResponseSerializer::encodeWithCoder();
  pf::Value list = pf::Value::array();
  for (const auto& s : serializers_)
    if (auto coded = std::dynamic_pointer_cast<HTHTTPResponseSerializer>(s)) list.push(coded->encodeWithCoder());
  archive.set("responseSerializers", list);
  return archive;
}

std::shared_ptr<HTCompoundResponseSerializer> HTCompoundResponseSerializer::initWithCoder(const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto s = std::make_shared<HTCompoundResponseSerializer>();
  s->decodeBaseFrom(archive);
  // A missing or non-array list leaves the compound empty, and it then answers as the base class
  // does. Elements that decode to null are skipped, so later entries move up.
  if (pf::Value list = archive.get("responseSerializers"); list.isArray()) {
    for (std::size_t i = 0; i < list.count(); ++i)
      if (auto element = HTResponseSerializerFromCoder(list.at(i))) s->serializers_.push_back(element);
  }
  return s;
}

// Returns null for a non-dictionary or an unknown class name. A new serialiser class needs a
// branch here, or it drops out of every compound restored from an archive.
std::shared_ptr<HTHTTPResponseSerializer> HTResponseSerializerFromCoder(const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  std::string name = archive.get("class").stringValue();
  if (name == "HTHTTPResponseSerializer") return HTHTTPResponseSerializer::initWithCoder(archive);
  if (name == "HTJSONResponseSerializer") return HTJSONResponseSerializer::initWithCoder(archive);
  if (name == "HTXMLParserResponseSerializer") return HTXMLParserResponseSerializer::initWithCoder(archive);
  if (name == "HTPropertyListResponseSerializer") return HTPropertyListResponseSerializer::initWithCoder(archive);
  if (name == "HTImageResponseSerializer") return HTImageResponseSerializer::initWithCoder(archive);
  if (name == "HTCompoundResponseSerializer") return HTCompoundResponseSerializer::initWithCoder(archive);
  return nullptr;
}

}  // namespace http
