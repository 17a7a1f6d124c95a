// What every response serialiser of this library does: decide whether a
// response counts as a failure and turn its body into an object. Also the
// errors they make and the helpers that chain them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/foundation/XMLParser.h"
#include "platform/graphics/Image.h"
#include "platform/net/URLResponse.h"

namespace http {

inline constexpr const char* HTResponseSerializerErrorDomain = "com.htnetworking.error.serialization.response";
inline constexpr const char* HTResponseErrorFailingResponseKey = "com.htnetworking.serialization.response.error.response";
inline constexpr const char* HTResponseErrorFailingDataKey = "com.htnetworking.serialization.response.error.data";
inline constexpr const char* HTLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
// Content that cannot be decoded (an unacceptable type, undecodable text).
inline constexpr std::int64_t HTURLErrorCannotDecodeContentData = -1016;
// A status code outside the acceptable ones.
inline constexpr std::int64_t HTURLErrorBadServerResponse = -1011;

// A response kept in an error's user info under HTResponseErrorFailingResponseKey.
class HTFailingResponse : public pf::Object {
 public:
  explicit HTFailingResponse(pf::net::URLResponse response) : response_(std::move(response)) {}
  std::string className() const override { return "NSHTTPURLResponse"; }
  const pf::net::URLResponse& response() const { return response_; }

 private:
  pf::net::URLResponse response_;
};

// An error kept in another error's user info under NSUnderlyingErrorKey.
class HTErrorReference : public pf::Object {
 public:
  explicit HTErrorReference(pf::ErrorPtr error) : error_(std::move(error)) {}
  std::string className() const override { return "NSError"; }
  std::string description() const override { return error_ ? error_->description() : "(null)"; }
  const pf::ErrorPtr& error() const { return error_; }

 private:
  pf::ErrorPtr error_;
};

// The error under NSUnderlyingErrorKey of `error`, or null.
pf::ErrorPtr HTUnderlyingError(const pf::ErrorPtr& error);

// What a serialiser made of a body: nothing, a value (the data itself, a
// JSON object, a property list), an XML parser to run, or an image.
class HTResponseObject {
 public:
  HTResponseObject() = default;
  HTResponseObject(pf::Value value) : value_(std::move(value)) {}
  HTResponseObject(std::shared_ptr<pf::XMLParser> parser) : parser_(std::move(parser)) {}
  HTResponseObject(pf::ImagePtr image) : image_(std::move(image)) {}

  bool isNil() const { return value_.isNil() && !parser_ && !image_; }
  const pf::Value& value() const { return value_; }
  const std::shared_ptr<pf::XMLParser>& parser() const { return parser_; }
  const pf::ImagePtr& image() const { return image_; }

 private:
  pf::Value value_;
  std::shared_ptr<pf::XMLParser> parser_;
  pf::ImagePtr image_;
};

class HTURLResponseSerialization {
 public:
  virtual ~HTURLResponseSerialization() = default;
  // The object for a response (may be null) and its body (may be absent);
  // failures go to `*error` when `error` is given and is never written
  // otherwise. An object may come back together with an error (a 404 with a
  // JSON body).
  virtual HTResponseObject responseObjectForResponse(const pf::net::URLResponse* response,
                                                     const std::optional<std::string>& data,
                                                     pf::ErrorPtr* error) const = 0;
};

// `error` with `underlying` under NSUnderlyingErrorKey (unless it has one);
// either alone when the other is null.
pf::ErrorPtr HTJoinUnderlyingError(const pf::ErrorPtr& error, const pf::ErrorPtr& underlying);
// Whether the error or one beneath it is this library's -1016.
bool HTErrorChainHasUndecodableContentCode(const pf::ErrorPtr& error);
// `value` with every null dictionary member removed, at every depth (nulls
// inside arrays stay). New containers; the source is left alone.
pf::Value HTJSONObjectWithoutNullValues(const pf::Value& value);

}  // namespace http
