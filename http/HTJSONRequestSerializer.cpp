/*
 * Builds requests whose parameters travel as a JSON body. Requests that keep their parameters in
 * the URI go to the inherited form path; the others get default headers, a content type and the
 * written JSON, in that order. Copies and archives carry the writing options on top of the base
 * settings.
 */
#include "http/HTJSONRequestSerializer.h"

#include "http/internal/HTStringEncoding.h"
#include "platform/foundation/JSONSerialization.h"

namespace http {

std::shared_ptr<HTJSONRequestSerializer> HTJSONRequestSerializer::serializerWithWritingOptions(std::uint64_t options) {
  auto s = std::make_shared<HTJSONRequestSerializer>();
  s->setWritingOptions(options);
  return s;
}

std::optional<pf::net::URLRequest> HTJSONRequestSerializer::requestBySerializingRequest(
    const pf::net::URLRequest& request, const pf::Value& parameters, pf::ErrorPtr* error) const {
  // Decided before any header is added, so the form path starts from the caller's request as it
  // came.
  if (encodesParametersInURI(request)) return serializeAsForm(request, parameters, error);
  pf::net::URLRequest out = request;
  applyDefaultHeaders(out);
  if (parameters.isNil()) return out;
  // Looked up after the default headers are in, so a type set by them or by the caller is kept.
  if (!out.valueForHTTPHeaderField("Content-Type"))
    out.setValue("application/json; charset=" + internal::ianaCharSetNameOfEncoding(internal::kUTF8StringEncoding),
                 "Content-Type");
  pf::JSONSerialization::WriteOptions options;
  // The bits are independent: 3 turns on both, while a bit other than these two changes nothing
  // here.
  options.pretty = (writingOptions_ & kWritingPrettyPrinted) != 0;
  options.sortedKeys = (writingOptions_ & kWritingSortedKeys) != 0;
  pf::ErrorPtr writeError;
  std::string body = pf::JSONSerialization::write(parameters, &writeError, options);
  if (writeError) {
    if (error) *error = writeError;
  } else {
    out.setHTTPBody(std::move(body));
  }
  return out;
}

std::shared_ptr<HTHTTPRequestSerializer> HTJSONRequestSerializer::copy() const {
  auto c = std::make_shared<HTJSONRequestSerializer>();
  copyBaseInto(*c);
  c->writingOptions_ = writingOptions_;
  return c;
}

pf::Value HTJSONRequestSerializer::encodeWithCoder() const {
  pf::Value archive = HTHTTPRequestSerializer::encodeWithCoder();
  archive.set("writingOptions", static_cast<std::int64_t>(writingOptions_));
  return archive;
}

std::shared_ptr<HTJSONRequestSerializer> HTJSONRequestSerializer::initWithCoder(const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto s = std::make_shared<HTJSONRequestSerializer>();
  s->decodeBaseFrom(archive);
  // A missing or non-numeric entry leaves the default of 0.
  if (pf::Value v = archive.get("writingOptions"); v.isNumber()) s->writingOptions_ = v.unsignedLongLongValue();
  return s;
}

}  // namespace http
