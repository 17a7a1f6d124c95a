/*
 * Builds a request in which the HTTP method decides where the encoded parameters go. The URL is
 * parsed first, the parameters are added next, and the time-out is set on either path.
 */
#include "VsecSecurity/net/HMMutableURLRequest.h"

#include "VsecSecurity/net/HMQueryStringPair.h"
#include "platform/foundation/URL.h"

namespace vsec {

HMMutableURLRequest HMMutableURLRequest::requestWithMethod(const std::string& method, const std::string& url,
                                                           const pf::Value& parameters) {
  HMMutableURLRequest request(pf::net::URLRequest::withString(url));
  request.setHTTPMethod(method);
  if (!parameters.isNil()) {
    const std::string query = HMQueryStringFromParametersWithEncoding(parameters, kHMUTF8StringEncoding);
    if (method == "GET" || method == "HEAD" || method == "DELETE") {
      // Without a parsed URL there is nothing to append to, so the query is dropped.
      if (request.url()) {
        // The separator follows the text as passed in, not the parsed URL.
        const char* separator = url.find('?') == std::string::npos ? "?" : "&";
        // The joined text is parsed afresh: "list?a=1" with the query "b=2" becomes
        // "list?a=1&b=2".
        request.setURL(pf::URL::parse(request.url()->string() + separator + query));
      }
    } else {
      request.setValue("application/x-www-form-urlencoded; charset=utf-8", "Content-Type");
      request.setHTTPBody(query);
    }
  }
  request.setTimeoutInterval(kTimeout);
  return request;
}

}  // namespace vsec
