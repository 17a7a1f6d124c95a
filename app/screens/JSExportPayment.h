// The settlement road as the purchase and order pages see it: the same
// operations on the three screens, each passing its own screen kind to the
// one process-wide payment web view (PaymentWebView). The personal-account
// screens have their own table (JSExportMinePayment): they offer no
// `payfinish` and add the scan entry.
#ifndef BRENOXA_APP_SCREENS_JSEXPORTPAYMENT_H_
#define BRENOXA_APP_SCREENS_JSEXPORTPAYMENT_H_

#include <optional>
#include <string>

#include "app/screens/PaymentWebView.h"
#include "platform/jsc/JSExport.h"

namespace app {

class JSExportPayment {
 public:
  virtual ~JSExportPayment() = default;
  virtual void startPay(std::optional<std::string> document) = 0;
  virtual void payfinish(std::optional<std::string> message, std::optional<std::string> pv,
                         std::optional<std::string> fee, std::optional<std::string> paymentStatus,
                         std::optional<std::string> orderId) = 0;
  virtual void lookOrder(std::optional<std::string> orderId) = 0;
  virtual void continueGo() = 0;
  virtual void closePay() = 0;
  virtual void invokeYwPay(std::optional<std::string> document) = 0;
  static const pf::JSExportTable<JSExportPayment>& exportTable();
};

// The implementation every paying screen shares: `Screen` is the screen
// class (a BaseVController), `kKind` its settlement variant.
template <typename Screen, PaymentScreen kKind>
class PaymentOperations : public JSExportPayment {
 public:
  void startPay(std::optional<std::string> document) override {
    PaymentWebView::startPay(screen(), kKind, document);
  }
  void payfinish(std::optional<std::string> message, std::optional<std::string> pv,
                 std::optional<std::string> fee, std::optional<std::string> paymentStatus,
                 std::optional<std::string> orderId) override {
    PaymentWebView::payfinish(screen(), message, pv, fee, paymentStatus, orderId);
  }
  void lookOrder(std::optional<std::string> orderId) override {
    PaymentWebView::lookOrder(screen(), kKind, orderId);
  }
  void continueGo() override { PaymentWebView::continueGo(screen(), kKind); }
  void closePay() override { PaymentWebView::closePay(screen(), kKind); }
  void invokeYwPay(std::optional<std::string> document) override {
    PaymentWebView::invokeYwPay(screen(), kKind, document);
  }

 private:
  Screen& screen() { return static_cast<Screen&>(*this); }
};

}  // namespace app

#endif  // BRENOXA_APP_SCREENS_JSEXPORTPAYMENT_H_
