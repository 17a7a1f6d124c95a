// HTHTTPResponseSerializer — validates a response by status code (200-299
// unless changed) and MIME type (any unless a set is given) and hands the
// body back unchanged. The base of the decoding serialisers.
//
// Configure it, then use it from any number of threads at once: decoding
// keeps no state between calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "http/HTURLResponseSerialization.h"

namespace http {

class HTHTTPResponseSerializer : public HTURLResponseSerialization {
 public:
  using StatusCodes = std::set<std::int64_t>;
  using ContentTypes = std::set<std::string>;

  static std::shared_ptr<HTHTTPResponseSerializer> serializer() { return std::make_shared<HTHTTPResponseSerializer>(); }
  HTHTTPResponseSerializer();

  std::uint64_t stringEncoding() const { return stringEncoding_; }
  void setStringEncoding(std::uint64_t e) { stringEncoding_ = e; }
  // Absent: every status passes.
  const std::optional<StatusCodes>& acceptableStatusCodes() const { return statusCodes_; }
  void setAcceptableStatusCodes(std::optional<StatusCodes> codes) { statusCodes_ = std::move(codes); }
  // Absent: every MIME type passes.
  const std::optional<ContentTypes>& acceptableContentTypes() const { return contentTypes_; }
  void setAcceptableContentTypes(std::optional<ContentTypes> types) { contentTypes_ = std::move(types); }

  // True when the response is acceptable. Otherwise `*error` gets the reason:
  // -1016 for the content type (only when there is a body), -1011 for the
  // status (with the content-type error beneath it when both fail); a wrong
  // type with an empty body and an acceptable status fails with no error.
  bool validateResponse(const pf::net::URLResponse* response, const std::optional<std::string>& data,
                        pf::ErrorPtr* error) const;
  // Validates and returns the data (as pf::Data), whatever the outcome.
  HTResponseObject responseObjectForResponse(const pf::net::URLResponse* response,
                                             const std::optional<std::string>& data,
                                             pf::ErrorPtr* error) const override;

  // A fresh serialiser of the same class; see each class for what it keeps.
  virtual std::shared_ptr<HTHTTPResponseSerializer> copy() const;
  // The coded form (a dictionary under the property names), and back.
  virtual pf::Value encodeWithCoder() const;
  static std::shared_ptr<HTHTTPResponseSerializer> initWithCoder(const pf::Value& archive);
  static bool supportsSecureCoding() { return true; }

 protected:
  // Validation for the decoding serialisers: false when they must return
  // nil at once; `*error` holds what validation found.
  bool startDecoding(const pf::net::URLResponse* response, const std::optional<std::string>& data,
                     pf::ErrorPtr* error) const;
  void copyBaseInto(HTHTTPResponseSerializer& target) const;
  void decodeBaseFrom(const pf::Value& archive);
  // The class name written with the coded form.
  virtual const char* codedClassName() const { return "HTHTTPResponseSerializer"; }

 private:
  std::uint64_t stringEncoding_;
  std::optional<StatusCodes> statusCodes_;
  std::optional<ContentTypes> contentTypes_;
};

// Any serialiser back from its coded form (the class named in it), or null.
std::shared_ptr<HTHTTPResponseSerializer> HTResponseSerializerFromCoder(const pf::Value& archive);

}  // namespace http
