// HMMutableURLRequest — a URL request of the security SDK, made by one
// factory that puts the parameters either into the URL's query (GET, HEAD
// and DELETE, compared exactly) or into a form-encoded UTF-8 body, with a
// 20-second time-out.
//
// isIgnoreHttpsAuth starts NO: the server's certificate is then checked as
// usual (chain and host name). Only a caller that sets it itself asks the
// sending model to accept any certificate for this request.
//
// A value type; use one request from one thread at a time.
#pragma once

#include <string>

#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

namespace vsec {

class HMMutableURLRequest : public pf::net::URLRequest {
 public:
  static constexpr Seconds kTimeout{20.0};

  HMMutableURLRequest() = default;
  explicit HMMutableURLRequest(pf::net::URLRequest request) : pf::net::URLRequest(std::move(request)) {}

  // A request for `method` on `url` carrying `parameters` (a dictionary, or
  // nil for none). An empty dictionary still gives a "?" on the URL or an
  // empty form body with its Content-Type. The URL text is not checked: one
  // that does not parse leaves the request without a URL.
  static HMMutableURLRequest requestWithMethod(const std::string& method, const std::string& url,
                                               const pf::Value& parameters);

  bool isIgnoreHttpsAuth() const { return ignoreHttpsAuth_; }
  void setIsIgnoreHttpsAuth(bool ignore) { ignoreHttpsAuth_ = ignore; }

 private:
  bool ignoreHttpsAuth_ = false;
};

}  // namespace vsec
