// The driver's view of the tab shell and of the payment web view that the
// paying screens lay over themselves, and the pictures of the screen.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/driver/Driver.h"
#include "app/screens/BaseVController.h"
#include "app/screens/PaymentWebView.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/ScriptEngine.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/NavigationController.h"
#include "platform/uikit/ScrollView.h"
#include "platform/uikit/Snapshot.h"
#include "platform/uikit/Window.h"
#include "platform/webview/WebView.h"
#include "ui/TKTabBar.h"
#include "ui/TKTabBarController.h"
#include "ui/TKTabBarItem.h"

namespace app {

namespace {

// A page's text as a reader sees it, from its markup: block elements on lines
// of their own, fields with their values in brackets, runs of blanks as one.
// What a snapshot shows of a page that cannot be laid out.
constexpr const char* kPageTextScript = R"js((function () {
  var html = document.body ? String(document.body.innerHTML) : '';
  return html
      .replace(/<(script|style)\b[\s\S]*?<\/\1>/gi, '')
      .replace(/<(input|select|textarea)\b[^>]*?\bid="([^"]*)"[^>]*>/gi, function (m, tag, id) {
        var e = document.getElementById(id);
        var value = e ? String(e.value || '') : '';
        return /type="(hidden|checkbox)"/i.test(m) ? '' : ' [' + value + '] ';
      })
      .replace(/<\/?(h[1-6]|p|li|ul|ol|div|form|table|tr|br|button)\b[^>]*>/gi, '\n')
      .replace(/<[^>]*>/g, '')
      .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&#39;/g, "'")
      .replace(/&amp;/g, '&')
      .replace(/[ \t]+/g, ' ').replace(/\s*\n\s*/g, '\n').trim();
})())js";

std::string argumentText(const pf::Value& v) { return v.isString() ? v.string() : v.description(); }

// The tab shell on screen: the key window's root or a screen it presents or
// holds in a navigation controller. Null when none.
std::shared_ptr<ui::TKTabBarController> tabShell() {
  pf::Window* window = pf::Application::shared().keyWindow();
  pf::ViewControllerPtr screen = window ? window->rootViewController() : nullptr;
  for (int depth = 0; screen && depth < 8; ++depth) {
    if (auto tabs = std::dynamic_pointer_cast<ui::TKTabBarController>(screen)) return tabs;
    if (pf::ViewControllerPtr presented = screen->presentedViewController()) {
      screen = presented;
    } else if (auto nav = std::dynamic_pointer_cast<pf::NavigationController>(screen)) {
      screen = nav->topViewController();
    } else {
      break;
    }
  }
  return nullptr;
}

// The payment web view on top of the window (the last in drawing order):
// any payment view lying there counts, whichever reference holds it.
std::shared_ptr<pf::WebView> shownPayView() { return Driver::shownPaymentView(); }

// The page a finger reaches: the web view that the window's hit-test finds
// at the screen's centre (every page here fills the screen, the payment
// views as the screens' own), whatever lies on top there. Null when that
// is no page (an empty window, a view that covers the page).
std::shared_ptr<pf::WebView> touchedView() {
  pf::Window* window = pf::Application::shared().keyWindow();
  if (!window) return nullptr;
  const pf::Rect b = window->bounds();
  return Driver::webViewAt(b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2);
}

std::string urlOf(const pf::WebView& view) {
  const auto& request = view.request();
  return request && request->url() ? request->url()->string() : std::string();
}

// The part of `view` that a person sees and can touch, in the view's own
// points from its top: inside the key window, and above the tab bar when
// the tab shell shows it over the view. Nullopt when none is.
struct Span {
  double top = 0;
  double bottom = 0;
  bool aboveTabBar = false;  // the tab bar covers the view below it
};
std::optional<Span> touchableSpan(const pf::WebView& view) {
  pf::Window* window = pf::Application::shared().keyWindow();
  if (!window || view.window() != window) return std::nullopt;
  const pf::Rect frame = view.convertRectToView(view.bounds(), nullptr);
  const pf::Rect shown = window->bounds();
  double top = std::max(frame.minY(), shown.minY());
  double bottom = std::min(frame.maxY(), shown.maxY());
  bool aboveTabBar = false;
  if (auto tabs = tabShell(); tabs && !tabs->isTabBarHidden()) {
    const std::shared_ptr<ui::TKTabBar>& bar = tabs->tabBar();
    if (bar && bar->window() == window && !bar->isHidden()) {
      // The bar lies along the window's bottom, over the screen's view.
      const pf::Rect covered = bar->convertRectToView(bar->bounds(), nullptr);
      if (covered.maxY() > top && covered.minY() < bottom) {
        bottom = std::min(bottom, covered.minY());
        aboveTabBar = true;
      }
    }
  }
  if (bottom <= top) return std::nullopt;
  return Span{top - frame.minY(), bottom - frame.minY(), aboveTabBar};
}

// Drags `view`'s page as a person does before touching an element whose
// laid-out box is `box` (page points): the least that brings the whole box
// into the touchable span (its top to the span's top when it is taller),
// never past the page's ends. "" once the box's centre lies in the span (a
// finger comes down there), else why it cannot.
std::string scrollIntoView(pf::WebView& view, const pf::Rect& box, pf::Size pageSize) {
  const std::optional<Span> span = touchableSpan(view);
  if (!span) return "lies in a page that the window does not show";
  const std::shared_ptr<pf::ScrollView> scroller = view.scrollView();
  const pf::Point offset = scroller->contentOffset();
  double y = offset.y;
  if (box.size.height > span->bottom - span->top || box.minY() - y < span->top) {
    y = std::floor(box.minY() - span->top);
  } else if (box.maxY() - y > span->bottom) {
    y = std::ceil(box.maxY() - span->bottom);
  }
  y = std::clamp(y, 0.0, std::max(0.0, std::ceil(pageSize.height - view.bounds().size.height)));
  const double centre = box.midY() - y;
  if (centre < span->top || centre >= span->bottom) {
    return std::string("lies where no scrolling of its page brings it into the window") +
           (span->aboveTabBar ? " above the tab bar" : "");
  }
  if (y != offset.y) scroller->setContentOffset(pf::Point(offset.x, y));
  return std::string();
}

// A laid-out box in the window's points, as a road sees it.
pf::Value windowBox(const pf::WebView& view, const pf::Rect& inView) {
  const pf::Rect r = view.convertRectToView(inView, nullptr);
  return pf::Value::dictionary({{"x", pf::Value(r.origin.x)},
                                {"y", pf::Value(r.origin.y)},
                                {"width", pf::Value(r.size.width)},
                                {"height", pf::Value(r.size.height)}});
}

// What a finger at (x, y) reaches, for a road: the view's class, and when it
// is part of a page, that page's URL, whether it is a payment view's and
// whether it is the visible screen's own page.
pf::Value describeViewAt(double x, double y) {
  pf::View* hit = Driver::viewAt(x, y);
  if (!hit) return pf::Value::null();
  auto web = Driver::webViewAt(x, y);
  auto page = std::dynamic_pointer_cast<BaseVController>(Driver::visibleScreen());
  auto own = page ? page->webOne() : nullptr;
  return pf::Value::dictionary({{"view", pf::Value(hit->className())},
                                {"page", web ? pf::Value(urlOf(*web)) : pf::Value::null()},
                                {"payment", pf::Value(web && PaymentWebView::isPaymentView(*web))},
                                {"screenPage", pf::Value(web && web == own)}});
}

// The payment view's page once it has finished loading.
std::shared_ptr<pf::JSContext> payContext() {
  auto view = shownPayView();
  if (!view || view->isLoading()) return nullptr;
  return view->javaScriptContext();
}

// The last path component of a URL, without its query.
std::string pageName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path.substr(path.rfind('/') + 1);
}

// Letters, digits, '-' and '_' only, at most 40 of them: a file name part.
std::string fileWord(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (out.size() >= 40) break;
    if (std::isalnum(c) || c == '-' || c == '_') out += static_cast<char>(c);
  }
  return out;
}

struct PageText {
  pf::Rect frame;  // the web view's, in the window
  std::string text;
  pf::ImagePtr picture;  // the page as laid out and painted (null: its text)
  std::string failure;   // why there is no picture
};

// The screen as the platform draws it (each painted page in its web view, an
// alert over it) and the text of a page that could not be laid out in its
// web view's place (and why, in the corner).
//
// `ctx` holds the screen as drawn on the main thread
// (pf::screenSnapshotContext); the rest runs on any thread (the driver's
// picture queue), so that the app goes on while a picture is finished and
// written.
bool writeScreenPNG(const std::shared_ptr<pf::BitmapContext>& ctx,
                    const std::vector<PageText>& pages, const std::string& path) {
  if (!ctx) return false;
  pf::TextAttributes attrs;
  attrs.font = pf::Font::systemFont(11);
  attrs.foregroundColor = pf::Color{0.1, 0.1, 0.1, 1};
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const PageText& page = pages[i];
    // A painted page is in the window's own drawing (its web view shows it).
    if (page.picture || page.frame.size.width <= 0 || page.frame.size.height <= 0) continue;
    // A page laid over the screen's own (the payment view) hides it.
    if (i > 0) {
      ctx->setFillColor(pf::Color::white());
      ctx->fillRect(page.frame);
    }
    ctx->saveGState();
    ctx->clipToRect(page.frame);
    {
      const pf::Rect inside{{page.frame.origin.x + 6, page.frame.origin.y + 6},
                            {page.frame.size.width - 12, page.frame.size.height - 12}};
      ctx->drawText(page.text, inside, attrs);
      // Said in the corner: this is the page's text, not the page.
      pf::TextAttributes note = attrs;
      note.font = pf::Font::systemFont(9);
      note.foregroundColor = pf::Color{0.7, 0.1, 0.1, 1};
      note.alignment = pf::TextAlignment::Right;
      note.numberOfLines = 1;
      const std::string why =
          "text only: " + (page.failure.empty() ? std::string("not painted in time") : page.failure);
      ctx->drawText(why, pf::Rect{{page.frame.origin.x + 4, page.frame.origin.y + page.frame.size.height - 14},
                                  {page.frame.size.width - 8, 12}},
                    note);
    }
    ctx->restoreGState();
  }
  pf::ImagePtr image = ctx->makeImage();
  // Fast compression: a screen's picture is written on every change, and the
  // road's end waits for the last one.
  pf::BitmapRef bitmap = image ? image->bitmap() : nullptr;
  const pf::ImageData png = bitmap ? pf::encodePNG(*bitmap, pf::PNGCompression::Fast) : pf::ImageData();
  return !png.empty() && pf::FileManager::writeFileAtomically(path, png, 0644);
}

// Whether an animation begun with View::animate may still be running (its
// completion, which may change what shows, not yet run).
bool animating() {
  const double now = pf::Clock::monotonic();
  for (const pf::View::AnimationRecord& a : pf::View::recordedAnimations()) {
    if (a.startedAt + a.delay + a.duration >= now) return true;
  }
  return false;
}

// What the user sees, as a file name part, once it has settled (nullopt
// while a page loads, an animation runs or the screen's view is not yet in
// the window); `pages` gets the web views showing pages.
std::optional<std::string> settledScreen(std::vector<std::shared_ptr<pf::WebView>>* pages) {
  pf::Window* window = pf::Application::shared().keyWindow();
  auto screen = Driver::visibleScreen();
  if (!window || !screen || animating()) return std::nullopt;
  // A screen selected or pushed shows once its view is in the window.
  pf::ViewPtr view = screen->viewIfLoaded();
  if (!view || view->window() != window) return std::nullopt;
  if (auto page = std::dynamic_pointer_cast<BaseVController>(screen)) {
    auto web = page->webOne();
    if (!page->context() || (web && web->isLoading())) return std::nullopt;
    if (web && web->window()) pages->push_back(web);
  }
  std::string what = screen->className();
  if (auto pay = shownPayView()) {
    if (pay->isLoading()) return std::nullopt;
    what += "-" + fileWord(pageName(urlOf(*pay)));
    pages->push_back(pay);
  }
  if (auto tabs = tabShell(); tabs && tabs->isTabBarHidden()) what += "-notabs";
  if (pf::AlertRegistry::topAlert()) what += "-alert";
  return what;
}

}  // namespace

std::shared_ptr<pf::WebView> Driver::shownPaymentView() {
  pf::Window* window = pf::Application::shared().keyWindow();
  if (!window) return nullptr;
  auto views = PaymentWebView::viewsIn(*window);
  return views.empty() ? nullptr : views.back();
}

pf::View* Driver::viewAt(double x, double y) {
  pf::Window* window = pf::Application::shared().keyWindow();
  return window ? window->hitTest(pf::Point{x, y}) : nullptr;
}

std::shared_ptr<pf::WebView> Driver::webViewAt(double x, double y) {
  for (pf::View* v = viewAt(x, y); v; v = v->superview()) {
    if (auto* web = dynamic_cast<pf::WebView*>(v)) {
      return std::dynamic_pointer_cast<pf::WebView>(web->shared_from_this());
    }
  }
  return nullptr;
}

// A picture on its way: its pages painted and read (on the pages' thread),
// then the window drawn and the file written (on the picture queue).
struct Driver::Capture {
  std::string what;  // what showed when it began
  std::vector<std::shared_ptr<pf::WebView>> views;
  std::vector<PageText> pages;
  int pending = 0;  // paintings and texts not yet back
  bool writing = false;
  std::optional<std::string> written;  // its path, once written
  std::string failure;
};

void Driver::installScreenFunctions() {
  using Answer = pf::ScriptEngine::Answer;
  using Args = std::vector<pf::Value>;
  pf::ScriptEngine& js = *engine_;

  js.setAsyncFunction("tapTab", [this](const Args& a, std::uint64_t p) {
    const std::int64_t index = a.empty() ? 0 : a[0].integerValue();
    waitFor(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "tab " + std::to_string(index),
            [index]() -> std::optional<pf::Value> {
              auto tabs = tabShell();
              if (!tabs || tabs->isTabBarHidden()) return std::nullopt;
              const auto& items = tabs->tabBar()->items();
              if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return std::nullopt;
              // As a finger would: the item's touch-down goes through the bar.
              if (!items[static_cast<std::size_t>(index)]->simulateTap()) return std::nullopt;
              return pf::Value(index);
            });
  });
  js.setFunction("tabBarHidden", [](const Args&) {
    auto tabs = tabShell();
    return Answer::ok(tabs ? pf::Value(tabs->isTabBarHidden()) : pf::Value::null());
  });
  js.setFunction("payView", [](const Args&) {
    auto view = shownPayView();
    if (!view) return Answer::ok(pf::Value::null());
    pf::Window* window = pf::Application::shared().keyWindow();
    const auto count = static_cast<std::int64_t>(window ? PaymentWebView::viewsIn(*window).size() : 0);
    return Answer::ok(pf::Value::dictionary({{"url", pf::Value(urlOf(*view))},
                                             {"loading", pf::Value(view->isLoading())},
                                             {"count", pf::Value(count)}}));
  });
  js.setFunction("viewAt", [](const Args& a) {
    pf::Window* window = pf::Application::shared().keyWindow();
    if (!window) return Answer::ok(pf::Value::null());
    const pf::Rect b = window->bounds();
    const double x = a.size() > 1 && a[0].isNumber() ? a[0].doubleValue() : b.origin.x + b.size.width / 2;
    const double y = a.size() > 1 && a[1].isNumber() ? a[1].doubleValue() : b.origin.y + b.size.height / 2;
    return Answer::ok(describeViewAt(x, y));
  });
  js.setAsyncFunction("waitForPayView", [this](const Args& a, std::uint64_t p) {
    const std::string part = a.empty() ? std::string() : argumentText(a[0]);
    waitFor(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "the payment view with " + part,
            [part]() -> std::optional<pf::Value> {
              auto view = shownPayView();
              if (!view || !payContext()) return std::nullopt;
              const std::string url = urlOf(*view);
              // `part` may list alternatives: "a|b".
              std::size_t start = 0;
              while (start <= part.size()) {
                const std::size_t bar = std::min(part.find('|', start), part.size());
                if (url.find(part.substr(start, bar - start)) != std::string::npos) return pf::Value(url);
                start = bar + 1;
              }
              return std::nullopt;
            });
  });
  js.setAsyncFunction("waitForNoPayView", [this](const Args& a, std::uint64_t p) {
    waitFor(p, timeoutArg(a.empty() ? pf::Value() : a[0]), "the payment view to go",
            []() -> std::optional<pf::Value> {
              if (shownPayView()) return std::nullopt;
              return pf::Value(true);
            });
  });
  js.setAsyncFunction("payState", [this](const Args& a, std::uint64_t p) {
    std::string expr = a.empty() ? "undefined" : argumentText(a[0]);
    evaluateWait(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "payment page state " + expr,
                 "(" + expr + "\n)", false, payContext);
  });
  js.setAsyncFunction("waitForPayState", [this](const Args& a, std::uint64_t p) {
    std::string expr = a.empty() ? "undefined" : argumentText(a[0]);
    evaluateWait(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "payment page condition " + expr,
                 "(" + expr + "\n)", true, payContext);
  });
  js.setAsyncFunction("payCall", [this](const Args& a, std::uint64_t p) {
    std::string fn = a.empty() ? std::string() : argumentText(a[0]);
    callWait(p, fn, Args(a.size() > 1 ? a.begin() + 1 : a.end(), a.end()), payContext);
  });
  js.setAsyncFunction("tap", [this](const Args& a, std::uint64_t p) {
    inputWait(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "tap", false, a.empty() ? "" : argumentText(a[0]), "");
  });
  js.setAsyncFunction("tapText", [this](const Args& a, std::uint64_t p) {
    inputWait(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "tap", true, a.empty() ? "" : argumentText(a[0]), "");
  });
  js.setAsyncFunction("type", [this](const Args& a, std::uint64_t p) {
    inputWait(p, timeoutArg(a.size() > 2 ? a[2] : pf::Value()), "type", false, a.empty() ? "" : argumentText(a[0]),
              a.size() > 1 ? argumentText(a[1]) : "");
  });
  js.setAsyncFunction("boxOf", [this](const Args& a, std::uint64_t p) {
    const std::string selector = a.empty() ? std::string() : argumentText(a[0]);
    struct State {
      bool inFlight = false;
      std::optional<pf::Value> box;
    };
    auto state = std::make_shared<State>();
    // Until the page on top has loaded and lays the element out (a page may
    // add or show it as its replies come); asked of the page once at a time.
    waitFor(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "the box of " + selector,
            [state, selector]() -> std::optional<pf::Value> {
              if (state->box) return state->box;
              if (state->inFlight) return std::nullopt;
              auto view = touchedView();
              if (!view || view->isLoading() || !view->javaScriptContext()) return std::nullopt;
              state->inFlight = true;
              std::weak_ptr<pf::WebView> weak = view;
              view->boxOf(selector, [state, weak](std::optional<pf::Rect> box) {
                state->inFlight = false;
                auto shown = weak.lock();
                if (!box || !shown) return;
                // In the window's points, as the snapshots show it.
                state->box = windowBox(*shown, *box);
              });
              return std::nullopt;
            });
  });
  js.setAsyncFunction("scrollTo", [this](const Args& a, std::uint64_t p) {
    const std::string selector = a.empty() ? std::string() : argumentText(a[0]);
    struct State {
      bool inFlight = false;
      std::optional<pf::Value> box;
    };
    auto state = std::make_shared<State>();
    auto failure = std::make_shared<std::string>();
    const pf::WebView::ElementQuery query{pf::WebView::ElementQuery::By::Selector, selector};
    waitFor(
        p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()), "an element to scroll to: " + selector,
        [state, failure, query]() -> std::optional<pf::Value> {
          if (state->box) return state->box;
          if (state->inFlight || !failure->empty()) return std::nullopt;
          auto view = touchedView();
          if (!view || view->isLoading() || !view->javaScriptContext()) return std::nullopt;
          state->inFlight = true;
          std::weak_ptr<pf::WebView> weak = view;
          view->placeOf(query, [state, failure, query, weak](pf::WebView::ElementPlace place) {
            state->inFlight = false;
            auto shown = weak.lock();
            if (!shown || !place.box) return;  // looked for again on the next turn
            const std::string why = scrollIntoView(*shown, *place.box, place.pageSize);
            if (!why.empty()) {
              *failure = query.value + " " + why;
              return;
            }
            const pf::Point offset = shown->scrollView()->contentOffset();
            state->box = windowBox(*shown, pf::Rect(place.box->origin.x - offset.x, place.box->origin.y - offset.y,
                                                    place.box->size.width, place.box->size.height));
          });
          return std::nullopt;
        },
        failure);
  });
  js.setFunction("lastSnapshot", [this](const Args&) { return Answer::ok(pf::Value(lastSnapshot_)); });
  js.setAsyncFunction("picture", [this](const Args& a, std::uint64_t p) {
    takePicture(p, timeoutArg(a.size() > 1 ? a[1] : pf::Value()),
                a.empty() || a[0].isNil() ? std::string() : fileWord(argumentText(a[0])));
  });
  js.setAsyncFunction("waitForSnapshot", [this](const Args& a, std::uint64_t p) {
    takePicture(p, timeoutArg(a.empty() ? pf::Value() : a[0]), std::string());
  });
}

void Driver::inputWait(std::uint64_t p, double timeout, std::string action, bool byText, std::string target,
                       std::string typed) {
  struct State {
    bool inFlight = false;
    std::optional<pf::Value> delivered;
  };
  auto state = std::make_shared<State>();
  auto failure = std::make_shared<std::string>();
  pf::WebView::ElementQuery query{byText ? pf::WebView::ElementQuery::By::Text : pf::WebView::ElementQuery::By::Selector,
                                  target};
  const std::string what = (action == "tap" ? "an element to tap: " : "a field to type into: ") + target;
  // Until the page on top has loaded, no alert covers it and the element is
  // there (a page may add it as its replies come); then once.
  waitFor(
      p, timeout, what,
      [state, failure, action, query, typed]() -> std::optional<pf::Value> {
        if (state->delivered) return state->delivered;
        if (state->inFlight || !failure->empty() || pf::AlertRegistry::topAlert()) return std::nullopt;
        auto view = touchedView();
        if (!view || view->isLoading() || !view->javaScriptContext()) return std::nullopt;
        state->inFlight = true;
        auto done = [state, failure](pf::WebView::InputResult result) {
          state->inFlight = false;
          if (!result.found) return;  // looked for again on the next turn
          if (!result.error.empty()) {
            *failure = result.error;
          } else {
            state->delivered = pf::Value(result.element);
          }
        };
        // As a person does: the page dragged first, so that the element
        // lies in the window above the tab bar, then touched there.
        std::weak_ptr<pf::WebView> weak = view;
        view->placeOf(query, [state, failure, action, query, typed, done, weak](pf::WebView::ElementPlace place) {
          auto shown = weak.lock();
          // Looked at again on the next turn when something else came on
          // top meanwhile.
          if (!shown || shown != touchedView() || pf::AlertRegistry::topAlert()) {
            state->inFlight = false;
            return;
          }
          // An element without a box (none yet, or a page that cannot be
          // laid out) is left to the input itself.
          if (place.box) {
            const std::string why = scrollIntoView(*shown, *place.box, place.pageSize);
            if (!why.empty()) {
              state->inFlight = false;
              *failure = query.value + " " + why;
              return;
            }
          }
          if (action == "tap") {
            shown->tap(query, done);
          } else {
            shown->typeText(query, typed, done);
          }
        });
        return std::nullopt;
      },
      failure);
}

void Driver::takePicture(std::uint64_t p, double timeout, std::string label) {
  struct Shot {
    std::shared_ptr<Capture> capture;
  };
  auto shot = std::make_shared<Shot>();
  auto failure = std::make_shared<std::string>();
  waitFor(
      p, timeout, "a settled screen to take its picture",
      [this, shot, failure, label, timeout]() -> std::optional<pf::Value> {
        if (options_.snapshotFolder.empty()) return pf::Value(std::string());
        std::shared_ptr<Capture>& capture = shot->capture;
        if (capture && capture->written) return pf::Value(*capture->written);
        if (capture && !capture->failure.empty()) {
          *failure = capture->failure;
          return std::nullopt;
        }
        // Every page's painting and text are waited for, however long a
        // loaded machine takes: a picture drawn before they are back would
        // show a page by its text, or as it was before, not what shows. The
        // call's own time-out bounds the wait (a web thread that never
        // answers fails the call).
        if (capture && (capture->writing || capture->pending > 0)) return std::nullopt;
        std::vector<std::shared_ptr<pf::WebView>> pages;
        const std::optional<std::string> settled = settledScreen(&pages);
        if (capture) {
          // Its pages painted (a page that cannot be laid out is shown by
          // its text): drawn now if the screen still shows what it showed
          // when they were asked for, else taken again.
          if (settled && *settled == capture->what && pages == capture->views) {
            writePicture(capture, label);
            return std::nullopt;
          }
          capture.reset();
        }
        if (!settled) return std::nullopt;
        capture = std::make_shared<Capture>();
        capture->what = *settled;
        capture->views = pages;
        // Each page laid out and painted by its web view; its text too, for
        // a page that cannot be laid out.
        for (const auto& web : pages) {
          const std::size_t index = capture->pages.size();
          capture->pages.push_back(
              {web->convertRectToView(web->bounds(), nullptr), std::string(), nullptr, std::string()});
          std::weak_ptr<Capture> weak = capture;
          ++capture->pending;
          web->paintPage([weak, index](pf::ImagePtr picture, std::string why) {
            auto c = weak.lock();
            if (!c || c->writing) return;
            c->pages[index].picture = std::move(picture);
            c->pages[index].failure = std::move(why);
            --c->pending;
          });
          auto context = web->javaScriptContext();
          if (!context) continue;
          ++capture->pending;
          context->evaluateScriptAsync(kPageTextScript, "driver", [weak, index](pf::Value v) {
            auto c = weak.lock();
            if (!c || c->writing) return;
            if (v.isString()) c->pages[index].text = v.string();
            --c->pending;
          });
        }
        // Every other page on screen painted as it is now too (a payment
        // view left beneath the one on top shows its page, not a blank view).
        if (pf::Application::shared().keyWindow()) {
          std::weak_ptr<Capture> weak = capture;
          ++capture->pending;
          whenPicturesCurrent(
              [weak, timeout](bool current) {
                auto c = weak.lock();
                if (!c || c->writing) return;
                if (!current) {
                  c->failure = "the pages on screen were not painted within " + std::to_string(int(timeout)) + " s";
                  return;
                }
                --c->pending;
              },
              timeout);
        }
        return std::nullopt;
      },
      failure);
}

void Driver::writePicture(const std::shared_ptr<Capture>& capture, const std::string& label) {
  pf::Window* window = pf::Application::shared().keyWindow();
  capture->writing = true;
  char number[16];
  std::snprintf(number, sizeof number, "%02d-", ++snapshots_);
  const std::string path = options_.snapshotFolder + "/" + options_.snapshotPrefix + number + capture->what +
                           (label.empty() ? "" : "-" + label) + ".png";
  // The window is drawn now, as it is, with the alert on top of it; the
  // page texts go on it, and the picture is encoded and written, on the
  // picture queue.
  std::shared_ptr<pf::BitmapContext> drawn = pf::screenSnapshotContext(*window);
  if (!pictureQueue_) pictureQueue_ = pf::dispatch::createSerialQueue("driver.pictures");
  std::weak_ptr<int> alive = alive_;
  pf::dispatch::async(pictureQueue_, [this, alive, drawn, capture, path] {
    const bool written = writeScreenPNG(drawn, capture->pages, path);
    pf::dispatch::async(pf::dispatch::mainQueue(), [this, alive, written, capture, path] {
      if (alive.expired()) return;
      if (!written) {
        capture->failure = "could not write the picture " + path;
        return;
      }
      capture->written = path;
      lastSnapshot_ = path;
      std::fprintf(options_.out, "snapshot %s\n", path.c_str());
      std::fflush(options_.out);
    });
  });
}

}  // namespace app
