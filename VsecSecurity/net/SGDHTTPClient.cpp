// SGDHTTPClient: creation, default headers, building requests, archiving and
// copying. Operations, batches and cancelling are in SGDHTTPClientOperations.cpp.
#include "VsecSecurity/net/SGDHTTPClient.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "VsecSecurity/net/VSECQueryStringPair.h"
#include "VsecSecurity/net/VSECStreamingMultipartFormData.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/StringEncoding.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"

namespace vsec {
namespace {

// Turns a base URL, default headers and parameters into HTTP requests, and saves, restores or
// duplicates that configuration. The constructor normalizes the base URL and fills in two default
// headers from facts about the device and the app bundle. requestWithMethod sets the URL and the
// headers first, then puts the parameters into the query or the body, depending on the method. The
// multipart builder calls it with nil parameters and sends them as form parts instead. Restoring
// and copying run the same constructor and then overwrite what it filled in. The builders read the
// configuration when called, so it must be set up before a request is built.
bool isASCII(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A key that is absent or holds something other than a string gives an empty string, which the
// constructor relies on to choose its fallback name.
std::string infoString(const std::string& key) {
  pf::Value v = pf::Bundle::main().objectForInfoDictionaryKey(key);
  return v.isString() ? v.string() : std::string();
}

// Adds "/" to a base URL whose path is not empty and does not end in one,
// so that relative paths resolve beneath it.
std::optional<pf::URL> withTrailingSlash(std::optional<pf::URL> url) {
  if (!url || url->percentEncodedPath().empty() || pf::text::endsWith(url->string(), "/")) return url;
  std::string text = url->string();
  std::size_t end = std::min(text.find('?'), text.find('#'));
  if (end == std::string::npos) end = text.size();
  text.insert(end, "/");
  std::optional<pf::URL> slashed = pf::URL::parse(text);
  // If the edited text does not parse, the URL is kept as it was given rather than lost.
  return slashed ? slashed : url;
}

pf::Value headersValue(const SGDHTTPClient::HeaderList& headers) {
  pf::Value dict = pf::Value::dictionary();
  for (const auto& [name, value] : headers) dict.set(name, value);
  return dict;
}

}  // namespace

// Gives each language a weight that falls by 0.1 with its position, so the list must be in order
// of preference: en, fr, de gives "en;q=1, fr;q=0.9, de;q=0.8". An empty list gives an empty
// string.
std::string SGDAcceptLanguageForLanguages(const std::vector<std::string>& languages) {
  std::string out;
  for (std::size_t i = 0; i < languages.size(); ++i) {
    // Single precision, product and sum each rounded, as the phone computes it.
    float product = static_cast<float>(i) * -0.1f;
    float q = 1.0f + product;
    if (!out.empty()) out += ", ";
    out += pf::text::format("%s;q=%0.1g", languages[i].c_str(), static_cast<double>(q));
    // Tested after the entry is appended, so the language with weight 0.5 is still written. That
    // is index 5, which limits the header to six languages.
    if (q <= 0.5f) break;
  }
  return out;
}

// Produces text such as "Demo/42 (iPhone; iOS 7.0; Scale/2.00)". Pure ASCII is returned unchanged;
// only other text goes through ICU.
std::string SGDUserAgentForFacts(const std::string& name, const std::string& version, const std::string& model,
                                 const std::string& systemVersion, double scale) {
  std::string agent = pf::text::format("%s/%s (%s; iOS %s; Scale/%0.2f)", name.c_str(), version.c_str(),
                                       model.c_str(), systemVersion.c_str(), scale);
  if (isASCII(agent)) return agent;
  // Transliterated to Latin and used as it comes out, even where a character
  // has no Latin form.
  UErrorCode status = U_ZERO_ERROR;
  // createInstance hands ownership to the caller, hence the unique_ptr. If ICU cannot supply the
  // transliterator, the untransliterated text is returned, so callers must expect that the result
  // can contain non-ASCII bytes.
  std::unique_ptr<icu::Transliterator> toLatin(
      icu::Transliterator::createInstance("Any-Latin", UTRANS_FORWARD, status));
  if (U_FAILURE(status) || !toLatin) return agent;
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(agent);
  toLatin->transliterate(text);
  std::string out;
  text.toUTF8String(out);
  return out;
}

std::shared_ptr<SGDHTTPClient> SGDHTTPClient::clientWithBaseURL(std::optional<pf::URL> url) {
  return std::make_shared<SGDHTTPClient>(std::move(url));
}

SGDHTTPClient::SGDHTTPClient(std::optional<pf::URL> url)
    : baseURL_(withTrailingSlash(std::move(url))),
      stringEncoding_(pf::encoding::kUTF8StringEncoding),
      operationQueue_(std::make_shared<pf::OperationQueue>()) {
  operationQueue_->setMaxConcurrentOperationCount(pf::OperationQueue::kDefaultMaxConcurrentOperationCount);
  setDefaultHeader("Accept-Language", SGDAcceptLanguageForLanguages(pf::Locale::preferredLanguages()));
  std::string name = infoString("CFBundleExecutable");
  // The executable name is preferred; the bundle identifier stands in when it is missing or not a
  // string. If both are missing, the agent starts with "/".
  if (name.empty()) name = infoString("CFBundleIdentifier");
  double scale = pf::Screen::main().scale();
  // A scale of zero or less is reported as 1.00.
  if (scale <= 0) scale = 1.0;
  setDefaultHeader("User-Agent", SGDUserAgentForFacts(name, infoString("CFBundleVersion"), pf::Device::current().model(),
                                                      pf::Device::current().systemVersion(), scale));
}

SGDHTTPClient::~SGDHTTPClient() = default;

std::string SGDHTTPClient::description() const {
  pf::Value names = pf::Value::array();
  for (const auto& n : classNames_) names.push(n);
  // The c_str() pointers may point into temporaries, which live until the end of this return
  // statement. Keep the calls inside the format expression; storing the pointers first would leave
  // them dangling.
  return pf::text::format("<SGDHTTPClient: %p, baseURL: %s, defaultHeaders: %s, registeredOperationClasses: %s, "
                          "operationQueue: <OperationQueue: %p>>",
                          static_cast<const void*>(this), baseURL_ ? baseURL_->string().c_str() : "(null)",
                          headersValue(defaultHeaders_).description().c_str(), names.description().c_str(),
                          static_cast<const void*>(operationQueue_.get()));
}

std::optional<std::string> SGDHTTPClient::defaultValueForHeader(const std::string& header) const {
  for (const auto& [name, value] : defaultHeaders_)
    if (name == header) return value;
  return std::nullopt;
}

// Keeps at most one entry per exact name: an existing header is changed in place and keeps its
// position, a new one goes to the end. An empty string is a value and is stored; only nullopt
// removes, and removing an absent name does nothing.
void SGDHTTPClient::setDefaultHeader(const std::string& header, std::optional<std::string> value) {
  auto it = std::find_if(defaultHeaders_.begin(), defaultHeaders_.end(),
                         [&](const auto& field) { return field.first == header; });
  if (!value) {
    if (it != defaultHeaders_.end()) defaultHeaders_.erase(it);
  } else if (it != defaultHeaders_.end()) {
    it->second = std::move(*value);
  } else {
    defaultHeaders_.emplace_back(header, std::move(*value));
  }
}

// "user" and "pass" give "Basic dXNlcjpwYXNz". The user name must not contain a colon, because the
// receiver splits the decoded text at the first one. This and the token variant write the same
// header, so the later call wins.
void SGDHTTPClient::setAuthorizationHeaderWithUsername(const std::string& username, const std::string& password) {
  setDefaultHeader("Authorization", "Basic " + pf::base64::encode(username + ":" + password));
}

void SGDHTTPClient::setAuthorizationHeaderWithToken(const std::string& token) {
  setDefaultHeader("Authorization", pf::text::format("Token token=\"%s\"", token.c_str()));
}

void SGDHTTPClient::clearAuthorizationHeader() { setDefaultHeader("Authorization", std::nullopt); }

// An absent path is treated as an empty relative reference. If the path does not resolve, the
// request is still returned, without a usable URL, so callers have to check url().
pf::net::URLRequest SGDHTTPClient::requestWithMethod(const std::string& method, const std::optional<std::string>& path,
                                                     const pf::Value& parameters) const {
  const std::string relative = path.value_or(std::string());
  std::optional<pf::URL> url = baseURL_ ? pf::URL::parse(relative, *baseURL_) : pf::URL::parse(relative);
  pf::net::URLRequest request;
  request.setURL(url);
  request.setHTTPMethod(method);
  for (const auto& [name, value] : defaultHeaders_) request.setValue(value, name);
  // This exit comes after the headers are set, so the multipart builder and the cancelling code
  // can pass nil to get just the resolved URL, method and default headers.
  if (parameters.isNil()) return request;

  // The comparison is case-sensitive: "get" would fall through and have its parameters encoded as
  // a body.
  if (method == "GET" || method == "HEAD" || method == "DELETE") {
    std::string query = VSECQueryStringFromParametersWithEncoding(parameters, stringEncoding_);
    std::string text = url ? url->string() : std::string();
    // The path as passed in decides the separator. With a query of "a=1", "items" ends in
    // "items?a=1", while "items?page=2" ends in "items?page=2&a=1".
    text += (relative.find('?') == std::string::npos ? "?" : "&") + query;
    request.setURL(pf::URL::parse(text));
    return request;
  }

  const std::string charset = pf::encoding::ianaCharSetNameOfEncoding(stringEncoding_);
  switch (parameterEncoding_) {
    case SGDFormURLParameterEncoding: {
      request.setValue(pf::text::format("application/x-www-form-urlencoded; charset=%s", charset.c_str()),
                       "Content-Type");
      std::string query = VSECQueryStringFromParametersWithEncoding(parameters, stringEncoding_);
      // The body is encoded with the same encoding that the charset in Content-Type was taken
      // from; the two must stay in step for the receiver to decode it.
      request.setHTTPBody(pf::encoding::encodeText(query, stringEncoding_));
      break;
    }
    case SGDJSONParameterEncoding: {
      request.setValue(pf::text::format("application/json; charset=%s", charset.c_str()), "Content-Type");
      pf::ErrorPtr error;
      std::string json = pf::JSONSerialization::write(parameters, &error);
      // A failed serialization is not reported to the caller: the request comes back with its
      // Content-Type set but without a body. The property list case behaves the same way.
      if (!error) request.setHTTPBody(json);
      break;
    }
    case SGDPropertyListParameterEncoding: {
      request.setValue(pf::text::format("application/x-plist; charset=%s", charset.c_str()), "Content-Type");
      pf::ErrorPtr error;
      pf::Data plist = pf::PropertyList::write(parameters, pf::PlistFormat::Xml, &error);
      if (!error) request.setHTTPBody(std::string(plist.begin(), plist.end()));
      break;
    }
    // Reachable, because setParameterEncoding and a decoded archive accept any integer. Such a
    // request gets neither a body nor a Content-Type from here, and its parameters are dropped.
    default:
      break;
  }
  return request;
}

pf::net::URLRequest SGDHTTPClient::multipartFormRequestWithMethod(const std::string& method,
                                                                  const std::optional<std::string>& path,
                                                                  const pf::Value& parameters,
                                                                  const ConstructingBodyBlock& block) const {
  // Parameters are held back here, otherwise they would also land in the query or in a body of the
  // client's parameter encoding.
  pf::net::URLRequest request = requestWithMethod(method, path, pf::Value());
  VSECStreamingMultipartFormData form(request, stringEncoding_);
  if (!parameters.isNil()) {
    for (const auto& pair : VSECQueryStringPairsFromKeyAndValue(pf::Value(), parameters)) {
      std::optional<std::string> data;
      // Raw data goes in byte for byte, null becomes an empty part so that the field name is still
      // sent, and everything else is sent as its description in the client's string encoding.
      if (pair.value().isData()) {
        data = std::string(pair.value().data().begin(), pair.value().data().end());
      } else if (pair.value().isNull()) {
        data = std::string();
      } else {
        data = pf::encoding::encodeText(pair.value().description(), stringEncoding_);
      }
      // Tests whether there is a value, not whether it has content: an empty string still makes a
      // part.
      if (data) form.appendPartWithFormData(std::move(*data), pair.field().description());
    }
  }
  // The check is needed because calling an empty std::function throws. Parts added by the block
  // follow the parameter parts.
  if (block) block(form);
  return form.requestByFinalizingMultipartFormData();
}

pf::Value SGDHTTPClient::encodeWithCoder() const {
  pf::Value archive = pf::Value::dictionary();
  archive.set("baseURL", baseURL_ ? pf::Value(baseURL_->string()) : pf::Value());
  archive.set("stringEncoding", stringEncoding_);
  archive.set("parameterEncoding", static_cast<std::int64_t>(parameterEncoding_));
  pf::Value names = pf::Value::array();
  for (const auto& n : classNames_) names.push(n);
  archive.set("registeredHTTPOperationClassNames", names);
  archive.set("defaultHeaders", headersValue(defaultHeaders_));
  return archive;
}

// Returns null only when the archive is not a dictionary. A base URL that is missing, not a string
// or not parsable gives a client without one.
std::shared_ptr<SGDHTTPClient> SGDHTTPClient::initWithCoder(const pf::Value& archive) {
  if (!archive.isDictionary()) return nullptr;
  pf::Value base = archive.get("baseURL");
  auto client = clientWithBaseURL(base.isString() ? pf::URL::parse(base.string()) : std::nullopt);
  client->stringEncoding_ = archive.get("stringEncoding").unsignedLongLongValue();
  client->parameterEncoding_ = archive.get("parameterEncoding").intValue();
  client->classNames_.clear();
  pf::Value names = archive.get("registeredHTTPOperationClassNames");
  // Non-string entries are dropped, but names are not checked against existing classes here;
  // HTTPRequestOperationWithRequest skips those it cannot use.
  if (names.isArray())
    for (const auto& n : *names.arrayRef())
      if (n.isString()) client->classNames_.push_back(n.string());
  // The constructor has just added Accept-Language and User-Agent. Clearing them makes the
  // archived set the whole set, so a header removed before archiving does not come back.
  client->defaultHeaders_.clear();
  pf::Value headers = archive.get("defaultHeaders");
  if (headers.isDictionary())
    for (const auto& [name, value] : *headers.dictionaryRef())
      if (value.isString()) client->defaultHeaders_.emplace_back(name, value.string());
  return client;
}

std::shared_ptr<SGDHTTPClient> SGDHTTPClient::copy() const {
  auto client = clientWithBaseURL(baseURL_);
  client->stringEncoding_ = stringEncoding_;
  client->parameterEncoding_ = parameterEncoding_;
  client->classNames_ = classNames_;
  // Replaces the constructor's headers as a whole, so one that was removed from this client stays
  // absent in the copy.
  client->defaultHeaders_ = defaultHeaders_;
  return client;
}

}  // namespace vsec
