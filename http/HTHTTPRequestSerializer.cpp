/*
 * Turns a method, a URL and a parameter value into a request that carries stored default headers,
 * chosen request properties and encoded parameters. A URL string is parsed first; the parsed form
 * then gets the method and the properties that were set, and passes through the virtual
 * serialisation step, which adds headers and places the query text in the URL or the body. Those
 * building methods are const and only read what the setters stored, so a setting affects requests
 * built after it. Failures come back as an empty optional, with the error written only if the
 * caller passed a place for it. Copying and unarchiving start from a freshly constructed object
 * and then overwrite part of its state.
 */
#include "http/HTHTTPRequestSerializer.h"

#include <sys/utsname.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

#include "http/HTQueryStringPair.h"
#include "http/internal/HTStringEncoding.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLError.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"

namespace http {
namespace {

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// above 0x7F can be.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An empty string stands for a failed uname call, so the user agent is still built, with nothing
// in the machine position.
std::string machineIdentifier() {
  struct utsname info {};
  if (uname(&info) != 0) return "";
  return info.machine;
}

// A missing key and a value that is not a string both give "", which lets the constructor test for
// emptiness alone before falling back.
std::string infoString(const char* key) {
  pf::Value v = pf::Bundle::main().objectForInfoDictionaryKey(key);
  return v.isString() ? v.string() : "";
}

pf::ErrorPtr badURLError(const std::string& text) {
  pf::Value info = pf::Value::dictionary();
  info.set(pf::kLocalizedDescriptionKey, "unsupported URL");
  info.set(pf::net::kURLErrorFailingURLStringKey, text);
  return pf::Error::make(pf::net::kURLErrorDomain, pf::net::kURLErrorBadURL, info);
}

}  // namespace

// The names tie three places together: a setter records its name through markChanged, this list
// fixes the order, and requestWithMethod has one branch per name. A new property needs all three,
// spelt the same, or its value never reaches a request.
const std::vector<std::string>& HTRequestSerializerObservedKeyPaths() {
  // Never destroyed: a request may be built on another thread while the
  // process exits.
  static const auto& paths = *new std::vector<std::string>{"allowsCellularAccess",    "cachePolicy",
                                                           "HTTPShouldHandleCookies", "HTTPShouldUsePipelining",
                                                           "networkServiceType",      "timeoutInterval"};
  return paths;
}

// Weights fall by 0.1 per position and print with one significant digit: "en" then "fr" gives
// "en;q=1, fr;q=0.9". An empty list gives an empty string.
std::string HTAcceptLanguageForLanguages(const std::vector<std::string>& languages) {
  std::string out;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    // Single precision, as the platform computes it: the sixth entry reads
    // exactly 0.5 and ends the list.
    float q = 1.0f + static_cast<float>(i) * -0.1f;
    if (!out.empty()) out += ", ";
    out += pf::text::format("%s;q=%0.1g", languages[i].c_str(), static_cast<double>(q));
    if (q <= 0.5f) break;
  }
  return out;
}

std::string HTUserAgentForFacts(const std::string& executable, const std::string& version, const std::string& machine,
                                const std::string& systemVersion, double scale) {
  std::string agent = pf::text::format("%s/%s (%s; iOS %s; Scale/%0.2f)", executable.c_str(), version.c_str(),
                                       machine.c_str(), systemVersion.c_str(), scale);
  // Plain ASCII text skips the ICU work. Other text is romanised, then reduced to ASCII, and
  // whatever still lies outside ASCII is removed.
  if (isASCII(agent)) return agent;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
      "Any-Latin; Latin-ASCII; [:^ASCII:] Remove", UTRANS_FORWARD, status));
  // Without a transliterator the text goes back unconverted, so the result can still hold
  // non-ASCII bytes.
  if (U_FAILURE(status) || !t) return agent;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(agent);
  t->transliterate(text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::shared_ptr<HTHTTPRequestSerializer> HTHTTPRequestSerializer::serializer() {
  return std::make_shared<HTHTTPRequestSerializer>();
}

// Only headers, the encoding and the URI methods are filled in here. No property setter runs, so a
// new serialiser leaves the request's own property defaults alone.
HTHTTPRequestSerializer::HTHTTPRequestSerializer() : stringEncoding_(internal::kUTF8StringEncoding) {
  setValue(HTAcceptLanguageForLanguages(pf::Locale::preferredLanguages()), "Accept-Language");
  std::string executable = infoString("CFBundleExecutable");
  if (executable.empty()) executable = pf::Bundle::main().bundleIdentifier();
  std::string version = infoString("CFBundleVersion");
  double scale = pf::Screen::main().scale();
  if (scale <= 0) scale = 1.0;
  setValue(HTUserAgentForFacts(executable, version, machineIdentifier(), pf::Device::current().systemVersion(), scale),
           "User-Agent");
  uriMethods_ = {"GET", "HEAD", "DELETE"};
}

// As with the other property setters below, the name is marked even when the value equals the
// current one. Setting false is therefore different from never setting it, and no setter takes a
// mark back.
void HTHTTPRequestSerializer::setAllowsCellularAccess(bool v) {
  allowsCellularAccess_ = v;
  markChanged("allowsCellularAccess");
}
void HTHTTPRequestSerializer::setCachePolicy(std::uint64_t v) {
  cachePolicy_ = v;
  markChanged("cachePolicy");
}
void HTHTTPRequestSerializer::setHTTPShouldHandleCookies(bool v) {
  HTTPShouldHandleCookies_ = v;
  markChanged("HTTPShouldHandleCookies");
}
void HTHTTPRequestSerializer::setHTTPShouldUsePipelining(bool v) {
  HTTPShouldUsePipelining_ = v;
  markChanged("HTTPShouldUsePipelining");
}
void HTHTTPRequestSerializer::setNetworkServiceType(std::uint64_t v) {
  networkServiceType_ = v;
  markChanged("networkServiceType");
}
void HTHTTPRequestSerializer::setTimeoutInterval(double seconds) {
  timeoutInterval_ = seconds;
  markChanged("timeoutInterval");
}

// No value removes the field, while an empty string is stored as a value. An existing field keeps
// its position and a new one goes to the end, so each name occurs once in headers_.
void HTHTTPRequestSerializer::setValue(const std::optional<std::string>& value, const std::string& field) {
  auto it = std::find_if(headers_.begin(), headers_.end(), [&](const auto& h) { return h.first == field; });
  if (!value) {
    if (it != headers_.end()) headers_.erase(it);
  } else if (it != headers_.end()) {
    it->second = *value;
  } else {
    headers_.emplace_back(field, *value);
  }
}

std::optional<std::string> HTHTTPRequestSerializer::valueForHTTPHeaderField(const std::string& field) const {
  for (const auto& h : headers_)
    if (h.first == field) return h.second;
  return std::nullopt;
}

// The name and password are joined by a colon and their bytes encoded as given, whatever
// stringEncoding_ says: "user" and "pass" give "Basic dXNlcjpwYXNz". It shares one field with the
// token form, so the later call replaces the earlier.
void HTHTTPRequestSerializer::setAuthorizationHeaderFieldWithUsername(const std::string& username,
                                                                      const std::string& password) {
  setValue("Basic " + pf::base64::encode(username + ":" + password), "Authorization");
}

void HTHTTPRequestSerializer::setAuthorizationHeaderFieldWithToken(const std::string& token) {
  setValue("Token token=\"" + token + "\"", "Authorization");
}

void HTHTTPRequestSerializer::clearAuthorizationHeader() { setValue(std::nullopt, "Authorization"); }

void HTHTTPRequestSerializer::setQueryStringSerializationWithStyle(std::uint64_t style) {
  style_ = style;
  // serializeAsForm looks at the block before the style, so a block left in place would keep the
  // new style from taking effect.
  queryBlock_ = nullptr;
}

std::optional<pf::net::URLRequest> HTHTTPRequestSerializer::requestWithMethod(const std::string& method,
                                                                              const std::string& URLString,
                                                                              const pf::Value& parameters,
                                                                              pf::ErrorPtr* error) const {
  std::optional<pf::URL> url = pf::URL::parse(URLString);
  if (!url) {
    if (error) *error = badURLError(URLString);
    return std::nullopt;
  }
  return requestWithMethod(method, std::move(*url), parameters, error);
}

std::optional<pf::net::URLRequest> HTHTTPRequestSerializer::requestWithMethod(const std::string& method, pf::URL url,
                                                                              const pf::Value& parameters,
                                                                              pf::ErrorPtr* error) const {
  pf::net::URLRequest request(std::move(url));
  request.setHTTPMethod(method);
  for (const auto& name : HTRequestSerializerObservedKeyPaths()) {
    // Unmarked properties are skipped because their members hold zero or false, which would
    // otherwise overwrite the request's own defaults.
    if (!changed_.count(name)) continue;
    if (name == "allowsCellularAccess") request.setAllowsCellularAccess(allowsCellularAccess_);
    if (name == "cachePolicy") request.setCachePolicy(static_cast<pf::net::CachePolicy>(cachePolicy_));
    if (name == "HTTPShouldHandleCookies") request.setHTTPShouldHandleCookies(HTTPShouldHandleCookies_);
    if (name == "HTTPShouldUsePipelining") request.setHTTPShouldUsePipelining(HTTPShouldUsePipelining_);
    if (name == "networkServiceType") request.setNetworkServiceType(networkServiceType_);
    if (name == "timeoutInterval") request.setTimeoutInterval(pf::net::URLRequest::Seconds(timeoutInterval_));
  }
  // The virtual call lets a subclass replace the way parameters are encoded while the method and
  // properties are still applied here.
  return requestBySerializingRequest(request, parameters, error);
}

// The request's method is upper-cased before the lookup, so "get" matches "GET". Entries in
// uriMethods_ must themselves be upper case to match.
bool HTHTTPRequestSerializer::encodesParametersInURI(const pf::net::URLRequest& request) const {
  return uriMethods_.count(upper(request.httpMethod())) > 0;
}

// A field already on the request wins over the default of the same name.
void HTHTTPRequestSerializer::applyDefaultHeaders(pf::net::URLRequest& request) const {
  for (const auto& [name, value] : headers_)
    if (!request.valueForHTTPHeaderField(name)) request.setValue(value, name);
}

std::optional<pf::net::URLRequest> HTHTTPRequestSerializer::requestBySerializingRequest(
    const pf::net::URLRequest& request, const pf::Value& parameters, pf::ErrorPtr* error) const {
  return serializeAsForm(request, parameters, error);
}

std::optional<pf::net::URLRequest> HTHTTPRequestSerializer::serializeAsForm(const pf::net::URLRequest& request,
                                                                            const pf::Value& parameters,
                                                                            pf::ErrorPtr* error) const {
  pf::net::URLRequest out = request;
  // Defaults go in before the body is built so that a default "Content-Type" is already present
  // when the form type is considered below.
  applyDefaultHeaders(out);
  // Nil means no parameters at all: the URL, the body and the content type stay untouched. An
  // empty dictionary is not nil and carries on.
  if (parameters.isNil()) return out;

  std::string query;
  if (queryBlock_) {
    pf::ErrorPtr blockError;
    // The block receives the request as it was passed in, before the default headers were added.
    // Its error, not its text, decides failure.
    query = queryBlock_(request, parameters, &blockError);
    if (blockError) {
      if (error) *error = blockError;
      return std::nullopt;
    }
  } else if (style_ == 0) {
    query = HTQueryStringFromParameters(parameters, stringEncoding_);
  }

  if (encodesParametersInURI(request)) {
    if (!out.url()) return out;
    const pf::URL& url = *out.url();
    // An existing query is extended, not replaced: "/a?x=1" with "y=2" becomes "/a?x=1&y=2", while
    // "/a" becomes "/a?y=2".
    std::string text = url.string() + (url.query() ? "&" : "?") + query;
    std::optional<pf::URL> withQuery = pf::URL::parse(text);
    if (!withQuery) {
      // Only a custom block can produce text that is no URL.
      if (error) *error = badURLError(text);
      return std::nullopt;
    }
    out.setURL(*withQuery);
  } else {
    if (!out.valueForHTTPHeaderField("Content-Type"))
      out.setValue("application/x-www-form-urlencoded", "Content-Type");
    if (stringEncoding_ == internal::kUTF8StringEncoding) {
      out.setHTTPBody(std::move(query));  // already its own bytes
    } else {
      // If the text cannot be converted to the chosen encoding, its original bytes are sent
      // instead of failing the request.
      out.setHTTPBody(internal::encodeText(query, stringEncoding_).value_or(query));
    }
  }
  return out;
}

// The target's generated headers are replaced as a whole, so a default removed from the source
// stays removed in the copy. The encoding, the URI methods and the marked properties are not
// carried over.
void HTHTTPRequestSerializer::copyBaseInto(HTHTTPRequestSerializer& target) const {
  target.headers_ = headers_;
  target.style_ = style_;
  target.queryBlock_ = queryBlock_;
}

std::shared_ptr<HTHTTPRequestSerializer> HTHTTPRequestSerializer::copy() const {
  auto c = std::make_shared<HTHTTPRequestSerializer>();
  copyBaseInto(*c);
  return c;
}

// The custom block is not archived, so a restored serialiser depends on its style alone.
pf::Value HTHTTPRequestSerializer::encodeWithCoder() const {
  pf::Value headers = pf::Value::dictionary();
  for (const auto& [name, value] : headers_) headers.set(name, value);
  pf::Value archive = pf::Value::dictionary();
  archive.set("mutableHTTPRequestHeaders", headers);
  archive.set("queryStringSerializationStyle", static_cast<std::int64_t>(style_));
  return archive;
}

// A header dictionary, even an empty one, replaces the generated headers completely; without one
// they stay. Entries that are not strings are dropped, and a style that is not a number leaves the
// current style.
void HTHTTPRequestSerializer::decodeBaseFrom(const pf::Value& archive) {
  pf::Value headers = archive.get("mutableHTTPRequestHeaders");
  if (headers.isDictionary()) {
    headers_.clear();
    for (const auto& name : headers.keys()) {
      pf::Value v = headers.get(name);
      if (v.isString()) headers_.emplace_back(name, v.string());
    }
  }
  pf::Value style = archive.get("queryStringSerializationStyle");
  if (style.isNumber()) style_ = style.unsignedLongLongValue();
}

// Only an archive that is no dictionary gives null. One with keys absent still yields a usable
// serialiser with the constructor's values in their place.
std::shared_ptr<HTHTTPRequestSerializer> HTHTTPRequestSerializer::initWithCoder(const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  auto s = std::make_shared<HTHTTPRequestSerializer>();
  s->decodeBaseFrom(archive);
  return s;
}

}  // namespace http
