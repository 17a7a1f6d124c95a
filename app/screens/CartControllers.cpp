/*
 * Runs the shared life of the two cart screens and builds other screens by name. Loading the view
 * creates the web view and starts the bundled page; when a load finishes, the page's script
 * context is kept and, if the page's URL is accepted, given the screen's export object as
 * `native`. A push goes through a runtime registry: the screen classes are registered on first
 * use, then the named one is created, titled and pushed.
 */
#include "app/screens/CartControllers.h"

#include <mutex>

#include "app/screens/BaseMineViewController.h"
#include "app/screens/BaseOrderViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/BaseVController.h"
#include "app/screens/BulletinControllers.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/runtime/Runtime.h"
#include "platform/uikit/NavigationController.h"
#include "platform/foundation/NoDestructor.h"

namespace app {

namespace {

// The screen classes a controller can be made of by name.
template <class Screen>
const pf::rt::ClassInfo& screenClass(const char* name) {
  // Each Screen type gets its own static, built on the first call, so the name passed then is the
  // one that stays. NoDestructor keeps the info alive to the end of the process, which keeps the
  // returned reference valid. The factory returns a pf::Object pointer, so callers must cast down
  // to the type they need.
  static const pf::NoDestructor<pf::rt::ClassInfo> info(
      name, nullptr, std::vector<pf::rt::FieldInfo>{},
      [] { return std::static_pointer_cast<pf::Object>(std::make_shared<Screen>()); });
  return *info;
}

void registerScreenClasses() {
  static std::once_flag once;
  // Registration waits for the first push and runs once; repeated pushes pass straight through.
  // The strings are the lookup keys for pushViewController, so a screen renamed or added must be
  // changed here too.
  std::call_once(once, [] {
    pf::rt::registerClass(screenClass<DealerBulletinController>("DealerBulletinController"));
    pf::rt::registerClass(screenClass<StationBulletinController>("StationBulletinController"));
    pf::rt::registerClass(screenClass<StationPurchaseController>("StationPurchaseController"));
    pf::rt::registerClass(screenClass<DealerPurchaseController>("DealerPurchaseController"));
    pf::rt::registerClass(screenClass<BaseOrderViewController>("BaseOrderViewController"));
    pf::rt::registerClass(screenClass<StationMineController>("StationMineController"));
    pf::rt::registerClass(screenClass<DealerMineController>("DealerMineController"));
    pf::rt::registerClass(screenClass<StationOrderController>("StationOrderController"));
    pf::rt::registerClass(screenClass<DealerOrderController>("DealerOrderController"));
    pf::rt::registerClass(screenClass<StationViewControllerThree>("StationViewControllerThree"));
    pf::rt::registerClass(screenClass<DealerViewControllerThree>("DealerViewControllerThree"));
  });
}

}  // namespace

const pf::JSExportTable<JSExportThree>& JSExportThree::exportTable() {
  static const auto* table = new pf::JSExportTable<JSExportThree>("JSExportThree");
  return *table;
}

pf::JSExportObject StationViewControllerThree::exportObject() {
  // Two tables are combined, but JSExportThree's has no operations added to it, so what the page
  // can call comes from JSExportDealerOrder's.
  return pf::JSExportObject::make(self<StationViewControllerThree>(), JSExportDealerOrder::exportTable(),
                                  JSExportThree::exportTable());
}

pf::JSExportObject DealerViewControllerThree::exportObject() { return pf::JSExportObject(); }

void ShoppingCartController::viewDidLoad() {
  pf::ViewController::viewDidLoad();
  // The web view, as the screen's interface resource would provide it.
  BaseVController::letPagesReachAppServer();
  auto webView = std::make_shared<pf::WebView>(view()->bounds());
  view()->addSubview(webView);
  // The delegate is set before the load below starts, so that webViewDidFinishLoad is not missed.
  // The web view itself is held by the view hierarchy, as webOne_ is only a weak reference.
  webView->setDelegate(std::static_pointer_cast<pf::WebViewDelegate>(self<ShoppingCartController>()));
  webOne_ = webView;

  const std::string path = pf::Bundle::main().pathForResource(kPageResource, "html", "HTML/html");
  if (logsPagePath()) pf::log("path" + path);
  if (path.empty()) {
    pf::log(std::string("page resource missing: ") + kPageResource + ".html");
  } else {
    webView->loadRequest(pf::net::URLRequest(pf::URL::fileURL(path)));
  }
  webView->scrollView()->setBounces(false);
}

void ShoppingCartController::viewDidAppear(bool animated) {
  pf::ViewController::viewDidAppear(animated);
  if (auto* nav = navigationController()) nav->interactivePopGestureRecognizer().setEnabled(false);
}

void ShoppingCartController::webViewDidFinishLoad(pf::WebView& webView) {
  pf::log("123123123123");
  // Replaced on every finished load, and stored before the URL check: context() can therefore
  // return the context of a page that was not given `native`.
  context_ = webView.javaScriptContext();
  if (!context_) return;
  // A web view without a request yields no URL, and mayPublishNativeTo decides that case as well.
  const auto url = webView.request() ? webView.request()->url() : std::nullopt;
  if (!BaseVController::mayPublishNativeTo(url)) return;
  context_->setObject("native", exportObject());
}

void ShoppingCartController::handleFactorialCalculateWithNumber(std::optional<std::string> number) {
  pf::log("KKKKKKKK");
  pf::log("number" + (number ? *number : std::string("(null)")));
}

void ShoppingCartController::showNav() { pf::log("KKKKKKKKKKaaaaaaaaaa"); }

void ShoppingCartController::pushViewController(const std::string& className, const std::string& title) {
  PF_DCHECK_ON_MAIN_THREAD();
  registerScreenClasses();
  // The cast gives null both for a null instance and for an object that is not a view controller,
  // so the one check below covers both.
  auto screen = std::dynamic_pointer_cast<pf::ViewController>(pf::rt::createInstance(className));
  if (!screen) {
    pf::log("pushViewController: no screen class " + className);
    return;
  }
  screen->setTitle(title);
  // Without a navigation controller nothing is pushed, and the new screen is released when this
  // method returns.
  if (auto* nav = navigationController()) nav->pushViewController(screen, true);
}

}  // namespace app
