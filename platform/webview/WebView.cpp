/*
 * Runs the main-thread half of a web view: it decides which page is current, hands work to the web
 * thread and takes the answers back on the main queue. Loads, reloads, steps back and navigations
 * a page asks for meet in startNavigation, which asks the delegate, replaces page and script
 * context, and leaves the start pending for a later main-queue turn. Each load gets its own
 * generation_ number, and a report that carries another number is dropped. Input, painting and
 * measuring go through withPageLayout, which copies the view's size and scroll offset on the main
 * thread before the work crosses over.
 */
#include "platform/webview/WebView.h"

#include <libxml/tree.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/jsc/WebThread.h"
#include "platform/uikit/Screen.h"
#include "platform/webview/WebLayout.h"
#include "platform/webview/WebOrigin.h"
#include "platform/webview/WebPage.h"

namespace pf {

WebView::WebView(const Rect& frame) : View(frame) {
  scrollView_ = std::make_shared<ScrollView>(Rect(Point(), frame.size));
  addSubview(scrollView_);
}

WebView::~WebView() {
  // The queued closure holds its own reference to the page, so the page outlives the view until
  // stop() has run on the web thread.
  if (page_) {
    auto page = page_;
    WebThread::shared().perform([page] { page->stop(); });
  }
}

void WebView::loadRequest(const net::URLRequest& request) {
  PF_DCHECK_ON_MAIN_THREAD();
  startNavigation(request, WebViewNavigationType::Other);
}

void WebView::reload() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (request_) startNavigation(*request_, WebViewNavigationType::Reload);
}

void WebView::goBack() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (backList_.empty()) return;
  // This must be a copy: startNavigation pops this entry off backList_ before it reads the request
  // again, and a reference to back() would dangle by then. The entry stays in the list when the
  // delegate refuses.
  net::URLRequest previous = backList_.back();
  startNavigation(previous, WebViewNavigationType::BackForward);
}

void WebView::clickLink(const net::URLRequest& request) {
  PF_DCHECK_ON_MAIN_THREAD();
  startNavigation(request, WebViewNavigationType::LinkClicked);
}

void WebView::stopLoading() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!loading_) return;
  loading_ = false;
  ++generation_;  // what the stopped load still reports is dropped
  // A page that was never started loses its pending start here, so a later startLoadingNow() finds
  // nothing to start.
  pendingStart_.reset();
  if (page_) {
    auto page = page_;
    WebThread::shared().perform([page] { page->stop(); });
  }
}

namespace {
// Main thread only.
WebView::ScriptObserver& scriptObserver() {
  // Allocated once and not deleted, so the observer stays usable while other statics are destroyed
  // at exit.
  static WebView::ScriptObserver* observer = new WebView::ScriptObserver();
  return *observer;
}
}  // namespace

void WebView::setAppServerURLSource(std::function<std::string()> source) {
  webview_internal::setAppServerURLSource(std::move(source));
}

void WebView::setScriptObserver(ScriptObserver observer) {
  PF_DCHECK_ON_MAIN_THREAD();
  scriptObserver() = std::move(observer);
}

void WebView::stringByEvaluatingJavaScriptFromString(std::string script,
                                                      std::function<void(std::string)> completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The observer is told before the context is checked, so it also sees scripts that have no page
  // to run in.
  if (const ScriptObserver& observer = scriptObserver()) observer(*this, script);
  if (!context_) {
    // Even this empty answer goes through the main queue, so the completion does not run before
    // this call returns.
    if (completion) dispatch::async(dispatch::mainQueue(), [completion] { completion(""); });
    return;
  }
  const std::string url = request_ && request_->url() ? request_->url()->string() : "";
  // Converted on the web thread with the script's own ToString.
  context_->perform([script = std::move(script), url, completion](JSContext& context) {
    JSValue result = context.evaluateScript(script, url);
    // A script ending in undefined or null answers "", not the words "undefined" or "null"; one
    // ending in 0 answers "0".
    std::string text = result.isUndefined() || result.isNull() ? std::string() : result.toString();
    if (completion) dispatch::async(dispatch::mainQueue(), [completion, text] { completion(text); });
  });
}

namespace {
// Main thread only.
WebView::InputObserver& inputObserver() {
  static WebView::InputObserver* observer = new WebView::InputObserver();
  return *observer;
}
}  // namespace

void WebView::setInputObserver(InputObserver observer) {
  PF_DCHECK_ON_MAIN_THREAD();
  inputObserver() = std::move(observer);
}

void WebView::tap(ElementQuery target, InputCompletion completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  deliverInput("tap", std::move(target), {}, std::move(completion));
}

void WebView::typeText(ElementQuery target, std::string text, InputCompletion completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  deliverInput("type", std::move(target), std::move(text), std::move(completion));
}

// Common path of tap and typeText. The observer hears of the input before the checks for a page,
// so it is told of refused input as well. The result reaches the completion through the main queue
// whether the input was refused here or handled on the web thread.
void WebView::deliverInput(const std::string& action, ElementQuery target, std::string text,
                           InputCompletion completion) {
  if (const InputObserver& observer = inputObserver()) observer(*this, action, target, text);
  auto finish = [completion = std::move(completion)](InputResult result) {
    if (completion) dispatch::async(dispatch::mainQueue(), [completion, result] { completion(result); });
  };
  // A page still loading has no document to take it yet.
  if (!page_ || loading_) {
    InputResult result;
    result.error = page_ ? "the page is still loading" : "no page is shown";
    finish(std::move(result));
    return;
  }
  // A tap hit-tests the page as the view shows it: at its width, scrolled
  // where its scroll view is.
  const Point windowOrigin = convertRectToView(bounds(), nullptr).origin;
  // The window origin is worked out on the main thread and captured by value, because the closure
  // runs on the web thread and must not ask the view for it. Any action other than "tap" is
  // handled as typing.
  withPageLayout([action, target = std::move(target), text = std::move(text), finish, windowOrigin](
                     const std::shared_ptr<webview_internal::Page>& page, Size viewport, Point offset) {
    finish(action == "tap" ? page->tap(target, viewport, offset, windowOrigin) : page->type(target, text));
  });
}

void WebView::loadData(std::string data, std::string mimeType, std::string textEncodingName,
                       std::optional<URL> baseURL) {
  PF_DCHECK_ON_MAIN_THREAD();
  // While a load is running this also raises generation_, so that load's late reports do not reach
  // the delegate.
  stopLoading();
  dropPage();
  if (scrollView_) scrollView_->setContentOffset(Point());
  // Without a context, stringByEvaluatingJavaScriptFromString answers "" until the next navigation
  // makes a new one.
  context_.reset();
  loadedData_ = LoadedData{std::move(data), std::move(mimeType), std::move(textEncodingName), std::move(baseURL)};
}

// Lets go of the current page but leaves generation_, loading_, request_ and context_ alone;
// callers change those as their case needs.
void WebView::dropPage() {
  // The picture of the page that goes goes with it.
  if (scrollView_) scrollView_->layer()->setContents(nullptr);
  pendingStart_.reset();
  if (!page_) return;
  // The move leaves page_ null at once, while the closure keeps the page alive until its stop()
  // has run on the web thread.
  auto page = std::move(page_);
  WebThread::shared().perform([page] { page->stop(); });
}

// History example: with A shown, loading B makes the back list [A], and loading C makes it [A, B].
// Going back then loads B and leaves [A]; C is not kept, as there is no forward list. A reload
// leaves the list as it is.
void WebView::startNavigation(const net::URLRequest& request, WebViewNavigationType type) {
  // The delegate is asked before anything changes, so a refusal leaves the shown page, the history
  // and a running load untouched.
  if (auto d = delegate(); d && !d->shouldStartLoadWithRequest(*this, request, type)) return;
  if (type == WebViewNavigationType::BackForward) {
    if (!backList_.empty()) backList_.pop_back();
  } else if (type != WebViewNavigationType::Reload && request_) {
    // request_ still names the page being left, so this has to happen before request_ is assigned
    // below.
    backList_.push_back(*request_);
  }
  dropPage();
  loadedData_.reset();
  // A new page opens at its top; a reload keeps the place it was read at.
  if (type != WebViewNavigationType::Reload && scrollView_) scrollView_->setContentOffset(Point());
  // Raised before the new page is made: the page carries this number, and whatever the previous
  // page still reports no longer matches.
  const std::uint64_t generation = ++generation_;
  request_ = request;
  loading_ = true;
  // A fresh context for each navigation, so globals set by the previous page's scripts are not
  // seen by the next one.
  context_ = JSContext::create("WebView");
  page_ = webview_internal::Page::make(std::static_pointer_cast<WebView>(shared_from_this()), generation,
                                       context_, request);
  // The restrictions and the script hook must be in place before start(), which cannot be queued
  // before pendingStart_ is set further down.
  page_->setRestrictions(allowsXMLHttpRequest_, subresourceFilter_);
  page_->setScriptHook(pageScriptHook_);
  std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
  dispatch::async(dispatch::mainQueue(), [weak, generation] {
    auto view = weak.lock();
    // Another navigation or a stop in the same turn raises generation_, and the delegate then
    // hears nothing of the overtaken load.
    if (!view || view->generation_ != generation) return;
    if (auto d = view->delegate()) d->webViewDidStartLoad(*view);
  });
  // Through the main queue first: whatever the caller queues for the new
  // context in this turn (a published native object) reaches the web thread
  // before the page's first script; unless the caller hands it over sooner
  // (startLoadingNow).
  pendingStart_ = page_;
  // Queued after the webViewDidStartLoad turn. The generation is checked again because the
  // delegate may have stopped the load or begun another one in that call.
  dispatch::async(dispatch::mainQueue(), [weak, generation] {
    auto view = weak.lock();
    if (view && view->generation_ == generation) view->startPendingLoad();
  });
}

// Starts the load in the caller's own turn. The turn already queued by startNavigation then finds
// pendingStart_ empty and does nothing, so the page is started once. Objects meant for the page's
// first script must be queued before this call.
void WebView::startLoadingNow() {
  PF_DCHECK_ON_MAIN_THREAD();
  startPendingLoad();
}

void WebView::startPendingLoad() {
  if (!pendingStart_) return;
  std::shared_ptr<webview_internal::Page> page = std::move(pendingStart_);
  pendingStart_.reset();
  WebThread::shared().perform([page] { page->start(); });
}

void WebView::pageNavigation(std::uint64_t generation, const net::URLRequest& request,
                             WebViewNavigationType type) {
  // Unlike the other reports this does not require loading_, since a page that has finished
  // loading may still navigate.
  if (generation != generation_) return;
  startNavigation(request, type);
}

void WebView::pageRedirect(std::uint64_t generation, const net::URLRequest& request) {
  if (generation != generation_ || !loading_) return;
  if (auto d = delegate(); d && !d->shouldStartLoadWithRequest(*this, request, WebViewNavigationType::Other)) {
    // The failure is reported before generation_ is raised, because pageFailed ignores a number
    // that is no longer current.
    pageFailed(generation, Error::withMessage("WebKitErrorDomain", 102, "Frame load interrupted"));
    ++generation_;
    dropPage();
    return;
  }
  // The redirect's target takes the place of the address asked for. If B redirects to C, a reload
  // loads C, and a later load of D puts C, not B, on the back list.
  request_ = request;
  auto page = page_;
  WebThread::shared().perform([page, request] { page->followRedirect(request); });
}

void WebView::pageFinished(std::uint64_t generation) {
  if (generation != generation_ || !loading_) return;
  // Cleared before the delegate is called, so the delegate can already send input to the page or
  // begin a new load, and a second report for this load is ignored.
  loading_ = false;
  if (auto d = delegate()) d->webViewDidFinishLoad(*this);
}

void WebView::pageFailed(std::uint64_t generation, const ErrorPtr& error) {
  if (generation != generation_ || !loading_) return;
  // Only the loading state ends here; page_ stays, so scripts and input can still be sent to it.
  loading_ = false;
  if (auto d = delegate()) d->didFailLoadWithError(*this, error);
}

// Bounds and scroll offset are read here on the main thread and passed by value, so the work sees
// the geometry of the moment of the call even if the view scrolls meanwhile. The page may be null,
// and the work has to check for that.
void WebView::withPageLayout(
    std::function<void(const std::shared_ptr<webview_internal::Page>& page, Size viewport, Point offset)> work) {
  const Size viewport = bounds().size;
  const Point offset = scrollView_ ? scrollView_->contentOffset() : Point();
  std::shared_ptr<webview_internal::Page> page = page_;
  WebThread::shared().perform([page, viewport, offset, work = std::move(work)] { work(page, viewport, offset); });
}

// Paints the visible part of the page on the web thread and shows it in the scroll view's layer.
// It reuses the last picture when nothing changed, draws at once when no resources are pending,
// and otherwise waits for them up to kPaintWaitSeconds. The completion is called even when the
// picture is not shown because another load has begun.
void WebView::paintPage(PaintCompletion completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  const double scale = Screen::main().scale();
  // What was painted is what the view shows from then on (its scroll view's
  // contents), unless another page came in the meantime.
  std::weak_ptr<WebView> weak = std::static_pointer_cast<WebView>(shared_from_this());
  const std::uint64_t generation = generation_;
  PaintCompletion shown = [weak, generation, completion = std::move(completion)](ImagePtr picture,
                                                                                std::string failure) {
    if (auto self = weak.lock(); self && self->generation_ == generation && self->scrollView_) {
      self->scrollView_->layer()->setContents(picture);
    }
    if (completion) completion(std::move(picture), std::move(failure));
  };
  withPageLayout([scale, completion = std::move(shown)](const std::shared_ptr<webview_internal::Page>& page,
                                                        Size viewport, Point offset) {
    // Brings the answer back to the main queue, which the wrapped completion needs because it
    // touches the view and its layer.
    auto answer = [completion](ImagePtr picture, std::string failure) {
      if (!completion) return;
      dispatch::async(dispatch::mainQueue(), [completion, picture, failure] { completion(picture, failure); });
    };
    if (!page || !page->document()) return answer(nullptr, "no page");
    // Nothing changed since the last picture (the tree as written out, the
    // size, the place, what was fetched): that picture is the page's still.
    if (const auto& last = page->lastPaint(); last && last->picture && !page->resources().pending() &&
                                              last->viewport == viewport && last->offset == offset &&
                                              last->scale == scale &&
                                              last->arrivals == page->resources().arrivals()) {
      // Writing out the whole tree is the costly comparison, so it comes after the cheap ones on
      // size, offset, scale and arrivals have passed.
      if (webview_internal::PageLayout::markupOf(*page) == last->markup) return answer(last->picture, std::string());
    }
    // A first layout asks for the page's images and style sheets; the
    // picture is made once they are in (or the wait is over).
    std::string failure;
    std::shared_ptr<webview_internal::PageLayout> first = webview_internal::PageLayout::make(*page, viewport, &failure);
    if (!first) return answer(nullptr, failure);
    std::weak_ptr<webview_internal::Page> painted = page;
    auto draw = [painted, viewport, offset, scale, answer](webview_internal::PageLayout& layout) {
      auto context = BitmapContext::createImageContext(viewport, true, scale);
      if (!context) return answer(nullptr, "no picture of that size");
      context->setFillColor(Color::white());
      context->fillRect(Rect(Point(), viewport));
      // Selects the part of the page that is scrolled into view: with offset (0, 200) and a 320 by
      // 480 viewport, page rows 200 to 680 are painted.
      layout.paint(*context, Rect(offset, viewport));
      ImagePtr picture = context->makeImage();
      if (auto p = painted.lock()) {
        // Stores everything the reuse check above compares, so a value that starts to influence
        // the picture has to be added in both places.
        p->lastPaint() = webview_internal::Page::Painted{layout.markup(), viewport, offset, scale,
                                                         p->resources().arrivals(), picture};
      }
      answer(picture, std::string());
    };
    // Everything at hand (bundle files, data: URLs, what was fetched before).
    if (!page->resources().pending()) return draw(*first);
    // This layout is not kept during the wait; each later attempt makes a new one, because
    // arriving style sheets can change it.
    first.reset();
    // Else laid out again once the fetches are in: a style sheet that came
    // may ask for more (its images), waited for too until the deadline.
    struct Attempt {
      // Both the settled callback and the deadline turn may call run; this flag lets the first one
      // that finishes answer and turns later calls into no-ops.
      bool answered = false;
      double deadline = 0;
      std::function<void(bool last)> run;
    };
    auto attempt = std::make_shared<Attempt>();
    // A monotonic clock keeps the wait the same length when the system's time of day is changed.
    attempt->deadline = Clock::monotonic() + kPaintWaitSeconds;
    std::weak_ptr<webview_internal::Page> weakPage = page;
    // run is stored inside the attempt itself, so a strong reference captured in it would form a
    // cycle and the attempt would never be freed.
    std::weak_ptr<Attempt> weakAttempt = attempt;
    attempt->run = [weakPage, weakAttempt, viewport, answer, draw](bool last) {
      auto self = weakAttempt.lock();
      if (!self || self->answered) return;
      auto p = weakPage.lock();
      std::string why = "no page";
      auto layout = p && p->document() ? webview_internal::PageLayout::make(*p, viewport, &why) : nullptr;
      // The layout has to be made before pending() is asked, because making it may request more.
      // If a style sheet arrives and names an image, pending() is true again and the attempt waits
      // another round. With last set, or past the deadline, it draws with what has arrived.
      if (layout && !last && p->resources().pending() && Clock::monotonic() < self->deadline) {
        p->resources().whenSettled([weakAttempt] {
          if (auto a = weakAttempt.lock()) a->run(false);
        });
        return;
      }
      self->answered = true;
      if (!layout) return answer(nullptr, why);
      draw(*layout);
    };
    // The deadline's own turn keeps the attempt alive until then.
    WebThread::shared().runLoop().perform([attempt] { attempt->run(true); }, kPaintWaitSeconds);
    page->resources().whenSettled([weakAttempt] {
      if (auto a = weakAttempt.lock()) a->run(false);
    });
  });
}

void WebView::updatePicture(std::function<void()> done) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Only a page that has its document; one still loading keeps what it
  // showed (the platform shows the old page until the new one paints).
  if (!page_ || pendingStart_ || bounds().size.width < 1 || bounds().size.height < 1) return done();
  // The picture and any failure text are ignored, so done() runs after a failed paint too. done
  // must hold a function, since it is called without a check.
  paintPage([done = std::move(done)](ImagePtr, std::string) { done(); });
}

// Answers with the box of the first match relative to the visible area: an element at page y 500
// with the view scrolled to 200 gives y 300. The answer is empty when there is no document, no
// match, no layout or no box for the element.
void WebView::boxOf(std::string selector, std::function<void(std::optional<Rect>)> completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  withPageLayout([selector = std::move(selector), completion = std::move(completion)](
                     const std::shared_ptr<webview_internal::Page>& page, Size viewport, Point offset) {
    std::optional<Rect> box;
    if (page && page->document()) {
      auto found = page->document()->select(nullptr, selector, true);
      auto layout = found.empty() ? nullptr : webview_internal::PageLayout::make(*page, viewport, nullptr);
      if (layout) box = layout->boxOf(found.front());
      if (box) box->origin = Point(box->origin.x - offset.x, box->origin.y - offset.y);
    }
    if (completion) dispatch::async(dispatch::mainQueue(), [completion, box] { completion(box); });
  });
}

// The scroll offset is left unused because the place is given in the page's own coordinates.
// Without a page the completion gets a default ElementPlace.
void WebView::placeOf(ElementQuery target, std::function<void(ElementPlace)> completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  withPageLayout([target = std::move(target), completion = std::move(completion)](
                     const std::shared_ptr<webview_internal::Page>& page, Size viewport, Point) {
    const ElementPlace place = page ? page->placeOf(target, viewport) : ElementPlace{};
    if (completion) dispatch::async(dispatch::mainQueue(), [completion, place] { completion(place); });
  });
}

// Names the element under a point of the visible area as its tag, plus "#" and its id if it has
// one, such as "div#list". The answer is "" when there is no document, no layout or no element
// there.
void WebView::elementAt(Point point, std::function<void(std::string)> completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  withPageLayout([point, completion = std::move(completion)](const std::shared_ptr<webview_internal::Page>& page,
                                                            Size viewport, Point offset) {
    std::string found;
    if (page && page->document()) {
      auto layout = webview_internal::PageLayout::make(*page, viewport, nullptr);
      // The scroll offset turns the visible point into a page point, the reverse of boxOf: y 300
      // with the view scrolled to 200 looks at page y 500.
      if (_xmlNode* node = layout ? layout->elementAt(Point(point.x + offset.x, point.y + offset.y)) : nullptr) {
        found = node->name ? reinterpret_cast<const char*>(node->name) : "";
        const std::string id = webview_internal::Document::attribute(node, "id");
        if (!id.empty()) found += "#" + id;
      }
    }
    if (completion) dispatch::async(dispatch::mainQueue(), [completion, found] { completion(found); });
  });
}

}  // namespace pf
