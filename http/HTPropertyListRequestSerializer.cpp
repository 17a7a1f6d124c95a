/*
 * Turns request parameters into a property-list body, or hands them to the inherited form path
 * when the request's method puts them in the URI. The format chosen at creation, by setter or from
 * an archive is not checked until a body is written. Copying and archiving let the base class
 * handle its share first, then add the two fields of this class.
 */
#include "http/HTPropertyListRequestSerializer.h"

#include "http/internal/HTStringEncoding.h"
#include "platform/foundation/PropertyList.h"

namespace http {

std::shared_ptr<HTPropertyListRequestSerializer> HTPropertyListRequestSerializer::serializerWithFormat(
    std::uint64_t format, std::uint64_t writeOptions) {
  auto s = std::make_shared<HTPropertyListRequestSerializer>();
  s->setFormat(format);
  s->setWriteOptions(writeOptions);
  return s;
}

std::optional<pf::net::URLRequest> HTPropertyListRequestSerializer::requestBySerializingRequest(
    const pf::net::URLRequest& request, const pf::Value& parameters, pf::ErrorPtr* error) const {
  if (encodesParametersInURI(request)) return serializeAsForm(request, parameters, error);
  pf::net::URLRequest out = request;
  applyDefaultHeaders(out);
  // Returning here, before the type is set, keeps a request without parameters from being labelled
  // as a property list.
  if (parameters.isNil()) return out;
  // The check follows the default headers, so a Content-Type already on the request at this point
  // wins.
  if (!out.valueForHTTPHeaderField("Content-Type"))
    out.setValue("application/x-plist; charset=" + internal::ianaCharSetNameOfEncoding(internal::kUTF8StringEncoding),
                 "Content-Type");
  pf::ErrorPtr writeError;
  pf::Data body;
  if (format_ == HTPropertyListXMLFormat || format_ == HTPropertyListBinaryFormat) {
    body = pf::PropertyList::write(parameters, format_ == HTPropertyListXMLFormat ? pf::PlistFormat::Xml
                                                                                 : pf::PlistFormat::Binary,
                                   &writeError);
  } else {
    // HTPropertyListOpenStepFormat ends here, with the message "Property list format 1 cannot be
    // written."
    writeError = pf::Error::withMessage(pf::PropertyList::kErrorDomain, pf::PropertyList::kWriteErrorCode,
                                        "Property list format " + std::to_string(format_) + " cannot be written.");
  }
  // The request is returned even after a write error, so a caller has to look at `*error` and not
  // at the result to notice it.
  if (writeError) {
    if (error) *error = writeError;
  } else {
    out.setHTTPBody(std::string(body.begin(), body.end()));
  }
  return out;
}

std::shared_ptr<HTHTTPRequestSerializer> HTPropertyListRequestSerializer::copy() const {
  auto c = std::make_shared<HTPropertyListRequestSerializer>();
  copyBaseInto(*c);
  c->format_ = format_;
  c->writeOptions_ = writeOptions_;
  return c;
}

pf::Value HTPropertyListRequestSerializer::encodeWithCoder() const {
  pf::Value archive = HTHTTPRequestSerializer::encodeWithCoder();
  archive.set("format", static_cast<std::int64_t>(format_));
  archive.set("writeOptions", writeOptions_);
  return archive;
}

std::shared_ptr<HTPropertyListRequestSerializer> HTPropertyListRequestSerializer::initWithCoder(
    const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto s = std::make_shared<HTPropertyListRequestSerializer>();
  s->decodeBaseFrom(archive);
  // A missing or non-numeric entry keeps the field's initial value, XML here. An unknown number is
  // accepted and fails later, when a body is written.
  if (pf::Value v = archive.get("format"); v.isNumber()) s->format_ = v.unsignedLongLongValue();
  if (pf::Value v = archive.get("writeOptions"); v.isNumber()) s->writeOptions_ = v.unsignedLongLongValue();
  return s;
}

}  // namespace http
