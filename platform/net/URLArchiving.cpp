/*
 * Turns requests, responses and errors into pf::Value trees and back. Each archive function and
 * its counterpart agree on the string keys and value types of a dictionary, so a change on one
 * side needs the same change on the other. When reading, a request falls back to its defaults
 * field by field, while a response needs a usable URL to come back at all.
 */
#include "platform/net/URLArchiving.h"

#include <cmath>
#include <string>

namespace pf::net {

namespace {

// Headers become a list of [name, value] pairs and not a dictionary, so their order is kept and a
// repeated name would not overwrite an earlier one.
pf::Value archiveHeaders(const HeaderFields& headers) {
  pf::Value list = pf::Value::array();
  for (const auto& [name, value] : headers.fields()) list.push(pf::Value::array({name, value}));
  return list;
}

HeaderFields unarchiveHeaders(const pf::Value& list) {
  HeaderFields headers;
  for (std::size_t i = 0; i < list.count(); ++i) {
    pf::Value pair = list.at(i);
    // An entry that is not a pair of strings is skipped, and the remaining ones are still read.
    if (pair.count() == 2 && pair.at(0).isString() && pair.at(1).isString()) {
      headers.add(pair.at(0).string(), pair.at(1).string());
    }
  }
  return headers;
}

}  // namespace

pf::Value archiveRequest(const URLRequest& r) {
  pf::Value v = pf::Value::dictionary();
  if (r.url()) v.set("URL", r.url()->string());
  v.set("method", r.httpMethod());
  v.set("headers", archiveHeaders(r.headers()));
  // Written only when there is a body, so an empty body and no body remain different after
  // reading.
  if (r.httpBody()) v.set("body", pf::Data(r.httpBody()->begin(), r.httpBody()->end()));
  v.set("cachePolicy", static_cast<std::int64_t>(r.cachePolicy()));
  v.set("timeoutInterval", r.timeoutInterval().count());
  return v;
}

URLRequest unarchiveRequest(const pf::Value& v) {
  URLRequest r;
  if (v.get("URL").isString()) r.setURL(pf::URL::parse(v.get("URL").string()));
  if (v.get("method").isString()) r.setHTTPMethod(v.get("method").string());
  r.headers() = unarchiveHeaders(v.get("headers"));
  if (v.get("body").isData()) {
    const pf::Data& d = v.get("body").data();
    r.setHTTPBody(std::string(d.begin(), d.end()));
  }
  const std::int64_t policy = v.get("cachePolicy").integerValue();
  // The range is checked before the cast: a stored 5 or -1 leaves the policy a new request starts
  // with.
  if (policy >= 0 && policy <= 4) r.setCachePolicy(static_cast<CachePolicy>(policy));
  const double timeout = v.get("timeoutInterval").doubleValue();
  // NaN, infinity, zero and negative values leave the default timeout in place.
  if (std::isfinite(timeout) && timeout > 0) r.setTimeoutInterval(URLRequest::Seconds(timeout));
  return r;
}

pf::Value archiveResponse(const std::optional<URLResponse>& response) {
  if (!response) return pf::Value();
  const URLResponse& r = *response;
  pf::Value v = pf::Value::dictionary();
  v.set("URL", r.url().string());
  v.set("isHTTP", r.isHTTP());
  v.set("statusCode", static_cast<std::int64_t>(r.statusCode()));
  v.set("headers", archiveHeaders(r.allHeaderFields()));
  v.set("MIMEType", r.mimeType() ? pf::Value(*r.mimeType()) : pf::Value());
  v.set("expectedContentLength", r.expectedContentLength());
  v.set("textEncodingName", r.textEncodingName() ? pf::Value(*r.textEncodingName()) : pf::Value());
  return v;
}

std::optional<URLResponse> unarchiveResponse(const pf::Value& v) {
  if (!v.isDictionary() || !v.get("URL").isString()) return std::nullopt;
  std::optional<pf::URL> url = pf::URL::parse(v.get("URL").string());
  if (!url) return std::nullopt;
  // An HTTP response is rebuilt from its URL, status code and headers alone; the stored MIME type,
  // length and encoding are read only for plain responses.
  if (v.get("isHTTP").boolValue()) {
    return URLResponse::http(*url, static_cast<int>(v.get("statusCode").integerValue()),
                             unarchiveHeaders(v.get("headers")));
  }
  std::optional<std::string> encoding;
  if (v.get("textEncodingName").isString()) encoding = v.get("textEncodingName").string();
  return URLResponse::plain(*url, v.get("MIMEType").isString() ? v.get("MIMEType").string() : "",
                            v.get("expectedContentLength").integerValue(), encoding);
}

pf::Value archiveError(const pf::ErrorPtr& error) {
  if (!error) return pf::Value();
  return pf::Value::dictionary(
      {{"domain", error->domain()}, {"code", error->code()}, {"userInfo", error->userInfo()}});
}

pf::ErrorPtr unarchiveError(const pf::Value& v) {
  if (!v.isDictionary()) return nullptr;
  // A userInfo that is not a dictionary is replaced by a default Value, so the error keeps its
  // domain and code.
  pf::Value info = v.get("userInfo");
  return pf::Error::make(v.get("domain").stringValue(), v.get("code").integerValue(),
                         info.isDictionary() ? info : pf::Value());
}

}  // namespace pf::net
