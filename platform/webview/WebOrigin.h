// What a page may reach, as a browser decides it: the origin of a URL, the
// bundle's files that only bundle pages may read, and the cross-origin
// (CORS) checks of a page's XMLHttpRequest. Internal to the web view; pure
// functions, safe on any thread.
//
// The rules:
// - An http(s) URL's origin is its scheme, host (case-insensitive) and port;
//   every other URL (file:, data:, ...) has an opaque origin, "null", that is
//   the same as no other, not even itself.
// - A file: URL may be read by a page's request, or run as its script, only
//   when the page is itself a file: page; requests for file: URLs moreover
//   only from a bundle page (a file inside the app bundle) and only for files
//   inside the bundle (the path resolved, "..", and links followed).
// - A request to another origin than the page's is a CORS request: it
//   carries `Origin`, goes without cookies, and the page sees its reply only
//   when the reply's Access-Control-Allow-Origin is "*" or the page's origin.
//   One that is not "simple" (a method other than GET, HEAD and POST, or a
//   header other than Accept, Accept-Language, Content-Language and a
//   Content-Type of a form or plain text) is preceded by a preflight OPTIONS
//   that must allow its method and header names.
// - The app's bundle pages reach the app server's origin (setAppServerURLSource)
//   as their own: it is no CORS request for them (no preflight, no `Origin`,
//   cookies sent and taken), as the phone's web view let them.
// - Redirects: a request that needs a preflight never follows a redirect to
//   another origin than the one it was at (nothing is sent there); a simple
//   one follows, as a CORS request from then on, and the page sees the end
//   reply only with that server's Access-Control-Allow-Origin.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"
#include "platform/net/URLRequest.h"
#include "platform/net/URLResponse.h"

namespace pf::webview_internal {

struct Origin {
  // Opaque unless `scheme` is http or https.
  static Origin of(const URL& url);
  static Origin of(const std::string& url);

  // "http://host[:port]" (the port only when not the scheme's default), or
  // "null" for an opaque origin: the value of an `Origin` header.
  std::string serialization() const;
  // Opaque origins equal nothing.
  bool sameAs(const Origin& other) const;

  bool opaque = true;
  std::string scheme;
  std::string host;  // lower case, IPv6 without brackets
  int port = -1;
};

// Where the app's bundle pages find the app server (WebView::setAppServerURLSource).
void setAppServerURLSource(std::function<std::string()> source);
// The app server's origin as the source gives it now; none when there is no
// source or its URL is not http(s) with a host.
std::optional<Origin> appServerOrigin();

// The resolved path of the file a file: URL names when it exists and lies
// inside the app bundle (its root or below); empty otherwise.
std::optional<std::string> bundleFile(const URL& url);

// Header names a page's script may not set (the browser sets or withholds
// them): Cookie, Host, Origin, Content-Length, Proxy-*, Sec-*, ...
bool isForbiddenRequestHeader(const std::string& name);
bool isSimpleMethod(const std::string& method);
// The lower-cased, sorted names of the fields that make a request need a
// preflight (those outside the CORS safelist).
std::vector<std::string> unsafeHeaderNames(const net::HeaderFields& headers);

// Whether the reply lets `origin` (a serialization) read it.
bool corsAllows(const net::URLResponse& response, const std::string& origin);
// Whether a preflight's reply allows the request: a 2xx status, the origin,
// the method (unless simple) and every unsafe header name.
bool preflightAllows(const net::URLResponse& response, const std::string& origin, const std::string& method,
                     const std::vector<std::string>& unsafeNames);
// Whether a cross-origin reply's header `name` may be read by the page
// (the safelisted ones and those Access-Control-Expose-Headers names).
bool isExposedResponseHeader(const net::URLResponse& response, const std::string& name);

}  // namespace pf::webview_internal
