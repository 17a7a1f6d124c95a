/*
 * Checks a reply through the inherited startDecoding, then reads its body as a property list.
 * Validation and reading each have their own error, and the two are joined for the caller. The
 * format and read options are stored and archived but take no part in reading.
 */
#include "http/HTPropertyListResponseSerializer.h"

#include "platform/foundation/PropertyList.h"

namespace http {

std::shared_ptr<HTPropertyListResponseSerializer> HTPropertyListResponseSerializer::serializerWithFormat(
    std::uint64_t format, std::uint64_t readOptions) {
  auto s = std::make_shared<HTPropertyListResponseSerializer>();
  s->setFormat(format);
  s->setReadOptions(readOptions);
  return s;
}

HTPropertyListResponseSerializer::HTPropertyListResponseSerializer() {
  // Set in the constructor so that the factory, copy and initWithCoder all start from this type;
  // initWithCoder applies the archived base fields afterwards.
  setAcceptableContentTypes(ContentTypes{"application/x-plist"});
}

HTResponseObject HTPropertyListResponseSerializer::responseObjectForResponse(const pf::net::URLResponse* response,
                                                                             const std::optional<std::string>& data,
                                                                             pf::ErrorPtr* error) const {
  pf::ErrorPtr validationError;
  // A false result ends the work before the body is read. The validation error is collected just
  // when the caller asked for errors.
  if (!startDecoding(response, data, error ? &validationError : nullptr)) {
    if (error) *error = validationError;
    return {};
  }
  pf::Value object;
  pf::ErrorPtr decodingError;
  // With no data nothing is read and no decoding error arises, so the result is empty.
  if (data) object = pf::PropertyList::read(pf::Data(data->begin(), data->end()), &decodingError);
  // Assigned on success as well, replacing whatever `*error` held before the call.
  if (error) *error = HTJoinUnderlyingError(decodingError, validationError);
  return object.isNil() ? HTResponseObject() : HTResponseObject(object);
}

std::shared_ptr<HTHTTPResponseSerializer> HTPropertyListResponseSerializer::copy() const {
  auto c = std::make_shared<HTPropertyListResponseSerializer>();
  c->format_ = format_;
  c->readOptions_ = readOptions_;
  return c;
}

pf::Value HTPropertyListResponseSerializer::encodeWithCoder() const {
  pf::Value archive = HTHTTPResponseSerializer::encodeWithCoder();
  archive.set("format", format_);
  archive.set("readOptions", readOptions_);
  return archive;
}

std::shared_ptr<HTPropertyListResponseSerializer> HTPropertyListResponseSerializer::initWithCoder(
    const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto s = std::make_shared<HTPropertyListResponseSerializer>();
  s->decodeBaseFrom(archive);
  // An archive without a number here leaves the format at 0, the field's initial value, not the
  // 100 that serializer() sets.
  if (pf::Value v = archive.get("format"); v.isNumber()) s->format_ = v.unsignedLongLongValue();
  if (pf::Value v = archive.get("readOptions"); v.isNumber()) s->readOptions_ = v.unsignedLongLongValue();
  return s;
}

}  // namespace http
