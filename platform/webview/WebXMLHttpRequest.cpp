// `XMLHttpRequest` for pages: asynchronous only, over pf_net on the web
// thread's loop. The request's own state is plain native data shared by its
// functions; the script object is kept alive by the page while the request
// is in flight (never by its own functions, which would make a cycle).
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/WebThread.h"
#include "platform/webview/WebPage.h"

namespace pf::webview_internal {

namespace {

using Args = std::vector<JSValue>;

struct XhrState {
  std::string method = "GET";
  std::optional<URL> url;
  net::HeaderFields headers;
  std::optional<net::URLResponse> response;
  std::shared_ptr<net::URLConnection> connection;
  std::uint64_t tracked = 0;
  bool sent = false;
};

void setState(JSContext& c, const JSValue& self, int readyState) {
  self.setProperty("readyState", c.makeNumber(readyState));
  if (JSValue handler = self.property("onreadystatechange"); handler.isFunction()) handler.call({}, self);
}

struct XhrDelegate : net::URLConnectionDelegate {
  std::weak_ptr<Page> page;
  std::weak_ptr<XhrState> state;  // the state holds the connection, which holds this
  std::string body;

  void didReceiveResponse(net::URLConnection&, const net::URLResponse& response) override {
    if (auto s = state.lock()) s->response = response;
  }
  void didReceiveData(net::URLConnection&, std::string_view data) override { body.append(data); }
  void didFinishLoading(net::URLConnection&) override { done(true); }
  void didFailWithError(net::URLConnection&, const ErrorPtr& error) override {
    pf::logf("XMLHttpRequest failed: %s", error ? error->description().c_str() : "");
    done(false);
  }

  void done(bool ok) {
    auto p = page.lock();
    auto state = this->state.lock();
    if (!p || !state || p->stopped()) return;
    JSValue self = p->tracked(state->tracked);
    p->untrack(state->tracked);
    state->connection.reset();
    if (self.isEmpty()) return;
    JSContext& c = p->context();
    const int status = ok && state->response ? state->response->statusCode() : 0;
    self.setProperty("status", c.makeNumber(status));
    self.setProperty("statusText", c.makeString(ok ? std::to_string(status) : ""));
    self.setProperty("responseText", c.makeString(ok ? body : ""));
    self.setProperty("response", c.makeString(ok ? body : ""));
    if (ok) setState(c, self, 2);
    if (ok) setState(c, self, 3);
    setState(c, self, 4);
    if (p->stopped()) return;
    JSValue handler = self.property(ok ? "onload" : "onerror");
    if (handler.isFunction()) handler.call({}, self);
    if (p->stopped()) return;
    if (JSValue end = self.property("onloadend"); end.isFunction()) end.call({}, self);
  }
};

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
      if (!s.url) {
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
                              if (a.size() >= 2) s.headers.add(a[0].toString(), a[1].toString());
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
      net::URLRequest request(*s.url);
      request.setHTTPMethod(s.method);
      for (const auto& [name, value] : s.headers.fields()) request.setValue(value, name);
      if (!a.empty() && !a[0].isUndefined() && !a[0].isNull() && s.method != "GET" && s.method != "HEAD") {
        request.setHTTPBody(a[0].toString());
        if (!request.valueForHTTPHeaderField("Content-Type")) {
          request.setValue("text/plain;charset=UTF-8", "Content-Type");
        }
      }
      auto delegate = std::make_shared<XhrDelegate>();
      delegate->page = weak;
      delegate->state = weakState;
      s.connection = net::URLConnection::create(request, delegate);
      s.tracked = p.track(s.connection, me);
      s.connection->scheduleInRunLoop(WebThread::shared().runLoop());
      s.connection->start();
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
                              auto v = s.response->valueForHTTPHeaderField(a[0].toString());
                              return v ? cx.makeString(*v) : cx.nullValue();
                            }));
    return JSValue();
  });
  ctx.globalObject().setProperty("XMLHttpRequest", ctor);
}

}  // namespace pf::webview_internal
