// PaymentWebView — the one payment web view of the process and the
// settlement road of the five screens that can pay (the two purchase
// screens, the order screen and the two account screens).
//
// startPay caches the page's payment document (PayCacheUtil) and lays a new
// full-screen web view over the screen, loading the app server's settlement
// page by POST with the body "data=" followed by the document as it is;
// payfinish lays another one over it with the payment-result page. When the
// payment ends and the user goes on (lookOrder, continueGo) every payment
// view laid over that screen goes; closePay takes off only the one on top,
// so the view beneath shows again, and once the last one went the screen's
// own page does. The screen is the view's delegate, so the server's pages
// shown in it get the opening screen's `native`. A new view replaces the
// reference; a view still shown stays beneath the new one. Nothing here
// keeps a view that left the screen: the reference is weak and, after a
// removal, holds the view then on top of that screen (or none), so a view
// taken off goes with its page and script context.
//
// The bridge calls arrive on the web thread. Views belong to the main thread,
// so every step that touches a view (making, loading, adding, removing it,
// evaluating a page function, the alert) is queued on the main queue in call
// order and never waited for. The order screen's counter and the account
// screens' recharge flags are decided on the calling thread at once, so a
// second startPay right after the first already sees the first.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/webview/WebView.h"

namespace app {

class BaseVController;

enum class PaymentScreen {
  StationPurchase,
  DealerPurchase,
  Order,
  StationMine,
  DealerMine,
};

class PaymentWebView {
 public:
  // The app server paths, relative to the app server base.
  static constexpr const char* kOrderSettlementPath = "app/apppayment/settlementIndex";
  static constexpr const char* kRechargeSettlementPath = "app/packagePayment/settlementIndex";
  static constexpr const char* kPaymentResultPath = "app/apppayment/paymentResult";

  // The settlement page of the screen kind.
  static std::string settlementPath(PaymentScreen kind);

  // ---- The bridge operations (any thread) -----------------------------------
  static void startPay(BaseVController& screen, PaymentScreen kind,
                       const std::optional<std::string>& document);
  static void invokeYwPay(BaseVController& screen, PaymentScreen kind,
                          const std::optional<std::string>& document);
  static void payfinish(BaseVController& screen, const std::optional<std::string>& message,
                        const std::optional<std::string>& pv, const std::optional<std::string>& fee,
                        const std::optional<std::string>& paymentStatus,
                        const std::optional<std::string>& orderId);
  // The order id reaches the page's toOrderDetail as a script literal, so it
  // arrives intact whatever it holds.
  static void lookOrder(BaseVController& screen, PaymentScreen kind,
                        const std::optional<std::string>& orderId);
  static void continueGo(BaseVController& screen, PaymentScreen kind);
  static void closePay(BaseVController& screen, PaymentScreen kind);

  // The result page's URL text: base + path + "?msg=...&pv=...&fee=...
  // &orderId=...&status=...", the values as the page gave them.
  static std::string paymentResultURL(const std::string& message, const std::string& pv,
                                      const std::string& fee, const std::string& paymentStatus,
                                      const std::string& orderId);

  // ---- The application delegate's side ----------------------------------------
  // What invokeYwPay hands the payment view to: the purchase and order screens
  // use `sendPay`, the account screens `sendIwalletPay` (the application
  // delegate installs both at start-up). Run on the main queue with the view
  // the reference holds (null when none was made). Any thread.
  using PayHandler = std::function<void(std::shared_ptr<pf::WebView>)>;
  static void setPayHandlers(PayHandler sendPay, PayHandler sendIwalletPay);

  // ---- State (for the screens and tests) ------------------------------------
  // The view the reference holds; null before the first one and once none
  // is over the screen. Main thread.
  static std::shared_ptr<pf::WebView> current();
  // The payment views in `root`'s view tree, back to front (the last is on
  // top), and whether `view` is one. Main thread.
  static std::vector<std::shared_ptr<pf::WebView>> viewsIn(const pf::View& root);
  static bool isPaymentView(const pf::View& view);
  // The order screen's counter and an account screen's recharge flag. Any thread.
  static std::int32_t settlementCounter();
  static int rechargeFlag(PaymentScreen kind);
};

}  // namespace app
