/*
 * Loads one page and runs it on the web thread: it fetches the main resource, parses it into a
 * document, runs the scripts in order, and fires the load events. Control goes from start()
 * through fetch() to fetched() and runScripts(); the latter returns whenever a script must be
 * fetched, and fetched() resumes it. Redirects, navigations, failures and the finished load are
 * posted to the main queue with the page's generation, and the web view acts on them there. Script
 * can end the page at many points, so stopped_ is tested again after script has run and before
 * more work starts.
 */
#include "platform/webview/WebPage.h"

#include <libxml/tree.h>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/WebThread.h"
#include "platform/net/URLError.h"
#include "platform/uikit/AlertView.h"
#include "platform/webview/WebLayout.h"

namespace pf::webview_internal {

namespace {

std::string joinArguments(const std::vector<JSValue>& args) {
  std::string out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i].toString();
  }
  return out;
}

// application/x-www-form-urlencoded: unreserved bytes stay, space is "+".
std::string formEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that c >> 4 stays within 0 to 15 as an index into hex. "a b&c"
  // becomes "a+b%26c", "&" being byte 0x26.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

// Collects one response; reports it to the page once complete.
struct Page::Fetch : net::URLConnectionDelegate {
  // Weak, so that a connection still running does not keep its page alive; once the page is gone
  // the callbacks do nothing.
  std::weak_ptr<Page> page;
  bool mainResource = false;
  int status = 0;
  std::string url;
  std::string body;
  // The page's own redirects are navigations too: the load stops here and
  // the web view asks its delegate before it goes on (Page::redirect).
  std::optional<net::URLRequest> willSendRequest(net::URLConnection&, const net::URLRequest& proposed,
                                                 const net::URLResponse&) override {
    if (!mainResource) return proposed;
    // Only noted here; fetched() hands it to the web view when the stopped connection reports its
    // end.
    if (auto p = page.lock()) p->redirect_ = proposed;
    return std::nullopt;
  }
  void didReceiveResponse(net::URLConnection&, const net::URLResponse& response) override {
    status = response.statusCode();
    // Replaces the request's URL with the one that answered, which becomes the page's base URL or
    // the script's name.
    url = response.url().string();
  }
  void didReceiveData(net::URLConnection&, std::string_view data) override { body.append(data); }
  void didFinishLoading(net::URLConnection&) override {
    if (auto p = page.lock()) p->fetched(mainResource, status, url, std::move(body), nullptr);
  }
  void didFailWithError(net::URLConnection&, const ErrorPtr& error) override {
    // What arrived of the body is dropped; the status stays 0 if no response came before the
    // error.
    if (auto p = page.lock()) p->fetched(mainResource, status, url, {}, error);
  }
};

std::shared_ptr<Page> Page::make(std::weak_ptr<WebView> view, std::uint64_t generation,
                                 std::shared_ptr<JSContext> context, net::URLRequest request) {
  auto* page = new Page(std::move(view), generation, std::move(context), std::move(request));
  // The last reference may be let go on any thread, but the page's script values, timers and
  // connections belong to the web thread, so the deletion is handed over to it.
  return std::shared_ptr<Page>(page, [](Page* p) {
    if (WebThread::isCurrent()) {
      delete p;
    } else {
      WebThread::shared().perform([p] { delete p; });
    }
  });
}

Page::Page(std::weak_ptr<WebView> view, std::uint64_t generation, std::shared_ptr<JSContext> context,
           net::URLRequest request)
    : view_(std::move(view)), generation_(generation), context_(std::move(context)), request_(std::move(request)) {
  if (request_.url()) url_ = request_.url()->string();
}

Page::~Page() {
  // Connections and timers are cancelled while the members they belong to still exist.
  stop();
  // Script values go before the tree their element objects point into.
  elements_.clear();
  documentObject_ = JSValue();
  location_ = JSValue();
  listeners_.clear();
  handlers_.clear();
  timers_.clear();
  requests_.clear();
  resources_.reset();
  document_.reset();
}

void Page::stop() {
  // Set first and never cleared here, so callbacks already on their way find it and give up.
  // Calling stop() again is harmless, as the destructor does after an earlier stop: the lists are
  // empty by then.
  stopped_ = true;
  if (loading_) loading_->cancel();
  loading_.reset();
  for (auto& [id, timer] : timers_) WebThread::shared().runLoop().cancelPerform(timer.performId);
  timers_.clear();
  for (auto& [id, req] : requests_) {
    if (req.connection) req.connection->cancel();
  }
  requests_.clear();
  if (resources_) resources_->cancel();
}

void Page::start() {
  if (stopped_) return;
  // Comes before the fetch so that window, document and the rest exist when the first script runs.
  // followRedirect() does not repeat it: the context is already furnished and none of the page's
  // own scripts has run yet.
  installBrowser();
  fetch(request_, true);
}

void Page::followRedirect(const net::URLRequest& request) {
  if (stopped_) return;
  // Kept as the page's request, so a later reload asks for the redirect's target and not the first
  // address.
  request_ = request;
  if (request_.url()) url_ = request_.url()->string();
  fetch(request_, true);
}

void Page::fetch(const net::URLRequest& request, bool mainResource) {
  auto delegate = std::make_shared<Fetch>();
  delegate->page = weak_from_this();
  delegate->mainResource = mainResource;
  // Set beforehand so that a script that fails before any response can still be named in the log.
  if (request.url()) delegate->url = request.url()->string();
  // loading_ holds one connection at a time: the main resource first, then one external script
  // after another.
  loading_ = net::URLConnection::create(request, delegate);
  loading_->scheduleInRunLoop(WebThread::shared().runLoop());
  loading_->start();
}

void Page::fetched(bool mainResource, int status, const std::string& finalURL, std::string body,
                   const ErrorPtr& error) {
  // Must come before the rest: runScripts() below may start the next fetch and store it in
  // loading_, and a later reset would drop that one.
  loading_.reset();
  if (stopped_) return;
  // A status of 0, left when no response set one, is not an error here.
  const bool httpError = status >= 400;
  if (mainResource) {
    if (error) return fail(error);
    if (redirect_) {
      auto view = view_;
      auto generation = generation_;
      // Taken out and cleared before posting, so a load begun by followRedirect() does not find
      // the old redirect. Until the view answers, this page has no load running.
      auto next = std::move(*redirect_);
      redirect_.reset();
      dispatch::async(dispatch::mainQueue(), [view, generation, next] {
        if (auto v = view.lock()) v->pageRedirect(generation, next);
      });
      return;
    }
    if (httpError) {
      auto url = URL::parse(url_);
      return fail(net::makeURLError(net::kURLErrorBadServerResponse, url ? &*url : nullptr,
                                    "HTTP status " + std::to_string(status)));
    }
    // From here on relative script, link and form addresses resolve against the address that
    // answered, not the one asked for.
    if (!finalURL.empty()) url_ = finalURL;
    document_ = std::make_unique<Document>(body, url_);
    // <body onload="…"> is the window's onload handler, as the parser set it:
    // a script after it may set another.
    if (auto body = document_->select(nullptr, "body", true); !body.empty()) {
      if (std::string onload = Document::attribute(body.front(), "onload"); !onload.empty()) {
        // Builds a function with one parameter named event and the attribute's text as its code,
        // so the handler can refer to event. `body` in this block is the element, not the response
        // text.
        context_->globalObject().setProperty(
            "onload", context_->globalObject().property("Function").construct(
                          {context_->makeString("event"), context_->makeString(onload)}));
      }
    }
    scripts_ = document_->scripts();
    nextScript_ = 0;
    if (scriptHook_) {
      // The hook runs after parsing and before the page's first script, and only when the page's
      // URL parses. It may stop the page, hence the test that follows.
      if (auto url = URL::parse(url_)) scriptHook_(*context_, *url);
      if (stopped_) return;
    }
    return runScripts();
  }
  // A script that cannot be had is skipped, as browsers do.
  if (error || httpError) {
    pf::logf("WebView: script %s not loaded (%s)", finalURL.c_str(),
             error ? error->description().c_str() : std::to_string(status).c_str());
  } else {
    context_->evaluateScript(body, finalURL);
  }
  // nextScript_ already points past this script, so the run goes on with the one after it, whether
  // this one loaded or not.
  runScripts();
}

// Runs the scripts from nextScript_ on; an external one suspends the run
// until it has been fetched.
void Page::runScripts() {
  while (!stopped_ && nextScript_ < scripts_.size()) {
    // The index moves on before the script is looked at, so a `continue` skips it for good and a
    // resumed run does not repeat it.
    xmlNode* script = scripts_[nextScript_++];
    const std::string src = Document::attribute(script, "src");
    if (!src.empty()) {
      auto base = URL::parse(url_);
      auto url = base ? URL::parse(src, *base) : URL::parse(src);
      if (!url) {
        pf::logf("WebView: bad script URL %s", src.c_str());
        continue;
      }
      // Two separate bars: a file: script needs a page that is itself a file: page, and a filter,
      // when set, must accept the URL. A refused script does not keep the later ones from running.
      if ((url->isFileURL() && !isFilePage()) || (subresourceFilter_ && !subresourceFilter_(*url))) {
        pf::logf("WebView: script %s refused", url->string().c_str());
        continue;
      }
      // Leaves the loop with the load unfinished; fetched() evaluates the script and calls
      // runScripts() again. This keeps later scripts from running before an earlier external one.
      return fetch(net::URLRequest(*url), false);
    }
    context_->evaluateScript(Document::text(script), url_);
  }
  if (!stopped_) finishLoad();
}

void Page::finishLoad() {
  // The window's `onload` handler runs after its load listeners.
  dispatchEvent(documentKey(), "DOMContentLoaded", EventInit{true, false, true, {}});
  // A listener may have stopped the page; then neither the load event nor the finished notice
  // follows.
  if (stopped_) return;
  dispatchEvent(windowKey(), "load", EventInit{false, false, true, {}});
  if (stopped_) return;
  auto view = view_;
  auto generation = generation_;
  dispatch::async(dispatch::mainQueue(), [view, generation] {
    if (auto v = view.lock()) v->pageFinished(generation);
  });
}

void Page::fail(const ErrorPtr& error) {
  // Timers still waiting in the run loop check this flag and do nothing, and no further script is
  // started.
  stopped_ = true;
  auto view = view_;
  auto generation = generation_;
  dispatch::async(dispatch::mainQueue(), [view, generation, error] {
    if (auto v = view.lock()) v->pageFailed(generation, error);
  });
}

JSValue Page::element(xmlNode* node) {
  if (!node) return context_->nullValue();
  // One script object is kept per node, so script that asks twice for an element gets the same
  // object, with whatever properties it has set on it.
  auto it = elements_.find(node);
  if (it != elements_.end()) return it->second;
  JSValue object = makeElement(*this, weak_from_this(), node);
  elements_.emplace(node, object);
  return object;
}

void Page::navigate(const std::string& href, WebViewNavigationType type) {
  auto base = URL::parse(url_);
  auto url = base ? URL::parse(href, *base) : URL::parse(href);
  if (!url) {
    pf::logf("WebView: bad location %s", href.c_str());
    return;
  }
  if (url->isFileURL() && !isFilePage()) {
    pf::logf("WebView: %s may not open the local file %s", url_.c_str(), url->string().c_str());
    return;
  }
  net::URLRequest request(*url);
  // A reload sends the page's own request again, its method and body included, instead of a plain
  // GET for the address.
  if (type == WebViewNavigationType::Reload) request = request_;
  auto view = view_;
  auto generation = generation_;
  // The page does not load the target itself; it only puts the request to the web view, and script
  // carries on meanwhile.
  dispatch::async(dispatch::mainQueue(), [view, generation, request, type] {
    if (auto v = view.lock()) v->pageNavigation(generation, request, type);
  });
}

void Page::submitForm(xmlNode* form, xmlNode* submitter) {
  std::string fields;
  // The pressed button's pair is added here, because the loop below passes over inputs of type
  // submit and button; buttons that were not pressed send nothing.
  if (submitter) {
    const std::string name = Document::attribute(submitter, "name");
    if (!name.empty()) fields = formEncode(name) + "=" + formEncode(document_->value(submitter));
  }
  for (xmlNode* input : document_->select(form, "input", false)) {
    const std::string name = Document::attribute(input, "name");
    const std::string kind = Document::attribute(input, "type");
    if (name.empty() || kind == "submit" || kind == "button") continue;
    // Presence of the attribute is what counts, so a bare `checked` or one with an empty value is
    // sent.
    if ((kind == "checkbox" || kind == "radio") && !xmlHasProp(input, BAD_CAST "checked")) continue;
    if (!fields.empty()) fields += '&';
    fields += formEncode(name) + "=" + formEncode(document_->value(input));
  }
  for (const char* tag : {"textarea", "select"}) {
    for (xmlNode* input : document_->select(form, tag, false)) {
      const std::string name = Document::attribute(input, "name");
      if (name.empty()) continue;
      if (!fields.empty()) fields += '&';
      fields += formEncode(name) + "=" + formEncode(document_->value(input));
    }
  }
  std::string action = Document::attribute(form, "action");
  // A form without an action goes to the page's own address.
  if (action.empty()) action = url_;
  auto base = URL::parse(url_);
  auto url = base ? URL::parse(action, *base) : URL::parse(action);
  if (!url) return;
  if (url->isFileURL() && !isFilePage()) {
    pf::logf("WebView: %s may not send a form to the local file %s", url_.c_str(), url->string().c_str());
    return;
  }
  std::string method = Document::attribute(form, "method");
  for (auto& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  net::URLRequest request;
  // Any other method, an absent one included, goes out as a GET with the fields in the query.
  if (method == "POST") {
    request = net::URLRequest(*url);
    request.setHTTPMethod("POST");
    request.setValue("application/x-www-form-urlencoded", "Content-Type");
    request.setHTTPBody(fields);
  } else {
    std::string target = url->string();
    if (auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
    if (auto q = target.find('?'); q != std::string::npos) target.erase(q);
    auto withQuery = URL::parse(target + "?" + fields);
    if (!withQuery) return;
    request = net::URLRequest(*withQuery);
  }
  auto view = view_;
  auto generation = generation_;
  dispatch::async(dispatch::mainQueue(), [view, generation, request] {
    if (auto v = view.lock()) v->pageNavigation(generation, request, WebViewNavigationType::FormSubmitted);
  });
}

std::uint64_t Page::addTimer(JSValue fn, double seconds, std::vector<JSValue> args) {
  const std::uint64_t id = nextTimer_++;
  std::weak_ptr<Page> weak = weak_from_this();
  Timer timer{std::move(fn), std::move(args), 0};
  timer.performId = WebThread::shared().runLoop().perform(
      [weak, id] {
        auto page = weak.lock();
        if (!page || page->stopped_) return;
        // The callback holds only the id, so a timer cleared in the meantime is not found and does
        // not fire.
        auto it = page->timers_.find(id);
        if (it == page->timers_.end()) return;
        // Moved out and erased before the call, because the script may set or clear timers, its
        // own included, and so change the map under the iterator.
        Timer fired = std::move(it->second);
        page->timers_.erase(it);
        if (fired.fn.isFunction()) {
          fired.fn.call(fired.args);
        } else {
          // A first argument that is not a function is turned into a string and evaluated as code.
          page->context_->evaluateScript(fired.fn.toString(), page->url_);
        }
      },
      seconds < 0 ? 0 : seconds);
  timers_.emplace(id, std::move(timer));
  return id;
}

void Page::clearTimer(std::uint64_t id) {
  auto it = timers_.find(id);
  // An id that has already fired, or was never given out, is ignored.
  if (it == timers_.end()) return;
  WebThread::shared().runLoop().cancelPerform(it->second.performId);
  timers_.erase(it);
}

std::uint64_t Page::track(std::shared_ptr<net::URLConnection> connection, JSValue object) {
  const std::uint64_t id = nextRequest_++;
  // Holds the connection and its script object together until untrack(); stop() cancels the
  // connections that are still listed.
  requests_.emplace(id, Request{std::move(connection), std::move(object)});
  return id;
}

PageResources& Page::resources() {
  // Made on first use, so a page whose layout asks for nothing has none, which is why stop() tests
  // for it.
  if (!resources_) resources_ = std::make_unique<PageResources>(*this);
  return *resources_;
}

bool Page::isFilePage() const {
  // Goes by the current url_, so after a redirect the address that answered decides, not the one
  // first asked for.
  auto url = URL::parse(url_);
  return url && url->isFileURL();
}

void Page::setTrackedConnection(std::uint64_t id, std::shared_ptr<net::URLConnection> connection) {
  auto it = requests_.find(id);
  // The id and script object stay as they are. If the request was untracked or the page stopped
  // meanwhile, the new connection is not kept here.
  if (it != requests_.end()) it->second.connection = std::move(connection);
}

void Page::untrack(std::uint64_t id) { requests_.erase(id); }

JSValue Page::tracked(std::uint64_t id) const {
  auto it = requests_.find(id);
  return it == requests_.end() ? JSValue() : it->second.object;
}

// window, location, console, timers and alert. Every native function holds
// the page weakly: the context outlives the page it was made for.
void Page::installBrowser() {
  std::weak_ptr<Page> weak = weak_from_this();
  JSContext& ctx = *context_;
  JSValue global = ctx.globalObject();
  global.setProperty("window", global);
  global.setProperty("self", global);

  JSValue console = ctx.makeObject();
  auto logFn = ctx.makeFunction("log", [](JSContext&, const JSValue&, const std::vector<JSValue>& args) {
    pf::log(joinArguments(args));
    return JSValue();
  });
  // All five names share one function, so the log does not tell an error from plain output.
  for (const char* name : {"log", "info", "warn", "error", "debug"}) console.setProperty(name, logFn);
  global.setProperty("console", console);

  global.setProperty("setTimeout", ctx.makeFunction("setTimeout", [weak](JSContext& c, const JSValue&,
                                                                          const std::vector<JSValue>& args) {
    auto page = weak.lock();
    // 0 stands for no timer: clearTimeout acts only on ids of 1 and above.
    if (!page || args.empty()) return c.makeNumber(0);
    const double ms = args.size() > 1 ? args[1].toNumber() : 0;
    // Arguments from the third on are passed to the callback. With two or fewer both iterators are
    // end(), which gives an empty list.
    std::vector<JSValue> rest(args.size() > 2 ? args.begin() + 2 : args.end(), args.end());
    // ms == ms is false only for NaN, so a delay such as "soon" becomes 0, while 250 becomes 0.25
    // seconds.
    return c.makeNumber(static_cast<double>(page->addTimer(args[0], ms == ms ? ms / 1000.0 : 0, rest)));
  }));
  global.setProperty("clearTimeout", ctx.makeFunction("clearTimeout", [weak](JSContext&, const JSValue&,
                                                                              const std::vector<JSValue>& args) {
    auto page = weak.lock();
    // The comparison also fails for NaN and negative numbers, which could not be converted to an
    // unsigned id.
    if (page && !args.empty() && args[0].toNumber() >= 1) {
      page->clearTimer(static_cast<std::uint64_t>(args[0].toNumber()));
    }
    return JSValue();
  }));

  // The alert goes up on the main thread; the page's script carries on.
  global.setProperty("alert", ctx.makeFunction("alert", [](JSContext&, const JSValue&,
                                                           const std::vector<JSValue>& args) {
    std::string message = args.empty() ? std::string() : args[0].toString();
    dispatch::async(dispatch::mainQueue(), [message] {
      AlertView::make("", message, nullptr, std::string("OK"))->show();
    });
    return JSValue();
  }));

  // Registered under the key that finishLoad() dispatches "load" to, so listeners added on window
  // receive it.
  installEventTarget(global, windowKey());

  JSValue location = ctx.makeObject();
  auto hrefGetter = [weak](JSContext& c, const JSValue&, const std::vector<JSValue>&) {
    auto page = weak.lock();
    return c.makeString(page ? page->url() : std::string());
  };
  // Shared by the href setter, assign(), replace() and the window's location setter, so each of
  // them reaches the view as a clicked link.
  auto assign = [weak](JSContext&, const JSValue&, const std::vector<JSValue>& args) {
    if (auto page = weak.lock(); page && !args.empty()) {
      page->navigate(args[0].toString(), WebViewNavigationType::LinkClicked);
    }
    return JSValue();
  };
  location.defineAccessor("href", hrefGetter, assign);
  location.setProperty("assign", ctx.makeFunction("assign", assign));
  location.setProperty("replace", ctx.makeFunction("replace", assign));
  location.setProperty("toString", ctx.makeFunction("toString", hrefGetter));
  location.setProperty("reload", ctx.makeFunction("reload", [weak](JSContext&, const JSValue&,
                                                                    const std::vector<JSValue>&) {
    if (auto page = weak.lock()) page->navigate(page->url(), WebViewNavigationType::Reload);
    return JSValue();
  }));
  // Kept in the page so that the getter below returns the same object each time. The getter
  // reaches it through the weak pointer and yields an empty value once the page is gone.
  location_ = location;
  // `location = url` navigates, as `location.href = url` does.
  global.defineAccessor(
      "location",
      [weak](JSContext&, const JSValue&, const std::vector<JSValue>&) {
        auto page = weak.lock();
        return page ? page->location_ : JSValue();
      },
      assign);

  // Runs before anything has been fetched: document_ is still null here and is set only when the
  // main resource has arrived.
  installDocument(*this);
  if (xmlHttpRequest_) installXMLHttpRequest(*this, weak);
}

}  // namespace pf::webview_internal
