/*
 * Checks HTTP responses against two optional sets, accepted status codes and accepted MIME types,
 * and turns a mismatch into an error that carries the response and, where there is one, the body.
 * The free functions at the top chain errors through user info and strip nulls from JSON values.
 * validateResponse does the judging. responseObjectForResponse returns the body whatever the
 * verdict, while startDecoding turns the same verdict into go or stop for serialisers that parse.
 * Copying and archiving carry both sets, and an absent set is kept distinct from an empty one.
 */
#include "http/HTHTTPResponseSerializer.h"

#include "http/internal/HTLocalized.h"
#include "http/internal/HTStringEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLError.h"

namespace http {
namespace {

pf::Value failureInfo(const std::string& description, const pf::net::URLResponse& response) {
  pf::Value info = pf::Value::dictionary();
  info.set(pf::kLocalizedDescriptionKey, description);
  info.set(pf::net::kURLErrorFailingURLErrorKey, response.url().string());
  info.set(HTResponseErrorFailingResponseKey, pf::Value(std::make_shared<HTFailingResponse>(response)));
  return info;
}

pf::Value dataValue(const std::string& bytes) { return pf::Value(pf::Data(bytes.begin(), bytes.end())); }

}  // namespace

// Hangs `underlying` beneath `error`. An error that already has an underlying one is returned as
// it is, so the older cause wins. Otherwise a new error is made from a copy of the user info,
// which leaves the original untouched.
pf::ErrorPtr HTJoinUnderlyingError(const pf::ErrorPtr& error, const pf::ErrorPtr& underlying) {
  if (!error) return underlying;
  if (!underlying) return error;
  if (error->userInfo().has(pf::kUnderlyingErrorKey)) return error;
  pf::Value info = error->userInfo().shallowCopy();
  info.set(pf::kUnderlyingErrorKey, pf::Value(std::make_shared<HTErrorReference>(underlying)));
  return pf::Error::make(error->domain(), error->code(), info);
}

// Unwraps the HTErrorReference stored by HTJoinUnderlyingError. An underlying value of another
// kind reads as null and so ends a chain walk.
pf::ErrorPtr HTUnderlyingError(const pf::ErrorPtr& error) {
  if (!error) return nullptr;
  auto ref = error->userInfo().get(pf::kUnderlyingErrorKey).objectAs<HTErrorReference>();
  return ref ? ref->error() : nullptr;
}

bool HTErrorChainHasUndecodableContentCode(const pf::ErrorPtr& error) {
  for (pf::ErrorPtr e = error; e; e = HTUnderlyingError(e))
    if (e->domain() == HTResponseSerializerErrorDomain && e->code() == HTURLErrorCannotDecodeContentData) return true;
  return false;
}

// Rebuilds containers recursively and leaves the input alone. Only dictionary members are dropped.
// A null inside an array falls through to the last return and stays, which keeps the positions of
// its neighbours: {"a":null,"b":[1,null]} becomes {"b":[1,null]}.
pf::Value HTJSONObjectWithoutNullValues(const pf::Value& value) {
  if (value.isArray()) {
    pf::Value out = pf::Value::array();
    for (std::size_t i = 0; i < value.count(); ++i) out.push(HTJSONObjectWithoutNullValues(value.at(i)));
    return out;
  }
  if (value.isDictionary()) {
    pf::Value out = pf::Value::dictionary();
    for (const auto& key : value.keys()) {
      pf::Value member = value.get(key);
      if (member.isNilOrNull()) continue;
      out.set(key, member.isArray() || member.isDictionary() ? HTJSONObjectWithoutNullValues(member) : member);
    }
    return out;
  }
  return value;
}

HTHTTPResponseSerializer::HTHTTPResponseSerializer() : stringEncoding_(internal::kUTF8StringEncoding) {
  StatusCodes codes;
  // The bound is exclusive: 299 is accepted and 300 is not. The content types stay absent, so a
  // plain serialiser takes any type.
  for (std::int64_t c = 200; c < 300; ++c) codes.insert(c);
  statusCodes_ = std::move(codes);
}

bool HTHTTPResponseSerializer::validateResponse(const pf::net::URLResponse* response,
                                                const std::optional<std::string>& data, pf::ErrorPtr* error) const {
  bool valid = true;
  pf::ErrorPtr validationError;
  if (response && response->isHTTP()) {
    // Allocated once and never freed, so the reference stays valid even while other statics are
    // destroyed at exit.
    static const std::string& kNoType = *new std::string();
    const std::string& mime = response->mimeType() ? *response->mimeType() : kNoType;
    if (contentTypes_ && !contentTypes_->count(mime)) {
      if (data && !data->empty()) {
        pf::Value info = failureInfo(
            pf::text::format(internal::HTLocalizedString("Request failed: unacceptable content-type: %s").c_str(),
                             response->mimeType() ? mime.c_str() : "(null)"),
            *response);
        info.set(HTResponseErrorFailingDataKey, dataValue(*data));
        validationError = HTJoinUnderlyingError(
            pf::Error::make(HTResponseSerializerErrorDomain, HTURLErrorCannotDecodeContentData, info), validationError);
      }
      valid = false;
    }
    std::int64_t status = response->statusCode();
    if (statusCodes_ && !statusCodes_->count(status)) {
      pf::Value info = failureInfo(
          pf::text::format(internal::HTLocalizedString("Request failed: %s (%ld)").c_str(),
                           pf::net::localizedStringForStatusCode(response->statusCode()).c_str(),
                           static_cast<long>(status)),
          *response);
      if (data) info.set(HTResponseErrorFailingDataKey, dataValue(*data));
      // The status error goes outermost and the earlier type error, if any, beneath it. A 500 with
      // an HTML body where JSON is required gives -1011 with -1016 underneath.
      validationError = HTJoinUnderlyingError(
          pf::Error::make(HTResponseSerializerErrorDomain, HTURLErrorBadServerResponse, info), validationError);
      valid = false;
    }
  }
  // Written only on failure, and then possibly with null. After a success `*error` still holds
  // whatever the caller put there, so the returned bool is the verdict.
  if (error && !valid) *error = validationError;
  return valid;
}

bool HTHTTPResponseSerializer::startDecoding(const pf::net::URLResponse* response,
                                             const std::optional<std::string>& data, pf::ErrorPtr* error) const {
  if (validateResponse(response, data, error)) return true;
  // A bad status alone does not stop decoding: a 500 with an accepted type goes on to be parsed,
  // with -1011 left in `*error`. A -1016 anywhere in the chain stops it, and so does any failure
  // when the caller passed no error pointer.
  return error && !HTErrorChainHasUndecodableContentCode(*error);
}

HTResponseObject HTHTTPResponseSerializer::responseObjectForResponse(const pf::net::URLResponse* response,
                                                                     const std::optional<std::string>& data,
                                                                     pf::ErrorPtr* error) const {
  validateResponse(response, data, error);
  if (!data) return {};
  return HTResponseObject(dataValue(*data));
}

void HTHTTPResponseSerializer::copyBaseInto(HTHTTPResponseSerializer& target) const {
  target.statusCodes_ = statusCodes_;
  target.contentTypes_ = contentTypes_;
}

std::shared_ptr<HTHTTPResponseSerializer> HTHTTPResponseSerializer::copy() const {
  auto c = std::make_shared<HTHTTPResponseSerializer>();
  copyBaseInto(*c);
  return c;
}

pf::Value HTHTTPResponseSerializer::encodeWithCoder() const {
  pf::Value archive = pf::Value::dictionary();
  // The name comes from a virtual method, so a subclass that builds on this dictionary can have
  // its own name written.
  archive.set("class", codedClassName());
  // An absent set writes no key, whereas an empty set writes an empty array. The first accepts
  // everything and the second nothing, so they must not be merged.
  if (statusCodes_) {
    pf::Value codes = pf::Value::array();
    for (auto c : *statusCodes_) codes.push(c);
    archive.set("acceptableStatusCodes", codes);
  }
  if (contentTypes_) {
    pf::Value types = pf::Value::array();
    for (const auto& t : *contentTypes_) types.push(t);
    archive.set("acceptableContentTypes", types);
  }
  return archive;
}

void HTHTTPResponseSerializer::decodeBaseFrom(const pf::Value& archive) {
  // The constructor has already filled in defaults. Clearing them first makes a missing key mean
  // "accept any" instead of 200-299. Array elements of the wrong kind are skipped.
  statusCodes_.reset();
  contentTypes_.reset();
  if (pf::Value codes = archive.get("acceptableStatusCodes"); codes.isArray()) {
    StatusCodes set;
    for (std::size_t i = 0; i < codes.count(); ++i)
      if (codes.at(i).isNumber()) set.insert(codes.at(i).integerValue());
    statusCodes_ = std::move(set);
  }
  if (pf::Value types = archive.get("acceptableContentTypes"); types.isArray()) {
    ContentTypes set;
    for (std::size_t i = 0; i < types.count(); ++i)
      if (types.at(i).isString()) set.insert(types.at(i).string());
    contentTypes_ = std::move(set);
  }
}

std::shared_ptr<HTHTTPResponseSerializer> HTHTTPResponseSerializer::initWithCoder(const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto s = std::make_shared<HTHTTPResponseSerializer>();
  s->decodeBaseFrom(archive);
  return s;
}

}  // namespace http
