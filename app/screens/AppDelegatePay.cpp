// The application delegate's Yoowa Pay road: the pay request built and sent
// for the payment web view, and Yoowa's reply.
#include <cmath>

#include "app/pay/PayFields.h"
#include "app/pay/payRequsestHandler.h"
#include "app/screens/AppDelegate.h"
#include "app/screens/BaseVController.h"
#include "app/screens/PayCacheUtil.h"
#include "app/screens/PaymentWebView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Text.h"
#include "platform/net/URLRequest.h"
#include "platform/uikit/AlertView.h"
#include "platform/webview/WebView.h"
#include "yoowa/YWApi.h"

namespace app {

namespace {

constexpr const char* kOrderCallbackPath = "app/apppayment/ywCallBack";
constexpr const char* kRechargeCallbackPath = "app/packagePayment/ywCallBack";

// One unified order at a time, in the order they were asked for, off the
// main thread.
pf::dispatch::QueuePtr payQueue() {
  static pf::dispatch::QueuePtr& queue = *new pf::dispatch::QueuePtr(pf::dispatch::createSerialQueue("brenoxa.yoowa-pay"));
  return queue;
}

// What the user is told when no pay request could be made. Never the debug
// text: it holds the signed texts.
std::string failureMessage(const payRequsestHandler& handler) {
  if (handler.refusedDocument()) return "支付金额无效！";
  switch (handler.getLasterrCode()) {
    case payRequsestHandler::kReturnNotSuccess: return "接口返回错误！！！";
    case payRequsestHandler::kSignatureMismatch: return "服务器返回签名验证错误！！！";
    default: return "获取prepayid失败！";
  }
}

// Keeps `view` until the page it loads has arrived (or failed), at most
// `seconds`: the callback page reaches the app server even when the user
// closed the view meanwhile, and then nothing of it stays.
void keepUntilLoaded(std::shared_ptr<pf::WebView> view, double seconds) {
  if (!view->isLoading() || seconds <= 0) return;
  constexpr double kLook = 0.1;
  pf::RunLoop::main().perform([view, seconds]() mutable { keepUntilLoaded(std::move(view), seconds - kLook); },
                              kLook);
}

}  // namespace

void AppDelegate::installPayHandlers() {
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  PaymentWebView::setPayHandlers(
      [weak](std::shared_ptr<pf::WebView> view) {
        if (auto self = weak.lock()) self->sendPay_demo(std::move(view));
      },
      [weak](std::shared_ptr<pf::WebView> view) {
        if (auto self = weak.lock()) self->sendIwalletPay(std::move(view));
      });
}

void AppDelegate::sendPay_demo(std::shared_ptr<pf::WebView> view) {
  PF_DCHECK_ON_MAIN_THREAD();
  startPayment(false, std::move(view));
}

void AppDelegate::sendIwalletPay(std::shared_ptr<pf::WebView> view) {
  PF_DCHECK_ON_MAIN_THREAD();
  startPayment(true, std::move(view));
}

void AppDelegate::startPayment(bool wallet, std::shared_ptr<pf::WebView> view) {
  const std::optional<std::string> document = PayCacheUtil::getValue();
  std::weak_ptr<AppDelegate> weak = weak_from_this();
  pf::dispatch::async(payQueue(), [weak, wallet, document, view = std::move(view)]() mutable {
    payRequsestHandler handler;
    handler.init(pf::Settings::string("YoowaAppId"), pf::Settings::string("YoowaMerchantId"));
    handler.setKey(pf::Settings::string("YoowaMerchantKey"));
    std::optional<PayFields> request = wallet ? handler.sendIwalletPay(document) : handler.sendPay_demo(document);
    // The debug text is neither logged nor shown: it holds the signed texts.
    handler.getDebugifo();
    const std::string failure = request ? std::string() : failureMessage(handler);
    pf::dispatch::async(pf::dispatch::mainQueue(), [weak, request = std::move(request), failure,
                                                    view = std::move(view)]() mutable {
      if (auto self = weak.lock()) self->sendPayRequest(request ? &*request : nullptr, failure, std::move(view));
    });
  });
}

void AppDelegate::sendPayRequest(const PayFields* request, const std::string& failure,
                                 std::shared_ptr<pf::WebView> view) {
  if (!request) {
    pf::log("Yoowa Pay: no pay request (" + failure + ")");
    alert("提示信息", failure);
    return;
  }
  auto req = std::make_shared<yoowa::PayReq>();
  req->setOpenID(request->get("appid"));
  req->setPartnerId(request->get("partnerid"));
  req->setPrepayId(request->get("prepayid"));
  req->setNonceStr(request->get("noncestr"));
  req->setTimeStamp(static_cast<std::uint32_t>(pf::text::integerValue(request->get("timestamp").value_or(""))));
  req->setPackage(request->get("package"));
  req->setSign(request->get("sign"));
  {
    pf::MutexLock lock(mutex_);
    paymentWebView_ = std::move(view);
  }
  const bool sent = yoowa::YWApi::sendReq(req);
  if (sent) {
    pf::MutexLock lock(mutex_);
    payPending_ = true;
  }
  pf::log(sent ? "Yoowa Pay: pay request sent" : "Yoowa Pay: the Yoowa app could not be opened");
}

void AppDelegate::onResp(const std::shared_ptr<yoowa::BaseResp>& resp) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto pay = std::dynamic_pointer_cast<yoowa::PayResp>(resp);
  if (!pay) return;
  std::shared_ptr<pf::WebView> view;
  {
    // A reply URL can come from anyone: act only on the answer to our own
    // pending request, and once.
    pf::MutexLock lock(mutex_);
    if (!payPending_) {
      pf::log("Yoowa Pay: a payment reply with no pay request pending, ignored");
      return;
    }
    payPending_ = false;
    view = std::move(paymentWebView_);
    paymentWebView_.reset();
  }
  const std::int32_t code = pay->errCode();
  if (code == 0) {
    pf::logf("支付成功－PaySuccess，retcode = %d", code);
    const std::string stored = PayCacheUtil::getValue().value_or("");
    const std::optional<std::string> decoded = pf::url::percentDecode(stored);
    const pf::Value document = decoded ? pf::JSONSerialization::read(*decoded) : pf::Value();
    const std::string url = BaseVController::appServerBaseURL() +
                            (document.has("flag") ? kOrderCallbackPath : kRechargeCallbackPath);
    std::optional<pf::URL> target = pf::URL::parse(url);
    if (!view || !target) {
      pf::log("Yoowa Pay: no payment view for the callback page");
      return;
    }
    pf::net::URLRequest request(*target);
    request.setHTTPMethod("POST");
    request.setHTTPBody("data=" + stored);
    view->loadRequest(request);
    keepUntilLoaded(std::move(view), 120);
  } else if (code == -2) {
    alert("支付结果", "支付已取消！");
  } else {
    pf::logf("错误，retcode = %d, retstr = %s", code, pay->errStr().value_or("").c_str());
    alert("支付结果", "支付结果：失败！请重新支付");
  }
}

void AppDelegate::alert(const std::string& title, const std::string& msg) {
  pf::AlertView::make(title, msg, nullptr, std::string("OK"))->show();
}

std::shared_ptr<pf::WebView> AppDelegate::paymentWebView() const {
  pf::MutexLock lock(mutex_);
  return paymentWebView_;
}

bool AppDelegate::isPayPending() const {
  pf::MutexLock lock(mutex_);
  return payPending_;
}

}  // namespace app
