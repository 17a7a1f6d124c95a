/*
 * Builds response objects for HTTP replies and for files, and gives the reason phrases for status
 * codes. For HTTP, the header fields are parsed once, when the response is made, so the getters
 * just return stored values; a header that is missing or malformed leaves the matching value
 * unset, or -1 for the length. The fields are then moved into a shared constant object, so copying
 * a response does not copy them.
 */
#include "platform/net/URLResponse.h"

#include <cctype>

#include "platform/foundation/Text.h"

namespace pf::net {
namespace {

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast
  // to unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "text/html; charset=UTF-8" -> ("text/html", "utf-8").
void parseContentType(const std::string& value, std::optional<std::string>& mime,
                      std::optional<std::string>& charset) {
  // Without a semicolon, semi is npos: the substr below takes the whole value and the loop does
  // not run.
  std::size_t semi = value.find(';');
  std::string type = lower(pf::text::trim(value.substr(0, semi)));
  if (!type.empty()) mime = type;
  while (semi != std::string::npos) {
    std::size_t next = value.find(';', semi + 1);
    // For "text/html; charset=UTF-8", semi is 9 and next is npos, so param becomes "charset=UTF-8"
    // and eq is 7.
    std::string param = pf::text::trim(value.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1));
    std::size_t eq = param.find('=');
    if (eq != std::string::npos && lower(pf::text::trim(param.substr(0, eq))) == "charset") {
      std::string v = pf::text::trim(param.substr(eq + 1));
      // A lone quote character is both front and back; the size test keeps it from counting as a
      // pair.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      // The last non-empty charset wins; an empty one leaves an earlier value in place.
      if (!v.empty()) charset = lower(v);
    }
    semi = next;
  }
}

}  // namespace

URLResponse URLResponse::http(URL url, int statusCode, HeaderFields headers, bool bodyDecoded) {
  URLResponse r(std::move(url));
  r.isHTTP_ = true;
  r.status_ = statusCode;
  if (auto ct = headers.get("Content-Type")) parseContentType(*ct, r.mimeType_, r.encoding_);
  if (auto cl = bodyDecoded ? std::nullopt : headers.get("Content-Length")) {
    std::string v = pf::text::trim(*cl);
    // At most 18 digits pass, which fit in 64 bits, so stoll cannot throw. A sign, a blank inside
    // or a longer number leaves the length at -1.
    bool digits = !v.empty() && v.size() < 19;
    for (char c : v) digits = digits && std::isdigit(static_cast<unsigned char>(c));
    if (digits) r.expected_ = std::stoll(v);
  }
  // Moved last, because the lookups above still read headers.
  r.headers_ = std::make_shared<const HeaderFields>(std::move(headers));
  return r;
}

const HeaderFields& URLResponse::allHeaderFields() const {
  // Allocated once and not freed, so the returned reference stays valid even while statics are
  // being destroyed at exit.
  static const HeaderFields* const none = new HeaderFields();
  return headers_ ? *headers_ : *none;
}

URLResponse URLResponse::plain(URL url, std::string mimeType, std::int64_t expectedLength,
                               std::optional<std::string> textEncodingName) {
  URLResponse r(std::move(url));
  r.mimeType_ = std::move(mimeType);
  r.expected_ = expectedLength;
  r.encoding_ = std::move(textEncodingName);
  return r;
}

std::string URLResponse::suggestedFilename() const {
  std::string last = url_.lastPathComponent();
  // A URL that ends at the root has "/" as its last component, which is no file name.
  return last == "/" ? "" : last;
}

std::string localizedStringForStatusCode(int code) {
  switch (code) {
    case 100: return "continue";
    case 101: return "switching protocols";
    case 200: return "no error";
    case 201: return "created";
    case 202: return "accepted";
    case 203: return "non-authoritative information";
    case 204: return "no content";
    case 205: return "reset content";
    case 206: return "partial content";
    case 300: return "multiple choices";
    case 301: return "moved permanently";
    case 302: return "found";
    case 303: return "see other";
    case 304: return "not modified";
    case 305: return "needs proxy";
    case 307: return "temporarily redirected";
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 402: return "payment required";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 406: return "unacceptable";
    case 407: return "proxy authentication required";
    case 408: return "request timed out";
    case 409: return "conflict";
    case 410: return "no longer exists";
    case 411: return "length required";
    case 412: return "precondition failed";
    case 413: return "request too large";
    case 414: return "requested URL too long";
    case 415: return "unsupported media type";
    case 416: return "requested range not satisfiable";
    case 417: return "expectation failed";
    case 500: return "internal server error";
    case 501: return "unimplemented";
    case 502: return "bad gateway";
    case 503: return "service unavailable";
    case 504: return "gateway timed out";
    case 505: return "unsupported version";
    default: break;
  }
  // Codes without a phrase of their own get that of their class: 299 gives "success", 306
  // "redirected", 600 "unknown".
  if (code >= 100 && code < 200) return "informational";
  if (code >= 200 && code < 300) return "success";
  if (code >= 300 && code < 400) return "redirected";
  if (code >= 400 && code < 500) return "client error";
  if (code >= 500 && code < 600) return "server error";
  return "unknown";
}

}  // namespace pf::net
