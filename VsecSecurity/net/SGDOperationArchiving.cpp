// Archiving and copying of the connection operations: an operation as a
// Value (for pf::KeyedArchiver) and back, and copies of configured ones.
#include <cmath>

#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "VsecSecurity/net/SGDJSONRequestOperation.h"
#include "VsecSecurity/net/SGDURLConnectionOperation.h"
#include "VsecSecurity/net/SGDXMLRequestOperation.h"
#include "VsecSecurity/net/VSECImageRequestOperation.h"
#include "VsecSecurity/net/VSECPropertyListRequestOperation.h"
#include "VsecSecurity/net/internal/VSECOperationClasses.h"

namespace vsec {
namespace {

pf::Value headersValue(const pf::net::HeaderFields& headers) {
  pf::Value list = pf::Value::array();
  for (const auto& [name, value] : headers.fields()) list.push(pf::Value::array({name, value}));
  return list;
}

pf::net::HeaderFields headersFrom(const pf::Value& list) {
  pf::net::HeaderFields headers;
  for (std::size_t i = 0; i < list.count(); ++i) {
    pf::Value pair = list.at(i);
    if (pair.count() == 2 && pair.at(0).isString() && pair.at(1).isString()) {
      headers.add(pair.at(0).string(), pair.at(1).string());
    }
  }
  return headers;
}

pf::Value requestValue(const pf::net::URLRequest& r) {
  pf::Value v = pf::Value::dictionary();
  if (r.url()) v.set("URL", r.url()->string());
  v.set("method", r.httpMethod());
  v.set("headers", headersValue(r.headers()));
  if (r.httpBody()) v.set("body", pf::Data(r.httpBody()->begin(), r.httpBody()->end()));
  v.set("cachePolicy", static_cast<std::int64_t>(r.cachePolicy()));
  v.set("timeoutInterval", r.timeoutInterval().count());
  return v;
}

pf::net::URLRequest requestFrom(const pf::Value& v) {
  pf::net::URLRequest r;
  if (v.get("URL").isString()) r.setURL(pf::URL::parse(v.get("URL").string()));
  if (v.get("method").isString()) r.setHTTPMethod(v.get("method").string());
  r.headers() = headersFrom(v.get("headers"));
  if (v.get("body").isData()) {
    const pf::Data& d = v.get("body").data();
    r.setHTTPBody(std::string(d.begin(), d.end()));
  }
  std::int64_t policy = v.get("cachePolicy").integerValue();
  if (policy >= 0 && policy <= 4) r.setCachePolicy(static_cast<pf::net::CachePolicy>(policy));
  double timeout = v.get("timeoutInterval").doubleValue();
  if (std::isfinite(timeout) && timeout > 0) r.setTimeoutInterval(pf::net::URLRequest::Seconds(timeout));
  return r;
}

pf::Value responseValue(const pf::net::URLResponse& r) {
  pf::Value v = pf::Value::dictionary();
  v.set("URL", r.url().string());
  v.set("isHTTP", r.isHTTP());
  v.set("statusCode", static_cast<std::int64_t>(r.statusCode()));
  v.set("headers", headersValue(r.allHeaderFields()));
  v.set("MIMEType", r.mimeType() ? pf::Value(*r.mimeType()) : pf::Value());
  v.set("expectedContentLength", r.expectedContentLength());
  v.set("textEncodingName", r.textEncodingName() ? pf::Value(*r.textEncodingName()) : pf::Value());
  return v;
}

std::optional<pf::net::URLResponse> responseFrom(const pf::Value& v) {
  if (!v.isDictionary() || !v.get("URL").isString()) return std::nullopt;
  std::optional<pf::URL> url = pf::URL::parse(v.get("URL").string());
  if (!url) return std::nullopt;
  if (v.get("isHTTP").boolValue()) {
    return pf::net::URLResponse::http(*url, static_cast<int>(v.get("statusCode").integerValue()),
                                      headersFrom(v.get("headers")));
  }
  std::optional<std::string> encoding;
  if (v.get("textEncodingName").isString()) encoding = v.get("textEncodingName").string();
  return pf::net::URLResponse::plain(*url, v.get("MIMEType").isString() ? v.get("MIMEType").string() : "",
                                     v.get("expectedContentLength").integerValue(), encoding);
}

}  // namespace

namespace internal {
void touchBuiltinOperationClasses() {
  SGDHTTPRequestOperation::operationClass();
  SGDJSONRequestOperation::operationClass();
  SGDXMLRequestOperation::operationClass();
  VSECPropertyListRequestOperation::operationClass();
  VSECImageRequestOperation::operationClass();
}
}  // namespace internal

std::shared_ptr<SGDURLConnectionOperation> SGDURLConnectionOperation::makeSibling(pf::net::URLRequest request) const {
  return SGDURLConnectionOperation::create(std::move(request));
}

pf::Value SGDURLConnectionOperation::encode() {
  pause();
  SGDOperationState s = state();
  if (s == SGDOperationState::Paused || s == SGDOperationState::Executing) s = SGDOperationState::Ready;
  pf::Value v = pf::Value::dictionary();
  v.set("class", className());
  v.set("request", requestValue(request()));
  v.set("state", static_cast<std::int64_t>(s));
  v.set("isCancelled", isCancelled());
  std::optional<pf::net::URLResponse> resp = response();
  v.set("response", resp ? responseValue(*resp) : pf::Value());
  pf::ErrorPtr err = error();
  v.set("error", err ? pf::Value::dictionary({{"domain", err->domain()},
                                              {"code", err->code()},
                                              {"userInfo", err->userInfo()}})
                     : pf::Value());
  std::optional<std::string> data = responseData();
  v.set("responseData", data ? pf::Value(pf::Data(data->begin(), data->end())) : pf::Value());
  v.set("totalBytesRead", totalBytesRead());
  v.set("allowsInvalidSSLCertificate", allowsInvalidSSLCertificate());
  return v;
}

std::shared_ptr<SGDURLConnectionOperation> SGDURLConnectionOperation::decode(const pf::Value& archive) {
  if (!archive.isDictionary() || !archive.get("request").isDictionary()) return nullptr;
  internal::touchBuiltinOperationClasses();
  std::string name = archive.get("class").isString() ? archive.get("class").string() : std::string();
  auto op = internal::makeOperationOfClass(name, requestFrom(archive.get("request")));
  // The state goes through the transition rule: a finished archive of an
  // operation that was not cancelled stays ready.
  std::int64_t state = archive.get("state").integerValue();
  if (state == -1 || (state >= 1 && state <= 3)) op->setState(static_cast<SGDOperationState>(state));
  op->cancelled_ = archive.get("isCancelled").boolValue();
  pf::Value errorValue = archive.get("error");
  pf::Value data = archive.get("responseData");
  {
    pf::MutexLock d(op->dataMutex_);
    op->response_ = responseFrom(archive.get("response"));
    if (errorValue.isDictionary()) {
      op->error_ = pf::Error::make(errorValue.get("domain").stringValue(), errorValue.get("code").integerValue(),
                                   errorValue.get("userInfo"));
    }
    if (data.isData()) op->responseData_ = std::string(data.data().begin(), data.data().end());
  }
  op->totalBytesRead_ = archive.get("totalBytesRead").integerValue();
  op->setAllowsInvalidSSLCertificate(archive.get("allowsInvalidSSLCertificate").boolValue());
  return op;
}

std::shared_ptr<SGDURLConnectionOperation> SGDURLConnectionOperation::copy() const {
  auto op = makeSibling(request());
  {
    pf::MutexLock mine(dataMutex_);
    pf::MutexLock theirs(op->dataMutex_);
    op->uploadProgress_ = uploadProgress_;
    op->downloadProgress_ = downloadProgress_;
    op->authenticationChallenge_ = authenticationChallenge_;
    op->cacheResponse_ = cacheResponse_;
    op->redirectResponse_ = redirectResponse_;
  }
  op->setAllowsInvalidSSLCertificate(allowsInvalidSSLCertificate());
  return op;
}

}  // namespace vsec
