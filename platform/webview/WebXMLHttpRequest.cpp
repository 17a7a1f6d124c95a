// `XMLHttpRequest` for pages: asynchronous only, over pf_net on the web
// thread's loop, under the page's same-origin and CORS rules (WebOrigin.h).
// The request's own state is plain native data shared by its functions; the
// script object is kept alive by the page while the request is in flight
// (never by its own functions, which would make a cycle).
//
// A request the rules refuse ends as a network error: status 0, no reply
// text, `onerror` — from a later turn of the loop, as any failure does.
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/WebThread.h"
#include "platform/webview/WebOrigin.h"
#include "platform/webview/WebPage.h"

namespace pf::webview_internal {

namespace {

using Args = std::vector<JSValue>;

// Redirects a request follows at most, as browsers count them.
constexpr int kMaxRedirects = 20;

struct XhrState {
  // Set by open() and setRequestHeader().
  std::string method = "GET";
  std::optional<URL> url;
  net::HeaderFields headers;
  bool sent = false;
  // The load in progress (send() on).
  std::optional<net::URLResponse> response;
  std::shared_ptr<net::URLConnection> connection;
  std::uint64_t tracked = 0;
  Origin pageOrigin;
  // For a bundle page: the app server's origin, which it reaches as its own.
  std::optional<Origin> appServer;
  net::URLRequest request;      // the request itself (sent after its preflight)
  bool cors = false;            // the page sees the reply only as CORS allows
  bool needsPreflight = false;  // not a simple request
  std::vector<std::string> unsafeNames;  // the page's fields a preflight must allow
  std::string origin;           // the `Origin` sent while cors
  int redirects = 0;
};

// Whether the page reaches `origin` as its own (no CORS request).
bool reachesAsOwn(const XhrState& s, const Origin& origin) {
  return origin.sameAs(s.pageOrigin) || (s.appServer && origin.sameAs(*s.appServer));
}

void setState(JSContext& c, const JSValue& self, int readyState) {
  self.setProperty("readyState", c.makeNumber(readyState));
  if (JSValue handler = self.property("onreadystatechange"); handler.isFunction()) handler.call({}, self);
}

// Ends the request `id` (unless it was aborted or replaced meanwhile): the
// reply for the page when `ok`, else a network error.
void complete(Page& p, XhrState& state, std::uint64_t id, bool ok, const std::string& body) {
  if (p.stopped()) return;
  JSValue self = p.tracked(id);
  p.untrack(id);
  if (state.tracked == id) state.connection.reset();
  if (self.isEmpty()) return;
  if (!ok) state.response.reset();
  JSContext& c = p.context();
  const int status = ok && state.response ? state.response->statusCode() : 0;
  self.setProperty("status", c.makeNumber(status));
  self.setProperty("statusText", c.makeString(ok ? std::to_string(status) : ""));
  self.setProperty("responseText", c.makeString(ok ? body : ""));
  self.setProperty("response", c.makeString(ok ? body : ""));
  if (ok) setState(c, self, 2);
  if (ok) setState(c, self, 3);
  setState(c, self, 4);
  if (p.stopped()) return;
  JSValue handler = self.property(ok ? "onload" : "onerror");
  if (handler.isFunction()) handler.call({}, self);
  if (p.stopped()) return;
  if (JSValue end = self.property("onloadend"); end.isFunction()) end.call({}, self);
}

// A network error from the next turn of the web thread's loop.
void failLater(const std::weak_ptr<Page>& weak, const std::weak_ptr<XhrState>& weakState, std::uint64_t id,
               const std::string& why) {
  pf::logf("XMLHttpRequest refused: %s", why.c_str());
  WebThread::shared().runLoop().perform([weak, weakState, id] {
    auto p = weak.lock();
    auto s = weakState.lock();
    if (p && s) complete(*p, *s, id, false, {});
  });
}

// The request to send for a redirect, or empty to end with a network error.
std::optional<net::URLRequest> redirected(XhrState& s, const net::URLRequest& current, const net::URLRequest& proposed,
                                          const net::URLResponse& redirect) {
  if (++s.redirects > kMaxRedirects || !current.url() || !proposed.url()) return std::nullopt;
  const Origin from = Origin::of(*current.url());
  const Origin to = Origin::of(*proposed.url());
  // The redirect itself is a reply the page reads.
  if (s.cors && !corsAllows(redirect, s.origin)) return std::nullopt;
  // What was allowed for one server (a session token, a JSON body) never
  // goes to another.
  if (s.needsPreflight && !from.sameAs(to)) return std::nullopt;
  if (!s.cors && !reachesAsOwn(s, to)) {
    s.cors = true;
    s.origin = s.pageOrigin.serialization();
  } else if (s.cors && !from.sameAs(to) && !from.sameAs(s.pageOrigin)) {
    s.origin = "null";  // sent on by a third party: no origin vouches for it
  }
  net::URLRequest next = proposed;
  if (s.cors) {
    next.setHTTPShouldHandleCookies(false);
    next.setValue(s.origin, "Origin");
  }
  return next;
}

struct XhrDelegate : net::URLConnectionDelegate {
  std::weak_ptr<Page> page;
  std::weak_ptr<XhrState> state;  // the state holds the connection, which holds this
  std::uint64_t id = 0;
  std::string body;
  bool refused = false;

  std::optional<net::URLRequest> willSendRequest(net::URLConnection& connection, const net::URLRequest& proposed,
                                                 const net::URLResponse& redirect) override {
    auto s = state.lock();
    std::optional<net::URLRequest> next;
    if (s && !refused) next = redirected(*s, connection.currentRequest(), proposed, redirect);
    if (!next) {
      refused = true;
      pf::logf("XMLHttpRequest: redirect to %s refused", proposed.url() ? proposed.url()->string().c_str() : "");
    }
    return next;
  }
  void didReceiveResponse(net::URLConnection&, const net::URLResponse& response) override {
    auto s = state.lock();
    if (!s || refused) return;
    if (s->cors && !corsAllows(response, s->origin)) {
      refused = true;
      pf::logf("XMLHttpRequest: %s does not share its reply with %s", response.url().string().c_str(),
               s->origin.c_str());
      return;
    }
    s->response = response;
  }
  void didReceiveData(net::URLConnection&, std::string_view data) override {
    if (!refused) body.append(data);
  }
  void didFinishLoading(net::URLConnection&) override { done(!refused); }
  void didFailWithError(net::URLConnection&, const ErrorPtr& error) override {
    pf::logf("XMLHttpRequest failed: %s", error ? error->description().c_str() : "");
    done(false);
  }
  void done(bool ok) {
    auto p = page.lock();
    auto s = state.lock();
    if (p && s) complete(*p, *s, id, ok, body);
  }
};

// Sends the request itself (after its preflight, when it needed one).
void sendRequest(Page& p, XhrState& s, const std::weak_ptr<Page>& weak, const std::weak_ptr<XhrState>& weakState,
                 std::uint64_t id) {
  auto delegate = std::make_shared<XhrDelegate>();
  delegate->page = weak;
  delegate->state = weakState;
  delegate->id = id;
  s.connection = net::URLConnection::create(s.request, delegate);
  p.setTrackedConnection(id, s.connection);
  s.connection->scheduleInRunLoop(WebThread::shared().runLoop());
  s.connection->start();
}

// Asks the other origin whether the request may be sent; goes on with it
// only when the answer allows its method and header names.
struct PreflightDelegate : net::URLConnectionDelegate {
  std::weak_ptr<Page> page;
  std::weak_ptr<XhrState> state;
  std::uint64_t id = 0;
  std::optional<net::URLResponse> response;
  bool redirected = false;

  std::optional<net::URLRequest> willSendRequest(net::URLConnection&, const net::URLRequest&,
                                                 const net::URLResponse&) override {
    redirected = true;  // a preflight is answered where it was asked
    return std::nullopt;
  }
  void didReceiveResponse(net::URLConnection&, const net::URLResponse& r) override {
    if (!redirected) response = r;
  }
  void didFinishLoading(net::URLConnection&) override {
    auto p = page.lock();
    auto s = state.lock();
    if (!p || !s || p->stopped() || p->tracked(id).isEmpty()) return;
    if (redirected || !response ||
        !preflightAllows(*response, s->origin, s->method, s->unsafeNames)) {
      pf::logf("XMLHttpRequest: %s did not allow the request", s->request.url()->string().c_str());
      return complete(*p, *s, id, false, {});
    }
    sendRequest(*p, *s, page, state, id);
  }
  void didFailWithError(net::URLConnection&, const ErrorPtr& error) override {
    pf::logf("XMLHttpRequest preflight failed: %s", error ? error->description().c_str() : "");
    auto p = page.lock();
    auto s = state.lock();
    if (p && s) complete(*p, *s, id, false, {});
  }
};

void send(Page& p, XhrState& s, const JSValue& me, const Args& a, const std::weak_ptr<Page>& weak,
          const std::weak_ptr<XhrState>& weakState) {
  s.response.reset();
  s.redirects = 0;
  s.cors = false;
  s.origin.clear();
  s.pageOrigin = Origin::of(p.url());
  const auto pageURL = URL::parse(p.url());
  const bool bundlePage = pageURL && bundleFile(*pageURL);
  s.appServer = bundlePage ? appServerOrigin() : std::nullopt;
  const URL& target = *s.url;
  net::URLRequest request(target);
  request.setHTTPMethod(s.method);
  for (const auto& [name, value] : s.headers.fields()) request.setValue(value, name);
  if (!a.empty() && !a[0].isUndefined() && !a[0].isNull() && s.method != "GET" && s.method != "HEAD") {
    request.setHTTPBody(a[0].toString());
    if (!request.valueForHTTPHeaderField("Content-Type")) {
      request.setValue("text/plain;charset=UTF-8", "Content-Type");
    }
  }
  s.unsafeNames = unsafeHeaderNames(request.headers());
  s.needsPreflight = !isSimpleMethod(s.method) || !s.unsafeNames.empty();
  s.tracked = p.track(nullptr, me);
  const std::uint64_t id = s.tracked;

  const std::string scheme = target.scheme();
  if (scheme == "file") {
    // Only the app's own pages read files, and only the app's own files.
    auto file = bundleFile(target);
    if (!bundlePage || !file) return failLater(weak, weakState, id, target.string() + " from " + p.url());
    request.setURL(URL::fileURL(*file));
    s.request = std::move(request);
    return sendRequest(p, s, weak, weakState, id);
  }
  if (scheme != "http" && scheme != "https") return failLater(weak, weakState, id, target.string());
  if (!reachesAsOwn(s, Origin::of(target))) {
    s.cors = true;
    s.origin = s.pageOrigin.serialization();
    request.setValue(s.origin, "Origin");
    request.setHTTPShouldHandleCookies(false);
  }
  s.request = std::move(request);
  if (!s.cors || !s.needsPreflight) return sendRequest(p, s, weak, weakState, id);

  net::URLRequest preflight(target, net::CachePolicy::ReloadIgnoringLocalCacheData, s.request.timeoutInterval());
  preflight.setHTTPMethod("OPTIONS");
  preflight.setHTTPShouldHandleCookies(false);
  preflight.setValue(s.origin, "Origin");
  preflight.setValue(s.method, "Access-Control-Request-Method");
  std::string names;
  for (const auto& n : s.unsafeNames) names += (names.empty() ? "" : ",") + n;
  if (!names.empty()) preflight.setValue(names, "Access-Control-Request-Headers");
  auto delegate = std::make_shared<PreflightDelegate>();
  delegate->page = weak;
  delegate->state = weakState;
  delegate->id = id;
  s.connection = net::URLConnection::create(preflight, delegate);
  p.setTrackedConnection(id, s.connection);
  s.connection->scheduleInRunLoop(WebThread::shared().runLoop());
  s.connection->start();
}

template <typename F>
JSValue method(JSContext& ctx, const std::weak_ptr<Page>& weak, const std::shared_ptr<XhrState>& state,
               const char* fname, F f) {
  return ctx.makeFunction(fname, [weak, state, f](JSContext& c, const JSValue& self, const Args& args) -> JSValue {
    auto page = weak.lock();
    if (!page || page->stopped()) return c.undefinedValue();
    return f(*page, *state, c, self, args);
  });
}

}  // namespace

void installXMLHttpRequest(Page& page, const std::weak_ptr<Page>& weak) {
  JSContext& ctx = page.context();
  JSValue ctor = ctx.makeConstructor("XMLHttpRequest", [weak](JSContext& c, const JSValue& self, const Args&) {
    auto state = std::make_shared<XhrState>();
    self.setProperty("readyState", c.makeNumber(0));
    self.setProperty("status", c.makeNumber(0));
    self.setProperty("responseText", c.makeString(""));
    self.setProperty("open", method(c, weak, state, "open", [](Page& p, XhrState& s, JSContext& cx, const JSValue& me,
                                                                const Args& a) {
      if (a.size() < 2) {
        cx.throwException(cx.makeError("open needs a method and a URL", "TypeError"));
        return JSValue();
      }
      std::string m = a[0].toString();
      for (auto& ch : m) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      s.method = m;
      auto base = URL::parse(p.url());
      s.url = base ? URL::parse(a[1].toString(), *base) : URL::parse(a[1].toString());
      if (!s.url || !s.url->isAbsolute()) {
        s.url.reset();
        cx.throwException(cx.makeError("bad URL: " + a[1].toString(), "SyntaxError"));
        return JSValue();
      }
      s.headers = {};
      s.response.reset();
      s.sent = false;
      setState(cx, me, 1);
      return JSValue();
    }));
    self.setProperty("setRequestHeader",
                     method(c, weak, state, "setRequestHeader",
                            [](Page&, XhrState& s, JSContext&, const JSValue&, const Args& a) {
                              // The browser's own fields are not the page's to set.
                              if (a.size() >= 2 && !isForbiddenRequestHeader(a[0].toString())) {
                                s.headers.add(a[0].toString(), a[1].toString());
                              }
                              return JSValue();
                            }));
    std::weak_ptr<XhrState> weakState = state;
    self.setProperty("send", method(c, weak, state, "send", [weak, weakState](Page& p, XhrState& s, JSContext& cx,
                                                                                const JSValue& me, const Args& a) {
      if (!s.url || s.sent) {
        cx.throwException(cx.makeError("send before open", "InvalidStateError"));
        return JSValue();
      }
      s.sent = true;
      send(p, s, me, a, weak, weakState);
      return JSValue();
    }));
    self.setProperty("abort", method(c, weak, state, "abort", [](Page& p, XhrState& s, JSContext&, const JSValue&,
                                                                  const Args&) {
      if (s.connection) s.connection->cancel();
      s.connection.reset();
      p.untrack(s.tracked);
      return JSValue();
    }));
    self.setProperty("getResponseHeader",
                     method(c, weak, state, "getResponseHeader",
                            [](Page&, XhrState& s, JSContext& cx, const JSValue&, const Args& a) {
                              if (!s.response || a.empty()) return cx.nullValue();
                              const std::string name = a[0].toString();
                              if (s.cors && !isExposedResponseHeader(*s.response, name)) return cx.nullValue();
                              auto v = s.response->valueForHTTPHeaderField(name);
                              return v ? cx.makeString(*v) : cx.nullValue();
                            }));
    return JSValue();
  });
  ctx.globalObject().setProperty("XMLHttpRequest", ctor);
}

}  // namespace pf::webview_internal
