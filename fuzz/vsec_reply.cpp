// The security SDK's typed operations reading a reply: the input is a
// Content-Type value, an "Accept" value and a body (split at NUL bytes).
// The reply is given to finished JSON, XML, property-list and image
// operations (marked finished with the reply, so no network is involved), whose
// parsing runs in full: charset, text, JSON, property list, image decoding
// at two scales. The "Accept" text goes to every class's canProcessRequest.
#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "VsecSecurity/net/SGDJSONRequestOperation.h"
#include "VsecSecurity/net/SGDXMLRequestOperation.h"
#include "VsecSecurity/net/VSECImageRequestOperation.h"
#include "VsecSecurity/net/VSECPropertyListRequestOperation.h"
#include "VsecSecurity/net/internal/SGDOperationInternals.h"
#include "fuzz/FuzzSupport.h"

namespace {

template <class T>
std::shared_ptr<T> finished(const std::string& contentType, const std::string& body) {
  auto op = T::create(pf::net::URLRequest::withString("http://127.0.0.1/reply"));
  pf::net::HeaderFields headers;
  headers.set("Content-Type", contentType);
  vsec::SGDOperationInternals::finishWithReply(
      *op, pf::net::URLResponse::http(*pf::URL::parse("http://127.0.0.1/reply"), 200, headers), body);
  return op;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  std::vector<std::string> parts = fuzz::splitAtNul(data, size);
  const std::string contentType = parts.size() > 0 ? parts[0] : std::string();
  const std::string accept = parts.size() > 1 ? parts[1] : std::string();
  std::string body;
  for (std::size_t i = 2; i < parts.size(); ++i) {
    if (i > 2) body += '\0';
    body += parts[i];
  }

  auto plain = finished<vsec::SGDHTTPRequestOperation>(contentType, body);
  std::uint64_t encoding = plain->responseStringEncoding();
  fuzz::check(encoding != 0, "a reply always has a text encoding");
  (void)plain->responseString();
  (void)plain->hasAcceptableContentType();

  auto json = finished<vsec::SGDJSONRequestOperation>(contentType, body);
  json->setJSONReadingOptions(vsec::SGDJSONRequestOperation::kJSONReadingAllowFragments);
  pf::Value value = json->responseJSON();
  fuzz::check(value.isNil() || json->JSONError() == nullptr, "a parsed JSON object comes without an error");

  auto list = finished<vsec::VSECPropertyListRequestOperation>(contentType, body);
  pf::Value plist = list->responsePropertyList();
  fuzz::check(plist.isNil() == (list->propertyListError() != nullptr) || body.empty(),
              "a property list or its error");

  auto xml = finished<vsec::SGDXMLRequestOperation>(contentType, body);
  (void)xml->responseXMLParser();

  auto image = finished<vsec::VSECImageRequestOperation>(contentType, body);
  image->setImageScale(2);
  pf::ImagePtr first = image->responseImage();
  image->setImageScale(1);
  pf::ImagePtr second = image->responseImage();
  fuzz::check((first == nullptr) == (second == nullptr), "an image decodes at every scale or at none");

  pf::net::URLRequest request = pf::net::URLRequest::withString("http://127.0.0.1/reply");
  request.setValue(accept, "Accept");
  for (const vsec::SGDOperationClass* cls :
       {&vsec::SGDHTTPRequestOperation::operationClass(), &vsec::SGDJSONRequestOperation::operationClass(),
        &vsec::SGDXMLRequestOperation::operationClass(), &vsec::VSECPropertyListRequestOperation::operationClass(),
        &vsec::VSECImageRequestOperation::operationClass()}) {
    (void)cls->canProcessRequest(request);
  }
  return 0;
}
