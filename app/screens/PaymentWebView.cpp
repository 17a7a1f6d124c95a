#include "app/screens/PaymentWebView.h"

#include <atomic>
#include <vector>

#include "app/screens/BaseVController.h"
#include "app/screens/PayCacheUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/jsc/ScriptCall.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Screen.h"

namespace app {

namespace {

// The payment views are of a class of their own, so that the ones laid over
// a screen are found in its view tree whichever reference holds them (the
// platform's class name stays the web view's).
class PayView final : public pf::WebView {
 public:
  using pf::WebView::WebView;
};

struct PaymentState {
  // Main thread only. The view made last while it lies over a screen, or the
  // one a removal revealed; weak, so that a view taken off the screen goes
  // with its page and its script context.
  std::weak_ptr<pf::WebView> current;
  // The bridge threads decide on these at once.
  std::atomic<std::int32_t> settlementCounter{0};
  std::atomic<int> stationRecharge{0};
  std::atomic<int> dealerRecharge{0};

  pf::Mutex mutex;
  PaymentWebView::PayHandler sendPay PF_GUARDED_BY(mutex);
  PaymentWebView::PayHandler sendIwalletPay PF_GUARDED_BY(mutex);
};

PaymentState& state() {
  static PaymentState* s = new PaymentState();
  return *s;
}

bool isAccountScreen(PaymentScreen kind) {
  return kind == PaymentScreen::StationMine || kind == PaymentScreen::DealerMine;
}

std::atomic<int>* rechargeFlagOf(PaymentScreen kind) {
  if (kind == PaymentScreen::StationMine) return &state().stationRecharge;
  if (kind == PaymentScreen::DealerMine) return &state().dealerRecharge;
  return nullptr;
}

// Runs `fn` with the screen on the main queue, in call order; nothing when
// the screen is gone by then.
void onMain(BaseVController& screen, std::function<void(BaseVController&)> fn) {
  std::weak_ptr<BaseVController> weak = screen.self<BaseVController>();
  pf::dispatch::async(pf::dispatch::mainQueue(), [weak, fn = std::move(fn)] {
    if (auto s = weak.lock()) fn(*s);
  });
}

// A new payment view over the whole screen, delegated to `screen`; the
// reference now holds it (a previous one still shown stays beneath it).
std::shared_ptr<pf::WebView> makeView(BaseVController& screen) {
  auto view = std::make_shared<PayView>(pf::Screen::main().bounds());
  view->setBackgroundColor(pf::Color::white());
  view->setScalesPageToFit(true);
  view->setDelegate(std::static_pointer_cast<pf::WebViewDelegate>(screen.self<BaseVController>()));
  state().current = view;
  return view;
}

// Opens `urlText` in a new payment view laid over the screen. A text that is
// no URL loads nothing: the view is shown blank.
void openOver(BaseVController& screen, const std::string& urlText,
              std::optional<std::string> postBody) {
  auto view = makeView(screen);
  if (auto url = pf::URL::parse(urlText)) {
    pf::net::URLRequest request(*url);
    if (postBody) {
      request.setHTTPMethod("POST");
      request.setHTTPBody(std::move(postBody));
    }
    view->loadRequest(request);
  } else {
    pf::log("payment page: not a URL");
  }
  if (auto root = screen.view()) root->addSubview(view);
}

void collectPaymentViews(const pf::View& root, std::vector<std::shared_ptr<pf::WebView>>* out) {
  for (const pf::ViewPtr& sub : root.subviews()) {
    if (auto pay = std::dynamic_pointer_cast<PayView>(sub)) out->push_back(pay);
    collectPaymentViews(*sub, out);
  }
}

std::vector<std::shared_ptr<pf::WebView>> viewsOver(const BaseVController& screen) {
  std::vector<std::shared_ptr<pf::WebView>> views;
  if (auto root = screen.viewIfLoaded()) collectPaymentViews(*root, &views);
  return views;
}

// After payment views went from over `screen`: the reference holds the one
// now on top there (none when none is left), and the screen's script
// context is the page's that shows now (the screen's own, or the payment
// view's beneath), not a gone payment page's.
void afterRemoval(BaseVController& screen) {
  auto left = viewsOver(screen);
  auto& current = state().current;
  auto held = current.lock();
  if (!held || !held->superview()) {
    current = left.empty() ? std::weak_ptr<pf::WebView>() : std::weak_ptr<pf::WebView>(left.back());
  }
  screen.pageShowsAgain(left.empty() ? screen.webOne() : left.back());
}

// The payment is over and the user goes on: every payment view laid over the
// screen goes (a settlement view left beneath the result view included).
void removeAll(BaseVController& screen) {
  for (const auto& view : viewsOver(screen)) view->removeFromSuperview();
  afterRemoval(screen);
}

// The user closes what is on top: the view beneath, if any, shows again.
void removeTop(BaseVController& screen) {
  auto views = viewsOver(screen);
  if (!views.empty()) views.back()->removeFromSuperview();
  afterRemoval(screen);
}

// The purchase page of the login type (1: service station) into the
// screen's own web view.
void loadPurchasePage(BaseVController& screen, std::int64_t loginType, bool reload) {
  auto webOne = screen.webOne();
  if (!webOne) return;
  const std::string page = loginType == 1 ? "purchase_station" : "purchase_dealer";
  const std::string path = pf::Bundle::main().pathForResource(page, "html", "HTML/html");
  if (path.empty()) {
    pf::log("page resource missing: " + page + ".html");
    return;
  }
  webOne->loadRequest(pf::net::URLRequest(pf::URL::fileURL(path)));
  if (reload) webOne->reload();
}

void evaluateInPage(BaseVController& screen, const std::string& script) {
  if (auto webOne = screen.webOne()) webOne->stringByEvaluatingJavaScriptFromString(script);
}

}  // namespace

std::string PaymentWebView::settlementPath(PaymentScreen kind) {
  return isAccountScreen(kind) ? kRechargeSettlementPath : kOrderSettlementPath;
}

std::string PaymentWebView::paymentResultURL(const std::string& message, const std::string& pv,
                                             const std::string& fee,
                                             const std::string& paymentStatus,
                                             const std::string& orderId) {
  return BaseVController::appServerBaseURL() + kPaymentResultPath + "?msg=" + message +
         "&pv=" + pv + "&fee=" + fee + "&orderId=" + orderId + "&status=" + paymentStatus;
}

void PaymentWebView::startPay(BaseVController& screen, PaymentScreen kind,
                              const std::optional<std::string>& document) {
  auto& s = state();
  if (auto* flag = rechargeFlagOf(kind)) flag->store(1);
  PayCacheUtil::saveValue(document.value_or(""));
  // One settlement view at a time on the order screen: the new document is
  // cached, the view already open stays.
  if (kind == PaymentScreen::Order && s.settlementCounter.load() > 0) return;

  const std::string url = BaseVController::appServerBaseURL() + settlementPath(kind);
  std::string body = "data=" + PayCacheUtil::getValue().value_or("");
  onMain(screen, [url, body = std::move(body)](BaseVController& sc) mutable {
    openOver(sc, url, std::move(body));
  });
  if (kind == PaymentScreen::Order) s.settlementCounter.fetch_add(1);
  screen.hideNavBar();
}

void PaymentWebView::invokeYwPay(BaseVController& screen, PaymentScreen kind,
                                 const std::optional<std::string>& document) {
  PayCacheUtil::saveValue(document.value_or(""));
  const bool wallet = isAccountScreen(kind);
  onMain(screen, [wallet](BaseVController&) {
    PayHandler handler;
    {
      auto& s = state();
      pf::MutexLock lock(s.mutex);
      handler = wallet ? s.sendIwalletPay : s.sendPay;
    }
    if (!handler) {
      pf::log("invokeYwPay: no payment road installed");
      return;
    }
    handler(state().current.lock());
  });
}

void PaymentWebView::payfinish(BaseVController& screen, const std::optional<std::string>& message,
                               const std::optional<std::string>& pv,
                               const std::optional<std::string>& fee,
                               const std::optional<std::string>& paymentStatus,
                               const std::optional<std::string>& orderId) {
  const std::string url = paymentResultURL(message.value_or(""), pv.value_or(""), fee.value_or(""),
                                           paymentStatus.value_or(""), orderId.value_or(""));
  onMain(screen, [url](BaseVController& sc) { openOver(sc, url, std::nullopt); });
  screen.hideNavBar();
}

void PaymentWebView::lookOrder(BaseVController& screen, PaymentScreen kind,
                               const std::optional<std::string>& orderId) {
  const std::string script = pf::scriptCall("toOrderDetail", {pf::Value(orderId.value_or(""))});
  onMain(screen, [script](BaseVController& sc) {
    removeAll(sc);
    evaluateInPage(sc, script);
  });
  screen.showNavBar();
  if (kind == PaymentScreen::Order) state().settlementCounter.store(0);
}

void PaymentWebView::continueGo(BaseVController& screen, PaymentScreen kind) {
  switch (kind) {
    case PaymentScreen::Order:
      onMain(screen, [](BaseVController& sc) {
        evaluateInPage(sc, "backToOrderIndex()");
        removeAll(sc);
      });
      screen.showNavBar();
      state().settlementCounter.store(0);
      return;
    case PaymentScreen::StationMine:
    case PaymentScreen::DealerMine:
      if (rechargeFlagOf(kind)->exchange(0) != 0) {
        // The recharge is done: back to the account page, the tab bar stays
        // hidden until the page shows it.
        onMain(screen, [](BaseVController& sc) {
          removeAll(sc);
          pf::AlertView::make("", "充值完成", nullptr, std::string("OK"))->show();
        });
        return;
      }
      break;
    case PaymentScreen::StationPurchase:
    case PaymentScreen::DealerPurchase:
      break;
  }
  const std::int64_t loginType = screen.getLoginType();
  const bool reload = kind != PaymentScreen::DealerPurchase;
  onMain(screen, [loginType, reload](BaseVController& sc) { loadPurchasePage(sc, loginType, reload); });
  screen.showNavBar();
  onMain(screen, [](BaseVController& sc) { removeAll(sc); });
}

void PaymentWebView::closePay(BaseVController& screen, PaymentScreen kind) {
  screen.showNavBar();
  onMain(screen, [](BaseVController& sc) { removeTop(sc); });
  if (kind == PaymentScreen::Order) state().settlementCounter.store(0);
}

void PaymentWebView::setPayHandlers(PayHandler sendPay, PayHandler sendIwalletPay) {
  auto& s = state();
  pf::MutexLock lock(s.mutex);
  s.sendPay = std::move(sendPay);
  s.sendIwalletPay = std::move(sendIwalletPay);
}

std::shared_ptr<pf::WebView> PaymentWebView::current() { return state().current.lock(); }

std::vector<std::shared_ptr<pf::WebView>> PaymentWebView::viewsIn(const pf::View& root) {
  std::vector<std::shared_ptr<pf::WebView>> views;
  collectPaymentViews(root, &views);
  return views;
}

bool PaymentWebView::isPaymentView(const pf::View& view) {
  return dynamic_cast<const PayView*>(&view) != nullptr;
}

std::int32_t PaymentWebView::settlementCounter() { return state().settlementCounter.load(); }

int PaymentWebView::rechargeFlag(PaymentScreen kind) {
  auto* flag = rechargeFlagOf(kind);
  return flag ? flag->load() : 0;
}

}  // namespace app
