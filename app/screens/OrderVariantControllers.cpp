/*
 * Two order screens load their page a second time after the base has loaded it, and record app
 * model "3" once a load finishes. They differ in when the page gets its bridge: the station screen
 * publishes it right after starting the second load, the dealer screen leaves that to the base's
 * load-finished callback. Both read the login type from the shared lx_DealerOrStation, so it must
 * have been set at sign-in before the page asks.
 */
#include "app/screens/OrderVariantControllers.h"

#include "app/Tools.h"
#include "app/model/lx_DealerOrStation.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"

namespace app {

namespace {

constexpr const char* kShowNavLog = "KKKKKKKKKKaaaaaaaaaa";

std::string textOrNull(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

std::int64_t loginType() { return lx_DealerOrStation::getInstance()->LoginType().integerValue(); }

// Loads the screen's page into its web view once more (the base has loaded
// it already) and turns off bouncing.
void loadPageAgain(BaseVController& screen) {
  auto webView = screen.webOne();
  // Without a web view there is nothing to load. If only the page resource is missing, the load is
  // skipped but bouncing is still turned off.
  if (!webView) return;
  const std::string path =
      pf::Bundle::main().pathForResource(screen.pageResource(), "html", "HTML/html");
  if (!path.empty()) webView->loadRequest(pf::net::URLRequest(pf::URL::fileURL(path)));
  webView->scrollView()->setBounces(false);
}

}  // namespace

// ---- Bridge tables ----------------------------------------------------------

const pf::JSExportTable<JSExportStationOrder>& JSExportStationOrder::exportTable() {
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<JSExportStationOrder>("JSExportStationOrder");
    t->add("showNav", &JSExportStationOrder::showNav)
        .add("log:", &JSExportStationOrder::log)
        .add("getLoginType", &JSExportStationOrder::getLoginType);
    return t;
  }();
  return *table;
}

const pf::JSExportTable<JSExportDealerOrder>& JSExportDealerOrder::exportTable() {
  static const auto* table = [] {
    auto* t = new pf::JSExportTable<JSExportDealerOrder>("JSExportDealerOrder");
    t->add("handleFactorialCalculateWithNumber:", &JSExportDealerOrder::handleFactorialCalculateWithNumber,
           "calculateForJS")
        .add("showNav", &JSExportDealerOrder::showNav);
    return t;
  }();
  return *table;
}

pf::JSExportObject StationOrderController::exportObject() {
  // log and getLoginType appear both in this screen's own table and in JSExportBase; the one
  // override in the class serves both, so either entry gives the same result.
  return pf::JSExportObject::make(self<StationOrderController>(), JSExportStationOrder::exportTable(),
                                  JSExportOrder::exportTable(), JSExportPayment::exportTable(),
                                  JSExportEwallet::exportTable(), JSExportBase::exportTable());
}

pf::JSExportObject DealerOrderController::exportObject() {
  return pf::JSExportObject::make(self<DealerOrderController>(), JSExportDealerOrder::exportTable(),
                                  JSExportOrder::exportTable(), JSExportPayment::exportTable(),
                                  JSExportEwallet::exportTable(), JSExportBase::exportTable());
}

// ---- StationOrderController -------------------------------------------------

void StationOrderController::viewDidLoad() {
  BaseOrderViewController::viewDidLoad();
  loadPageAgain(*this);
  if (auto webView = webOne()) {
    // Must follow loadPageAgain, so that the bridge goes into the context of the second load.
    // Before a request exists, the URL is passed as nothing.
    publishNative(webView->javaScriptContext(),
                  webView->request() ? webView->request()->url() : std::nullopt);
  }
}

// The base's callback is not called here, so nothing is published at this point: the page depends
// on the publishing done in viewDidLoad.
void StationOrderController::webViewDidFinishLoad(pf::WebView&) { Tools::setAppModel(pf::Value("3")); }

void StationOrderController::showNav() { pf::log(kShowNavLog); }

void StationOrderController::log(std::optional<std::string> text) {
  pf::log("Info  xxx   " + textOrNull(text));
}

std::int64_t StationOrderController::getLoginType() { return loginType(); }

// ---- DealerOrderController --------------------------------------------------

void DealerOrderController::viewDidLoad() {
  BaseOrderViewController::viewDidLoad();
  loadPageAgain(*this);
}

void DealerOrderController::webViewDidFinishLoad(pf::WebView& webView) {
  pf::log("dealerOrderController");
  // The base runs first and publishes the bridge; the app model is set after it.
  BaseVController::webViewDidFinishLoad(webView);
  Tools::setAppModel(pf::Value("3"));
}

void DealerOrderController::handleFactorialCalculateWithNumber(std::optional<std::string>) {}

void DealerOrderController::showNav() { pf::log(kShowNavLog); }

void DealerOrderController::log(std::optional<std::string> text) {
  pf::log("Info DealerOrderController " + textOrNull(text));
}

std::int64_t DealerOrderController::getLoginType() { return loginType(); }

}  // namespace app
