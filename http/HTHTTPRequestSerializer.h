// HTHTTPRequestSerializer — builds requests: default header fields (among
// them a generated "Accept-Language" and "User-Agent"), the request
// properties its owner has set, and the parameters, which go into the URL's
// query for the methods of HTTPMethodsEncodingParametersInURI and otherwise
// into an "application/x-www-form-urlencoded" body (JSON and property-list
// bodies in the subclasses).
//
// A serialiser is long-lived and reused for every request; configure it and
// use it from one thread at a time. It keeps no state between requests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "http/HTMultipartFormData.h"
#include "http/HTURLRequestSerialization.h"
#include "platform/foundation/URL.h"

namespace http {

// The request properties a serialiser applies once they have been set, in
// the order they are applied.
const std::vector<std::string>& HTRequestSerializerObservedKeyPaths();

class HTHTTPRequestSerializer : public HTURLRequestSerialization {
 public:
  // Custom query text: given the request and the parameters; an error set
  // in the out-parameter fails the serialisation.
  using QueryStringSerializationBlock =
      std::function<std::string(const pf::net::URLRequest&, const pf::Value&, pf::ErrorPtr*)>;
  using HeaderList = std::vector<std::pair<std::string, std::string>>;

  static std::shared_ptr<HTHTTPRequestSerializer> serializer();
  HTHTTPRequestSerializer();
  ~HTHTTPRequestSerializer() override = default;

  std::uint64_t stringEncoding() const { return stringEncoding_; }
  void setStringEncoding(std::uint64_t e) { stringEncoding_ = e; }

  // The observed request properties (zero until set; only set ones reach a request).
  bool allowsCellularAccess() const { return allowsCellularAccess_; }
  void setAllowsCellularAccess(bool v);
  std::uint64_t cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(std::uint64_t v);
  bool HTTPShouldHandleCookies() const { return HTTPShouldHandleCookies_; }
  void setHTTPShouldHandleCookies(bool v);
  bool HTTPShouldUsePipelining() const { return HTTPShouldUsePipelining_; }
  void setHTTPShouldUsePipelining(bool v);
  std::uint64_t networkServiceType() const { return networkServiceType_; }
  void setNetworkServiceType(std::uint64_t v);
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds);
  // Names of the observed properties that have been set.
  const std::set<std::string>& mutableObservedChangedKeyPaths() const { return changed_; }

  // Default header fields (names matched exactly, case included).
  HeaderList HTTPRequestHeaders() const { return headers_; }
  void setValue(const std::optional<std::string>& value, const std::string& field);
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
  void setAuthorizationHeaderFieldWithUsername(const std::string& username, const std::string& password);
  void setAuthorizationHeaderFieldWithToken(const std::string& token);
  void clearAuthorizationHeader();

  const std::set<std::string>& HTTPMethodsEncodingParametersInURI() const { return uriMethods_; }
  void setHTTPMethodsEncodingParametersInURI(std::set<std::string> methods) { uriMethods_ = std::move(methods); }

  std::uint64_t queryStringSerializationStyle() const { return style_; }
  // Sets the style and drops any custom block.
  void setQueryStringSerializationWithStyle(std::uint64_t style);
  // A custom block wins over the style.
  void setQueryStringSerializationWithBlock(QueryStringSerializationBlock block) { queryBlock_ = std::move(block); }

  // A new request for `method` on `URLString` with the parameters; empty (and
  // `*error` set) when the URL text does not parse or serialisation fails.
  std::optional<pf::net::URLRequest> requestWithMethod(const std::string& method, const std::string& URLString,
                                                       const pf::Value& parameters, pf::ErrorPtr* error = nullptr) const;
  // The same for a URL already parsed (as the managers hold one once they
  // have resolved a path against their base URL).
  std::optional<pf::net::URLRequest> requestWithMethod(const std::string& method, pf::URL url,
                                                       const pf::Value& parameters, pf::ErrorPtr* error = nullptr) const;
  std::optional<pf::net::URLRequest> requestBySerializingRequest(const pf::net::URLRequest& request,
                                                                 const pf::Value& parameters,
                                                                 pf::ErrorPtr* error) const override;

  // Appends the parts of a multipart request; called once, before it returns.
  using ConstructingBodyBlock = std::function<void(HTMultipartFormData& formData)>;
  // A multipart/form-data request for `method` on `URLString`: the
  // parameters become text fields (data values as their bytes, null as an
  // empty field), then `block` (when given) appends its parts. Boundaries and
  // part headers are UTF-8. Empty (and `*error` set) when the URL text does
  // not parse. With no parts at all the request goes without a body.
  std::optional<pf::net::URLRequest> multipartFormRequestWithMethod(const std::string& method,
                                                                    const std::string& URLString,
                                                                    const pf::Value& parameters,
                                                                    const ConstructingBodyBlock& block,
                                                                    pf::ErrorPtr* error = nullptr) const;
  // For uploads from a file: copies `request`'s body stream into the file at
  // `fileURL` (replacing it) on a global queue, then calls
  // `completionHandler` (when given) on the main queue with the first read or
  // write failure, or null. Returns at once the request without its body
  // stream; attach the file as its body once the handler has run. A request
  // without a body stream comes back as it is and the handler is not called.
  pf::net::URLRequest requestWithMultipartFormRequest(const pf::net::URLRequest& request, const pf::URL& fileURL,
                                                      std::function<void(pf::ErrorPtr)> completionHandler) const;

  // A fresh serialiser of the same class with the header fields, the style
  // and the custom block (and a subclass's options); the rest as made new.
  virtual std::shared_ptr<HTHTTPRequestSerializer> copy() const;
  // The archived form (a dictionary under the archive's keys), and back.
  virtual pf::Value encodeWithCoder() const;
  static std::shared_ptr<HTHTTPRequestSerializer> initWithCoder(const pf::Value& archive);
  static bool supportsSecureCoding() { return true; }

 protected:
  // The URL variant: default headers, then the parameters into the query.
  std::optional<pf::net::URLRequest> serializeAsForm(const pf::net::URLRequest& request, const pf::Value& parameters,
                                                     pf::ErrorPtr* error) const;
  bool encodesParametersInURI(const pf::net::URLRequest& request) const;
  // Sets every default header field the request lacks.
  void applyDefaultHeaders(pf::net::URLRequest& request) const;
  void copyBaseInto(HTHTTPRequestSerializer& target) const;
  void decodeBaseFrom(const pf::Value& archive);

 private:
  void markChanged(const char* name) { changed_.insert(name); }

  std::uint64_t stringEncoding_;
  bool allowsCellularAccess_ = false;
  std::uint64_t cachePolicy_ = 0;
  bool HTTPShouldHandleCookies_ = false;
  bool HTTPShouldUsePipelining_ = false;
  std::uint64_t networkServiceType_ = 0;
  double timeoutInterval_ = 0;
  std::set<std::string> changed_;
  HeaderList headers_;
  std::set<std::string> uriMethods_;
  std::uint64_t style_ = 0;
  QueryStringSerializationBlock queryBlock_;
};

// The "Accept-Language" value for `languages` (most preferred first).
std::string HTAcceptLanguageForLanguages(const std::vector<std::string>& languages);
// The "User-Agent" value for these facts, transliterated to ASCII when needed.
std::string HTUserAgentForFacts(const std::string& executable, const std::string& version, const std::string& machine,
                                const std::string& systemVersion, double scale);

}  // namespace http
