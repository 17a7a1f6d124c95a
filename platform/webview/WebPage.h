// The web-thread side of one load of a pf::WebView: fetching the page,
// building its tree, running its scripts and the browser objects they see.
// Everything here runs on the web thread; the web view reaches it only by
// queuing work there, and the page reaches the view only through the main
// queue (checking that its load is still the view's current one).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/jsc/JSContext.h"
#include "platform/net/URLConnection.h"
#include "platform/webview/WebView.h"

struct _xmlDoc;
struct _xmlNode;

namespace pf::webview_internal {

class PageResources;

// The page's parsed tree (libxml2) and the script objects of its elements.
// Nodes a script removes (innerHTML, textContent) are only unlinked and kept
// until the document goes, so an element object never points at freed memory.
class Document {
 public:
  Document(const std::string& html, const std::string& url);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  _xmlNode* root() const;
  // The <script> elements in document order.
  std::vector<_xmlNode*> scripts() const;
  _xmlNode* byId(const std::string& id) const;
  // Simple selectors: "#id", "tag", ".class", their combinations
  // ("input.name", "div#list") and descendants ("#list .item"); the matches below `scope` (the whole
  // document when null) in document order.
  std::vector<_xmlNode*> select(_xmlNode* scope, const std::string& selector, bool firstOnly) const;

  static std::string attribute(_xmlNode* node, const char* name);
  static void setAttribute(_xmlNode* node, const char* name, const std::string& value);
  static std::string text(_xmlNode* node);
  void setText(_xmlNode* node, const std::string& text);
  std::string innerHTML(_xmlNode* node) const;
  void setInnerHTML(_xmlNode* node, const std::string& html);
  std::string value(_xmlNode* node) const;
  void setValue(_xmlNode* node, const std::string& value);

 private:
  void removeChildren(_xmlNode* node);
  _xmlDoc* doc_ = nullptr;
  std::vector<_xmlNode*> removed_;
};

class Page : public std::enable_shared_from_this<Page> {
 public:
  // Deleted on the web thread whichever thread lets go of it last.
  static std::shared_ptr<Page> make(std::weak_ptr<WebView> view, std::uint64_t generation,
                                    std::shared_ptr<JSContext> context, net::URLRequest request);
  ~Page();

  // Before start(): whether the page gets XMLHttpRequest, and which script
  // files it may fetch (none: any).
  void setRestrictions(bool xmlHttpRequest, WebView::SubresourceFilter filter) {
    xmlHttpRequest_ = xmlHttpRequest;
    subresourceFilter_ = std::move(filter);
  }
  // Before start(): what sees the page's context before its scripts run.
  void setScriptHook(WebView::PageScriptHook hook) { scriptHook_ = std::move(hook); }
  void start();  // begins the load
  void stop();   // cancels loading, timers and requests; no more reports
  // Goes on with a redirect of the page that the delegate allowed.
  void followRedirect(const net::URLRequest& request);

  // ---- for the browser objects (web thread) ------------------------------
  JSContext& context() { return *context_; }
  Document* document() { return document_.get(); }
  const std::string& url() const { return url_; }
  // Element objects are made once per node, so they keep what scripts set.
  JSValue element(_xmlNode* node);
  void navigate(const std::string& href, WebViewNavigationType type);
  // Sends the form as it stands (its submitter's name and value too, when a
  // button sent it): form.submit() and a submit event nobody cancelled.
  void submitForm(_xmlNode* form, _xmlNode* submitter = nullptr);
  std::uint64_t addTimer(JSValue fn, double seconds, std::vector<JSValue> args);
  void clearTimer(std::uint64_t id);

  // ---- events (WebEvents.cpp) ---------------------------------------------
  // An event target is keyed by its node: an element's, the document's
  // (the xmlDoc) or, for the window, the page itself.
  using TargetKey = const void*;
  TargetKey windowKey() const { return this; }
  TargetKey documentKey() const { return &documentObject_; }
  // Gives a script object addEventListener, removeEventListener and (for
  // elements and the document) the `on…` handler properties.
  void installEventTarget(JSValue& object, TargetKey key);
  // Fires `type` at the target through its path (window, document, the
  // ancestors); answers false when a listener cancelled it.
  struct EventInit {
    bool bubbles = false;
    bool cancelable = false;
    bool trusted = true;  // from the user (a tap, typing), not a script
    std::function<void(JSValue& event)> decorate;  // more properties
  };
  bool dispatchEvent(TargetKey target, const std::string& type, const EventInit& init);
  // Where a person's finger came down, in points: in the viewport (client),
  // in the page (page) and in the window (screen).
  struct TouchPoint {
    Point client;
    Point page;
    Point screen;
  };
  // element.click() (trusted false) or a tap's click (trusted true, at the
  // finger's place when known), with what a click does at its element.
  void click(_xmlNode* node, bool trusted, const TouchPoint* at = nullptr);
  void focus(_xmlNode* node);
  void blur(_xmlNode* node);
  _xmlNode* focused() const { return focused_; }
  // A submit event at the form, then (not cancelled) its submission.
  void requestSubmit(_xmlNode* form, _xmlNode* submitter);
  // A script changed an attribute: an `on…` one replaces its handler.
  void attributeChanged(_xmlNode* node, const std::string& name);
  // A person's tap and typing (see WebView::tap and typeText). A tap lays
  // the page out `viewport` wide, scrolled to `offset`, and lands on what
  // lies at the centre of the target's box; `windowOrigin` is the view's
  // place in its window.
  WebView::InputResult tap(const WebView::ElementQuery& target, Size viewport, Point offset, Point windowOrigin);
  // Where such a tap would come down, in the page laid out `viewport` wide
  // (see WebView::placeOf).
  WebView::ElementPlace placeOf(const WebView::ElementQuery& target, Size viewport);
  WebView::InputResult type(const WebView::ElementQuery& target, const std::string& text);
  // Keeps a native request alive and cancels it when the page goes (its
  // connection may come later, and change, through setTrackedConnection).
  std::uint64_t track(std::shared_ptr<net::URLConnection> connection, JSValue object);
  void setTrackedConnection(std::uint64_t id, std::shared_ptr<net::URLConnection> connection);
  void untrack(std::uint64_t id);
  // The script object of a tracked request (empty once it is done).
  JSValue tracked(std::uint64_t id) const;
  bool stopped() const { return stopped_; }
  // Only a page that is itself a local file may run local scripts or go to
  // local files (a page of a server never reaches the device's files).
  bool isFilePage() const;

  // ---- for layout (web thread) -------------------------------------------
  // The element objects made so far, by node (their `style` objects carry
  // what scripts set there).
  const std::map<_xmlNode*, JSValue>& elementObjects() const { return elements_; }
  // The page's images and style sheets (made on first use).
  PageResources& resources();
  // The last picture painted of the page and what it was made from: a
  // paint of the same markup, size, place and resources gives it again.
  struct Painted {
    std::string markup;
    Size viewport;
    Point offset;
    double scale = 0;
    std::uint64_t arrivals = 0;
    ImagePtr picture;
  };
  std::optional<Painted>& lastPaint() { return lastPaint_; }

 private:
  Page(std::weak_ptr<WebView> view, std::uint64_t generation, std::shared_ptr<JSContext> context,
       net::URLRequest request);
  struct Fetch;
  friend struct Fetch;
  void fetch(const net::URLRequest& request, bool mainResource);
  void fetched(bool mainResource, int status, const std::string& finalURL, std::string body,
               const ErrorPtr& error);
  void installBrowser();
  void runScripts();
  void finishLoad();
  void fail(const ErrorPtr& error);
  // The elements an input may be aimed at, in the order asked for: by
  // selector every shown match, by text the one element found. A tap takes
  // the first with a laid-out box; typing the first.
  std::vector<_xmlNode*> inputTargets(const WebView::ElementQuery& target) const;
  JSValue targetObject(TargetKey key);
  struct Listener;
  struct EventState;
  void invokeListeners(TargetKey key, const std::string& type, JSValue& event, EventState& state, int pass);
  JSValue handler(TargetKey key, const std::string& type);
  void setHandler(TargetKey key, const std::string& type, const JSValue& fn);
  // Makes sure an element's `on…` attribute has its handler's place.
  void attributeHandler(TargetKey key, const std::string& type);

  std::weak_ptr<WebView> view_;
  std::uint64_t generation_;
  std::shared_ptr<JSContext> context_;
  net::URLRequest request_;
  std::string url_;
  std::unique_ptr<Document> document_;
  std::unique_ptr<PageResources> resources_;
  std::optional<Painted> lastPaint_;
  std::vector<_xmlNode*> scripts_;
  std::size_t nextScript_ = 0;
  std::shared_ptr<net::URLConnection> loading_;
  std::optional<net::URLRequest> redirect_;  // where the page's server sent it
  bool stopped_ = false;
  bool xmlHttpRequest_ = true;
  WebView::SubresourceFilter subresourceFilter_;
  WebView::PageScriptHook scriptHook_;
  JSValue location_;
  std::map<_xmlNode*, JSValue> elements_;
  JSValue documentObject_;
  std::map<TargetKey, std::vector<std::shared_ptr<Listener>>> listeners_;
  // `on…` handlers by target and event type: a function, or null once a
  // script cleared it (the attribute then no longer counts).
  std::map<std::pair<TargetKey, std::string>, JSValue> handlers_;
  _xmlNode* focused_ = nullptr;
  std::set<_xmlNode*> clicking_;
  int dispatchDepth_ = 0;
  struct Timer {
    JSValue fn;
    std::vector<JSValue> args;
    std::uint64_t performId = 0;
  };
  std::map<std::uint64_t, Timer> timers_;
  std::uint64_t nextTimer_ = 1;
  struct Request {
    std::shared_ptr<net::URLConnection> connection;
    JSValue object;
  };
  std::map<std::uint64_t, Request> requests_;
  std::uint64_t nextRequest_ = 1;
};

// Installs `document` and the element objects' behaviour.
void installDocument(Page& page);
// Installs `XMLHttpRequest`.
void installXMLHttpRequest(Page& page, const std::weak_ptr<Page>& weak);
// Element object for a node (made by Page::element).
JSValue makeElement(Page& page, const std::weak_ptr<Page>& weak, _xmlNode* node);

}  // namespace pf::webview_internal
