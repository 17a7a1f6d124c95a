/*
 * Turns a response body into a JSON value in stages: the inherited check, the choice of charset,
 * conversion to UTF-8 text, parsing and the optional removal of nulls. Validation and decoding
 * errors are held apart until the end and then joined, so one reply can yield an object and an
 * error together.
 */
#include "http/HTJSONResponseSerializer.h"

#include "http/internal/HTLocalized.h"
#include "http/internal/HTStringEncoding.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Text.h"

namespace http {
namespace {

pf::ErrorPtr undecodableTextError(const std::string& reason) {
  pf::Value info = pf::Value::dictionary();
  info.set(pf::kLocalizedDescriptionKey, internal::HTLocalizedString("Data failed decoding as a UTF-8 string"));
  info.set(HTLocalizedFailureReasonErrorKey, reason);
  return pf::Error::make(HTResponseSerializerErrorDomain, HTURLErrorCannotDecodeContentData, info);
}

}  // namespace

std::shared_ptr<HTJSONResponseSerializer> HTJSONResponseSerializer::serializerWithReadingOptions(
    std::uint64_t options) {
  auto s = std::make_shared<HTJSONResponseSerializer>();
  s->setReadingOptions(options);
  return s;
}

HTJSONResponseSerializer::HTJSONResponseSerializer() {
  setAcceptableContentTypes(ContentTypes{"application/json", "text/json", "text/javascript"});
}

HTResponseObject HTJSONResponseSerializer::responseObjectForResponse(const pf::net::URLResponse* response,
                                                                     const std::optional<std::string>& data,
                                                                     pf::ErrorPtr* error) const {
  pf::ErrorPtr validationError;
  // False ends the work with the validation error alone. True does not mean that validation
  // passed: validationError may be set, and it is reported along with the decoding result.
  if (!startDecoding(response, data, error ? &validationError : nullptr)) {
    if (error) *error = validationError;
    return {};
  }

  std::uint64_t encoding = stringEncoding();
  // A charset named by the response wins over the serialiser's own encoding; a name that is not
  // recognised leaves that encoding in force.
  if (response && response->textEncodingName()) {
    if (auto named = internal::encodingForIANACharSetName(*response->textEncodingName())) encoding = *named;
  }

  pf::Value object;
  pf::ErrorPtr decodingError;
  // UTF-8 bytes are read where they are once they validate; other charsets
  // are converted to UTF-8 first.
  const bool utf8 = encoding == internal::kUTF8StringEncoding;
  // `text` is only a view, into `data` or into `converted`, so `converted` has to live in this
  // scope until parsing is over.
  std::optional<std::string> converted;
  std::optional<std::string_view> text;
  if (data && utf8) {
    if (pf::text::isValidUtf8(*data)) text = *data;
  } else if (data) {
    converted = internal::decodeText(*data, encoding);
    if (converted) text = *converted;
  }
  if (data && !data->empty() && !text) {
    // Bytes that are no text in the charset are a failure, not an empty reply.
    decodingError = undecodableTextError(
        pf::text::format(internal::HTLocalizedString("Could not decode string: %s").c_str(), "(null)"));
  } else if (!text || *text == " ") {
    // Nothing to decode ("head :ok" answers with one space).
  } else if (!utf8 && !pf::text::isValidUtf8(*text)) {
    // Only converted text gets here, so `converted` holds a value. c_str() ends the quoted text at
    // its first zero byte.
    decodingError = undecodableTextError(
        pf::text::format(internal::HTLocalizedString("Could not decode string: %s").c_str(), converted->c_str()));
  } else if (text->empty()) {
    // An empty body is not handed to the parser, which leaves the validation error as the only one
    // to report.
    if (error) *error = validationError;
    return {};
  } else {
    pf::JSONSerialization::ReadOptions options;
    // Only this bit is consulted when reading: options of 5 allow fragments (5 & 4 = 4), options
    // of 3 do not (3 & 4 = 0).
    options.allowFragments = (readingOptions_ & kReadingAllowFragments) != 0;
    object = pf::JSONSerialization::read(*text, &decodingError, options);
  }

  if (!object.isNil() && removesNulls_) object = HTJSONObjectWithoutNullValues(object);
  if (error) *error = HTJoinUnderlyingError(decodingError, validationError);
  return object.isNil() ? HTResponseObject() : HTResponseObject(object);
}

std::shared_ptr<HTHTTPResponseSerializer> HTJSONResponseSerializer::copy() const {
  auto c = std::make_shared<HTJSONResponseSerializer>();
  c->readingOptions_ = readingOptions_;
  c->removesNulls_ = removesNulls_;
  return c;
}

pf::Value HTJSONResponseSerializer::encodeWithCoder() const {
  pf::Value archive = HTHTTPResponseSerializer::encodeWithCoder();
  archive.set("readingOptions", readingOptions_);
  archive.set("removesKeysWithNullValues", removesNulls_);
  return archive;
}

std::shared_ptr<HTJSONResponseSerializer> HTJSONResponseSerializer::initWithCoder(const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto s = std::make_shared<HTJSONResponseSerializer>();
  s->decodeBaseFrom(archive);
  // Both options keep their defaults when the entry is missing or is no number, so a partial
  // archive still gives a usable serialiser.
  if (pf::Value v = archive.get("readingOptions"); v.isNumber()) s->readingOptions_ = v.unsignedLongLongValue();
  if (pf::Value v = archive.get("removesKeysWithNullValues"); v.isNumber()) s->removesNulls_ = v.boolValue();
  return s;
}

}  // namespace http
