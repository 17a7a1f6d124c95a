// The frame of the page screens: loading the page, publishing `native`, the
// crash scene tag and script-error capture before every load (and of every
// page loaded, as it loads).
#include "app/screens/BaseVController.h"

#include <filesystem>

#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/JSExceptionReporter.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/StartupTrace.h"
#include "platform/uikit/NavigationController.h"

namespace app {

namespace {

struct ScreenSettings {
  pf::Mutex mutex;
  bool baseSet PF_GUARDED_BY(mutex) = false;
  std::string appServerBase PF_GUARDED_BY(mutex);
  std::function<void()> showLogin PF_GUARDED_BY(mutex);
};

ScreenSettings& settings() {
  static ScreenSettings* s = new ScreenSettings();
  return *s;
}

// Is `path` the bundle's root or below it (after resolving "..", links)?
bool insideBundle(const std::string& path) {
  std::error_code ec;
  namespace fs = std::filesystem;
  const fs::path root = fs::weakly_canonical(pf::Bundle::main().resourcePath(), ec);
  if (ec || root.empty()) return false;
  const fs::path file = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return false;
  }
  return true;
}

}  // namespace

// ---- Configuration ---------------------------------------------------------

void BaseVController::setAppServerBaseURL(std::string url) {
  auto& s = settings();
  pf::MutexLock lock(s.mutex);
  s.appServerBase = std::move(url);
  s.baseSet = true;
}

std::string BaseVController::appServerBaseURL() {
  auto& s = settings();
  {
    pf::MutexLock lock(s.mutex);
    if (s.baseSet) return s.appServerBase;
  }
  return pf::Settings::string("AppServerBaseURL");
}

void BaseVController::letPagesReachAppServer() {
  pf::WebView::setAppServerURLSource(&BaseVController::appServerBaseURL);
}

bool BaseVController::mayPublishNativeTo(const std::optional<pf::URL>& url) {
  if (!url) return false;
  if (url->isFileURL()) return insideBundle(url->path());
  const std::string scheme = url->scheme();
  if (scheme != "http" && scheme != "https") return false;
  auto base = pf::URL::parse(appServerBaseURL());
  if (!base || base->scheme() != scheme || base->host().empty()) return false;
  return base->host() == url->host() && base->effectivePort() == url->effectivePort();
}

void BaseVController::setShowLoginHandler(std::function<void()> handler) {
  auto& s = settings();
  pf::MutexLock lock(s.mutex);
  s.showLogin = std::move(handler);
}

// ---- Screen life ----------------------------------------------------------

pf::JSExportObject BaseVController::exportObject() {
  return pf::JSExportObject::make(self<BaseVController>(), JSExportBase::exportTable());
}

void BaseVController::viewDidLoad() {
  PF_DCHECK_ON_MAIN_THREAD();
  pf::ViewController::viewDidLoad();
  // The screen's web view, as its interface resource would provide it:
  // filling the screen, owned by the view tree, known weakly here.
  letPagesReachAppServer();
  auto webView = std::make_shared<pf::WebView>(view()->bounds());
  view()->addSubview(webView);
  webView->setDelegate(std::static_pointer_cast<pf::WebViewDelegate>(self<BaseVController>()));
  webOne_ = webView;

  const std::string path = pf::Bundle::main().pathForResource(pageResource(), "html", "HTML/html");
  if (path.empty()) {
    // A page missing from the bundle leaves the screen empty, nothing more.
    pf::log("page resource missing: " + pageResource() + ".html");
  } else {
    if (pf::startup::enabled()) pf::startup::mark("page-load-requested " + pageResource());
    webView->loadRequest(pf::net::URLRequest(pf::URL::fileURL(path)));
  }
  webView->scrollView()->setBounces(false);
  if (publishesOnViewDidLoad()) {
    publishNative(webView->javaScriptContext(),
                  webView->request() ? webView->request()->url() : std::nullopt);
    // The page has what it needs before its first script (its `native` and
    // the server base above): it loads on the web thread while this turn
    // goes on, which at launch is the rest of the app's start-up.
    webView->startLoadingNow();
  }
}

void BaseVController::viewDidAppear(bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  pf::ViewController::viewDidAppear(animated);
  if (!disablesPopGestureOnAppear()) return;
  if (auto* nav = navigationController()) nav->interactivePopGestureRecognizer().setEnabled(false);
}

void BaseVController::didReceiveMemoryWarning() {
  pf::ViewController::didReceiveMemoryWarning();
  pf::log("内存报警");
}

bool BaseVController::shouldStartLoadWithRequest(pf::WebView& webView,
                                                 const pf::net::URLRequest& request,
                                                 pf::WebViewNavigationType) {
  zod::CrashReporter::sharedInstance().setSceneTag(sceneTag());
  // Script errors are taken only from pages that may see `native`: the page
  // the web view holds now (which the capture hooks) and where it is going.
  // Any other page could fill the crash store with reports of its choosing.
  const bool pageIsOurs = mayPublishNativeTo(request.url()) &&
                          (!webView.request() || mayPublishNativeTo(webView.request()->url()));
  zod::JSExceptionReporter::startCaptureJSExceptionWithWebView(
      std::static_pointer_cast<pf::WebView>(webView.shared_from_this()), true, pageIsOurs);
  // That hooks the page the web view holds now; the page this load brings
  // gets a fresh script context, hooked as soon as its document is in (at
  // the address it ended at) and before its first script runs. The capture
  // script's install-once check keeps a page from being hooked twice.
  webView.setPageScriptHook([](pf::JSContext& context, const pf::URL& pageURL) {
    zod::JSExceptionReporter::startCaptureJSExceptionInPage(context, true, mayPublishNativeTo(pageURL));
  });
  // A redirect keeps the page's context: a page going where `native` may not
  // follow loses it before anything of the new origin runs.
  if (!mayPublishNativeTo(request.url())) {
    if (auto context = webView.javaScriptContext()) {
      context->perform([](pf::JSContext& c) {
        c.globalObject().setProperty("native", c.undefinedValue());
      });
    }
  }
  return true;
}

void BaseVController::webViewDidStartLoad(pf::WebView& webView) {
  if (pf::startup::enabled()) pf::startup::mark("page-did-start " + pageResource());
  publishNative(webView.javaScriptContext(),
                webView.request() ? webView.request()->url() : std::nullopt);
}

void BaseVController::webViewDidFinishLoad(pf::WebView& webView) {
  if (pf::startup::enabled()) pf::startup::mark("page-did-finish " + pageResource());
  pageFinishedAt_ = pf::Clock::monotonic();
  context_ = webView.javaScriptContext();
  if (!context_) return;
  const auto url = webView.request() ? webView.request()->url() : std::nullopt;
  publishNative(context_, url);
  if (!mayPublishNativeTo(url)) return;
  if (evaluatesStyleScripts()) {
    webView.stringByEvaluatingJavaScriptFromString(
        "document.documentElement.style.webkitUserSelect='none';");
    webView.stringByEvaluatingJavaScriptFromString(
        "document.documentElement.style.webkitTouchCallout='none';");
  }
  pageDidFinishLoad(*context_);
}

void BaseVController::pageShowsAgain(const std::shared_ptr<pf::WebView>& shown) {
  PF_DCHECK_ON_MAIN_THREAD();
  context_ = shown && !shown->isLoading() ? shown->javaScriptContext() : nullptr;
}

void BaseVController::publishNative(const std::shared_ptr<pf::JSContext>& context,
                                    const std::optional<pf::URL>& url) {
  if (!context || !mayPublishNativeTo(url)) return;
  context->setObject("native", exportObject());
  // The bundle's pages reach the app server this process is configured for
  // (their scripts read the global `appServerBase` before their own default).
  if (url->isFileURL()) {
    const std::string base = appServerBaseURL();
    if (!base.empty()) {
      context->evaluateScriptAsync(
          "var appServerBase = " +
          pf::JSONSerialization::write(pf::Value(base), nullptr, {.allowFragments = true}) + ";");
    }
  }
}

void BaseVController::onMain(std::function<void(BaseVController&)> fn) {
  std::weak_ptr<BaseVController> weak = self<BaseVController>();
  pf::dispatch::async(pf::dispatch::mainQueue(), [weak, fn = std::move(fn)] {
    if (auto screen = weak.lock()) fn(*screen);
  });
}

void BaseVController::showLogin() {
  std::function<void()> handler;
  {
    auto& s = settings();
    pf::MutexLock lock(s.mutex);
    handler = s.showLogin;
  }
  if (!handler) {
    pf::log("showLogin: no login road installed");
    return;
  }
  pf::dispatch::async(pf::dispatch::mainQueue(), std::move(handler));
}

}  // namespace app
