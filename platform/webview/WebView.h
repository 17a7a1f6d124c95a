// pf::WebView — a view that shows one web page at a time (UIWebView),
// headless: it loads the page (a file of the bundle or an http(s) resource),
// parses it with libxml2's HTML parser and runs its scripts, in document
// order, on the web thread (pf::WebThread) in a script context of its own.
// The page's tree is there for its scripts; a person's taps and typing reach
// it as DOM events (tap, typeText), and it is laid out and painted (with
// litehtml) when asked for: paintPage, boxOf, elementAt.
//
// Every load gets a fresh script context, made at once by loadRequest (so a
// native object published into javaScriptContext() right after loadRequest
// is there before the page's first script runs). The page sees a minimal
// browser: `window`, `document` (the parsed tree), `location`, `console`,
// `setTimeout`/`clearTimeout`, `XMLHttpRequest` and `alert`; DOM events on
// the window, the document and its elements (listeners with capture and
// bubble, `on…` attributes and properties, click(), focus and blur, a form
// sent by its submit button). What a page
// reaches follows a browser's same-origin rules: only a bundle page's
// requests read local files, and only the bundle's; another origin's reply
// only with its CORS consent (a preflight first for requests that are not
// simple), except the app server's for a bundle page
// (setAppServerURLSource); a request with a custom header or JSON body never follows a
// redirect to another origin; a server's page runs no local script and
// opens no local file.
//
// Delegate (held weakly, called on the main thread): shouldStartLoadWithRequest
// before every navigation — loadRequest, reload, a redirect of the page, a
// script changing `location` and a form submitted by a script or by its
// submit button — where a
// refusal stops that navigation (a refused redirect ends the load with
// didFailLoadWithError, WebKitErrorDomain 102, "frame load interrupted");
// then webViewDidStartLoad, and either webViewDidFinishLoad (after the page's
// DOMContentLoaded and load listeners ran) or didFailLoadWithError (a missing
// file, an HTTP status of 400 or more, a connection that failed).
//
// Main thread only, like every view.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Image.h"
#include "platform/jsc/JSContext.h"
#include "platform/net/URLRequest.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/View.h"

namespace pf {

class WebView;
namespace webview_internal {
class Page;
}

enum class WebViewNavigationType : int {
  LinkClicked = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = 5,
};

class WebViewDelegate {
 public:
  virtual ~WebViewDelegate() = default;
  virtual bool shouldStartLoadWithRequest(WebView&, const net::URLRequest&, WebViewNavigationType) {
    return true;
  }
  virtual void webViewDidStartLoad(WebView&) {}
  virtual void webViewDidFinishLoad(WebView&) {}
  virtual void didFailLoadWithError(WebView&, const ErrorPtr&) {}
};

class WebView : public View {
 public:
  explicit WebView(const Rect& frame = Rect());
  ~WebView() override;
  std::string className() const override { return "UIWebView"; }

  std::shared_ptr<WebViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(const std::shared_ptr<WebViewDelegate>& d) { delegate_ = d; }

  // Asks the delegate, then (when allowed) drops the page shown so far and
  // starts loading `request`: its URL, method, header fields and body are
  // sent as they stand.
  void loadRequest(const net::URLRequest& request);
  // A load starts on the web thread once the caller's main-thread turn is
  // over, so that what the caller queues for javaScriptContext() in that
  // turn reaches the page before its first script. This hands the load
  // that waits so to the web thread now: what was queued so far still comes
  // first, what is queued after may not. For a caller whose turn goes on
  // with other work (the app's launch), so that the page loads meanwhile.
  // Does nothing when no load is waiting.
  void startLoadingNow();
  // Loads the current request again (asking the delegate, as a reload).
  void reload();
  // What loadData was given last, with the base URL that links of that
  // content resolve against.
  struct LoadedData {
    std::string data;
    std::string mimeType;
    std::string textEncodingName;
    std::optional<URL> baseURL;
  };
  // Shows `data` in place of the page: the load in progress stops and the
  // page shown so far is dropped. Headless, the content is kept as it was
  // given (loadedData()) and no script of it runs; a later loadRequest
  // replaces it.
  void loadData(std::string data, std::string mimeType, std::string textEncodingName,
                std::optional<URL> baseURL);
  const std::optional<LoadedData>& loadedData() const { return loadedData_; }
  // Stops the load in progress: no further delegate call for it.
  void stopLoading();
  bool isLoading() const { return loading_; }
  // The request of the page shown or loading (empty before the first load).
  const std::optional<net::URLRequest>& request() const { return request_; }

  // The script context of the current page (made by loadRequest; null
  // before the first load).
  std::shared_ptr<JSContext> javaScriptContext() const { return context_; }

  // Evaluates `script` in the current page (in order after what the web
  // thread already has queued) and hands its result, as text ("" for
  // undefined, null or a thrown exception), to `completion` on the main
  // queue. Never waits for the web thread: a page's native call may itself be
  // waiting for the main thread.
  void stringByEvaluatingJavaScriptFromString(std::string script,
                                              std::function<void(std::string)> completion = {});
  // Sees every script the app evaluates in a page this way (the view and the
  // script), before it is queued: for tracing tools such as the demo driver.
  // Main thread; an empty function stops it.
  using ScriptObserver = std::function<void(const WebView& view, const std::string& script)>;
  static void setScriptObserver(ScriptObserver observer);

  // The app's own server, as the app is configured for it: `source` gives a
  // URL of it (its scheme, host and port count; "" for none) and is asked at
  // each request of a page, on the web thread, so it must not call into a
  // web view. The bundle's pages reach that origin as the phone's web view
  // let them, as their own: no preflight, no `Origin`, no CORS check of the
  // reply, cookies as for a same-origin request. Every other page, and the
  // bundle's pages towards any other origin, keep the cross-origin rules.
  // Any thread; an empty function: no such server.
  static void setAppServerURLSource(std::function<std::string()> source);

  // Back list: every page left by a navigation (not by going back or a
  // reload) can be returned to.
  bool canGoBack() const { return !backList_.empty(); }
  // Navigates (asking the delegate, as back/forward) to the page before.
  void goBack();
  // The user taps a link of the page to `request` (asking the delegate, as
  // a link click): what tests and the demo driver do in place of a touch.
  void clickLink(const net::URLRequest& request);

  // What a person's finger or keyboard is aimed at in the page: the first
  // shown element a selector picks ("#id", "tag.class", "#list .item"), or
  // the innermost shown element whose text (blanks collapsed) is `value`.
  // Shown: not in the head, not a script or style, nothing above it hidden
  // (the `hidden` attribute, an inline display:none, a hidden input).
  struct ElementQuery {
    enum class By { Selector, Text };
    By by = By::Selector;
    std::string value;
  };
  // What an input reached. `found` is false when no element answers the
  // query (a page still building may have it later); `error` says why an
  // input went nowhere (no page, a field that takes no typing, …) and is ""
  // when it was delivered. `element` describes the element ("button#signIn").
  struct InputResult {
    bool found = false;
    std::string element;
    std::string error;
  };
  using InputCompletion = std::function<void(InputResult)>;
  // A finger on the element: it comes down at the centre of the element's
  // laid-out box, and what lies there gets the tap (an element covering it
  // takes it in its place; one with no box is not there to tap). touchstart
  // and touchend at it, then (unless a touch listener prevented it) focus
  // moves to it, or away when it takes no focus, and it is clicked, with
  // what a click does there (a submit button sends its form, a checkbox
  // toggles, a label clicks its field); the touches and the click carry the
  // place (clientX/Y in the view, pageX/Y in the page, screenX/Y in the
  // window, points). A page that cannot be laid out takes the tap at the
  // element itself, at 0,0. The completion comes on the main queue once the
  // page's listeners have run.
  void tap(ElementQuery target, InputCompletion completion = {});
  // Typing `text` into a field: it gets the focus, its text is replaced as
  // the characters come (an `input` event each) and `change` follows once;
  // a <select> takes the option whose value (or label) is `text`. Disabled,
  // read-only and non-text fields refuse typing (an error).
  void typeText(ElementQuery target, std::string text, InputCompletion completion = {});
  // Sees every tap and typing delivered this way, before it is queued (the
  // view, "tap" or "type", the target and the text typed): for tracing tools
  // such as the demo driver. Main thread; an empty function stops it.
  using InputObserver = std::function<void(const WebView& view, const std::string& action,
                                           const ElementQuery& target, const std::string& text)>;
  static void setInputObserver(InputObserver observer);

  // For pages whose code is not trusted with the network (applies from the
  // next load on): without XMLHttpRequest the page's script finds no such
  // object; the filter, called on the web thread, decides for each script
  // file the page asks for whether it is fetched (a refused one is skipped).
  bool allowsXMLHttpRequest() const { return allowsXMLHttpRequest_; }
  void setAllowsXMLHttpRequest(bool on) { allowsXMLHttpRequest_ = on; }
  using SubresourceFilter = std::function<bool(const URL&)>;
  void setSubresourceFilter(SubresourceFilter filter) { subresourceFilter_ = std::move(filter); }

  // Sees every page's script context before any of the page's own scripts
  // runs: called on the web thread once the page's document has arrived (its
  // URL the final one, after redirects) and the browser objects are in
  // place. For tools that must watch everything a page does, such as error
  // capture. Applies to the navigation that starts after it is set, so a
  // delegate may set it in shouldStartLoadWithRequest for the load it allows.
  using PageScriptHook = std::function<void(JSContext& context, const URL& pageURL)>;
  void setPageScriptHook(PageScriptHook hook) { pageScriptHook_ = std::move(hook); }

  // ---- the page as laid out ------------------------------------------------
  // The page's current tree (what its scripts made of it, its fields'
  // values) laid out at the view's width and painted at the view's size and
  // the screen's scale, from the scroll view's offset down. Waits for the
  // page's images and style sheets (at most kPaintWaitSeconds), then shows
  // the picture (its scroll view's contents, until the page goes or the
  // next paint) and hands it to `completion` on the main queue; a null
  // picture comes with why the page could not be laid out (no page, too
  // many elements).
  // When nothing the picture is made from changed since the last paint
  // (the tree as written out, scripts' styles and the fields' text, the size,
  // the scroll offset, the images and style sheets at hand), the last picture
  // is handed again without painting.
  static constexpr double kPaintWaitSeconds = 10;
  using PaintCompletion = std::function<void(ImagePtr picture, std::string failure)>;
  void paintPage(PaintCompletion completion);
  // Paints the page (paintPage) so that the view shows it as it is now;
  // `done` once it does (see pf::whenPicturesCurrent).
  void updatePicture(std::function<void()> done) override;
  // The laid-out border box, in the view's points, of the first element
  // matching `selector` (the page's own simple selectors: "#id", "tag",
  // ".class", combined and descendants); nullopt when none is laid out.
  void boxOf(std::string selector, std::function<void(std::optional<Rect>)> completion);
  // Where a tap at `target` would come down, so that a person's tool can
  // scroll it into view first: the laid-out border box of the element that
  // tap() aims at, in the page's points (its top left at 0,0, whatever the
  // scroll offset), and the laid-out page's size. No box when no shown
  // element answers with one (none yet, or the page cannot be laid out).
  struct ElementPlace {
    std::optional<Rect> box;
    Size pageSize;
  };
  void placeOf(ElementQuery target, std::function<void(ElementPlace)> completion);
  // The innermost element under `point` (view points), as "tag" with
  // "#id" when it has one; "" when there is none.
  void elementAt(Point point, std::function<void(std::string)> completion);

  std::shared_ptr<ScrollView> scrollView() const { return scrollView_; }
  bool scalesPageToFit() const { return scalesPageToFit_; }
  void setScalesPageToFit(bool on) { scalesPageToFit_ = on; }

 private:
  friend class webview_internal::Page;
  void startNavigation(const net::URLRequest& request, WebViewNavigationType type);
  // From the page, on the main thread: a script asks to go to `request`.
  void pageNavigation(std::uint64_t generation, const net::URLRequest& request, WebViewNavigationType type);
  // From the page: its server redirected it; the delegate decides.
  void pageRedirect(std::uint64_t generation, const net::URLRequest& request);
  void pageFinished(std::uint64_t generation);
  void pageFailed(std::uint64_t generation, const ErrorPtr& error);
  void dropPage();
  // Hands the waiting load (if any) to the web thread, once.
  void startPendingLoad();
  void deliverInput(const std::string& action, ElementQuery target, std::string text, InputCompletion completion);
  // Runs `work` on the web thread with the current page and what its layout
  // needs (its viewport and scroll offset); a null page when there is none.
  void withPageLayout(std::function<void(const std::shared_ptr<webview_internal::Page>& page, Size viewport,
                                         Point offset)> work);

  std::weak_ptr<WebViewDelegate> delegate_;
  std::shared_ptr<ScrollView> scrollView_;
  bool scalesPageToFit_ = false;
  bool allowsXMLHttpRequest_ = true;
  SubresourceFilter subresourceFilter_;
  PageScriptHook pageScriptHook_;
  bool loading_ = false;
  std::uint64_t generation_ = 0;
  std::optional<net::URLRequest> request_;
  std::optional<LoadedData> loadedData_;
  std::vector<net::URLRequest> backList_;
  std::shared_ptr<JSContext> context_;
  std::shared_ptr<webview_internal::Page> page_;  // deleted on the web thread
  // The page whose start waits for the end of the caller's turn (null once
  // it was handed to the web thread or dropped).
  std::shared_ptr<webview_internal::Page> pendingStart_;
};

}  // namespace pf
