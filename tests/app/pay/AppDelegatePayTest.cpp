// The application delegate's Yoowa Pay road end to end on loopback: the
// launched app, the Yoowa Pay API stand-in, the Yoowa app stand-in (which
// checks the client request's signature and answers under the app's scheme)
// and the app-server stand-in that serves the callback pages.
#include <gtest/gtest.h>

#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/PayCacheUtil.h"
#include "app/screens/PaymentWebView.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"
#include "platform/webview/WebView.h"
#include "sim/yoowa/YoowaAppStandIn.h"
#include "tests/app/pay/PayFixture.h"
#include "tests/app/shell/ShellFixture.h"
#include "tests/platform/uikit/UIKitFixtures.h"
#include "tests/support/TestSupport.h"

namespace pay_test {
namespace {

using sim::YoowaAppStandIn;

constexpr const char* kOrderDocument =
    R"({"flag":0,"data":{"paymentFee":"12.34","orderSaleId":"SO-1"}})";
// A recharge has its amount at the top level, with neither flag nor order id, and its callback
// goes to the recharge page.
constexpr const char* kRechargeDocument = R"({"transactionAmount":50})";

class PayRoadTest : public shell_test::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    pay = startPayService();
    YoowaAppStandIn::Options options;
    options.merchantKey = kKey;
    yoowa = std::make_shared<YoowaAppStandIn>(options);
    ASSERT_TRUE(yoowa->install());
    delegate = launch();
  }
  void TearDown() override {
    ShellTest::TearDown();
    yoowa.reset();
  }

  static std::shared_ptr<pf::WebView> newView() {
    return std::make_shared<pf::WebView>(pf::Screen::main().bounds());
  }
  // Caches `document` as the page does and pays it for `view`.
  void payFor(const std::string& document, const std::shared_ptr<pf::WebView>& view, bool wallet = false) {
    // The delegate is handed only the view and takes the document from the cache, so the saving
    // has to come first.
    app::PayCacheUtil::saveValue(document);
    if (wallet) {
      delegate->sendIwalletPay(view);
    } else {
      delegate->sendPay_demo(view);
    }
  }
  // Orders come first and recharges after them, whatever their order of arrival. Use the result
  // for counting, not for checking a sequence.
  std::vector<sim::RecordedRequest> callbacks() const {
    auto order = server_->requestsTo(sim::AppServer::kOrderCallback);
    auto recharge = server_->requestsTo(sim::AppServer::kRechargeCallback);
    order.insert(order.end(), recharge.begin(), recharge.end());
    return order;
  }
  // The scheme is the app id, which is how an answer finds its way to this app. In these tests ret
  // 0 reports a success and -1 a failure.
  std::string replyURL(int ret) const { return std::string(kAppId) + "://pay/?returnKey=k&ret=" + std::to_string(ret); }
  // Sees only the lines logged so far, so call it after the payments a test makes.
  void expectNoSecretLogged() {
    for (const std::string& line : logs_.lines()) EXPECT_EQ(line.find(kKey), std::string::npos) << line;
  }

  std::unique_ptr<sim::YoowaPayService> pay;
  std::shared_ptr<YoowaAppStandIn> yoowa;
  std::shared_ptr<app::AppDelegate> delegate;
  pf::testing::ScopedDeviceDir device_;
};

TEST_F(PayRoadTest, APaidOrderOrRechargeLoadsItsCallbackPageIntoThePaymentView) {
  struct Case {
    const char* name;
    std::string document;
    bool wallet;
    const char* callback;
  };
  const std::vector<Case> cases = {
      {"order with flag 0", kOrderDocument, false, sim::AppServer::kOrderCallback},
      {"recharge (no flag)", kRechargeDocument, true, sim::AppServer::kRechargeCallback},
  };
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto view = newView();
    payFor(c.document, view, c.wallet);
    // The two cases use different callback pages, so each page is expected to have exactly one
    // request.
    ASSERT_TRUE(until([&] { return server_->requestsTo(c.callback).size() == 1; }));
    ++n;
    // The Yoowa app took the client request as correctly signed.
    ASSERT_EQ(yoowa->received().size(), n);
    EXPECT_TRUE(yoowa->received().back().accepted) << yoowa->received().back().refusal;
    auto got = server_->requestsTo(c.callback)[0];
    EXPECT_EQ(got.method, "POST");
    // The document follows "data=" exactly as it was cached, without percent-escaping.
    EXPECT_EQ(got.body, "data=" + c.document);
    // The reply handled, the delegate keeps nothing of the payment: the view
    // is the screen's to keep while it shows.
    EXPECT_EQ(delegate->paymentWebView(), nullptr);
    EXPECT_FALSE(delegate->isPayPending());
    EXPECT_EQ(pf::AlertRegistry::count(), 0u);
  }
  // The order paid under its own id and amount.
  auto order = pay->order(yoowa->received()[0].query["prepayId"]);
  ASSERT_TRUE(order);
  EXPECT_EQ(order->tradeNo, "SO-1");
  // "12.34" in the document is 1234 fen.
  EXPECT_EQ(order->totalFee, 1234);
  expectNoSecretLogged();
}

TEST_F(PayRoadTest, NoPayRequestGivesItsAlertAndOpensNothing) {
  struct Case {
    const char* name;
    std::function<void(sim::YoowaPayService::Faults&)> fault;
    std::string document;
    const char* message;
  };
  // The first three cases get an answer from the API that the app must turn down, each at a later
  // check than the one before. In the last one the amount "abc" is refused with its own message.
  const std::vector<Case> cases = {
      {"return FAIL", [](auto& f) { f.returnFail = true; }, kOrderDocument, "接口返回错误！！！"},
      {"bad signature", [](auto& f) { f.badSign = true; }, kOrderDocument, "服务器返回签名验证错误！！！"},
      {"result FAIL", [](auto& f) { f.resultFail = true; }, kOrderDocument, "获取prepayid失败！"},
      {"amount refused", [](auto&) {}, R"({"data":{"paymentFee":"abc","orderSaleId":"X"}})", "支付金额无效！"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set of faults for each case replaces the previous one, so only one fault is on at a
    // time.
    sim::YoowaPayService::Faults faults;
    c.fault(faults);
    pay->setFaults(faults);
    payFor(c.document, newView());
    ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
    auto alert = pf::AlertRegistry::topAlert();
    EXPECT_EQ(alert->title(), "提示信息");
    EXPECT_EQ(alert->message(), c.message);
    EXPECT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    // The alert has to go before the next case, which waits for a count of exactly one.
    ASSERT_TRUE(pf::AlertRegistry::tap(0));
  }
  // Checked once for all four cases: none of them got as far as opening the Yoowa app.
  EXPECT_TRUE(yoowa->received().empty());
  EXPECT_FALSE(delegate->isPayPending());
  EXPECT_EQ(delegate->paymentWebView(), nullptr);
  expectNoSecretLogged();
}

TEST_F(PayRoadTest, NoReplyWithinFiveSecondsGivesTheAlert) {
  pf::ScopedVirtualClock clock(pf::SystemClock().wallNow());
  sim::YoowaPayService::Faults slow;
  // Far longer than the app's own limit, so it is the time-out that ends the wait and not a late
  // reply.
  slow.delay = std::chrono::seconds(60);
  pay->setFaults(slow);
  payFor(kOrderDocument, newView());
  // Time may move only after the order has reached the server. Moved earlier, it would pass before
  // the wait under test had begun.
  ASSERT_TRUE(pay->server().waitForRequests(1));
  // The request's 5 s time-out may still move when the last bytes sent are
  // reported after the stand-in read them: advance whenever it is armed.
  ASSERT_TRUE(pf::testing::advanceUntil(clock, 5.5, [] { return pf::AlertRegistry::count() == 1; }));
  EXPECT_EQ(pf::AlertRegistry::topAlert()->message(), "接口返回错误！！！");
  pay->stop();
}

TEST_F(PayRoadTest, CancelAndFailureFromYoowaAreAlerted) {
  struct Case {
    YoowaAppStandIn::PayOutcome outcome;
    const char* message;
  };
  for (const Case& c : {Case{YoowaAppStandIn::PayOutcome::Cancel, "支付已取消！"},
                        Case{YoowaAppStandIn::PayOutcome::Fail, "支付结果：失败！请重新支付"}}) {
    SCOPED_TRACE(c.message);
    yoowa->setPayOutcome(c.outcome);
    auto view = newView();
    payFor(kOrderDocument, view);
    ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
    auto alert = pf::AlertRegistry::topAlert();
    // The title differs from the "提示信息" of a payment that never reached Yoowa, so the two kinds of
    // failure can be told apart.
    EXPECT_EQ(alert->title(), "支付结果");
    EXPECT_EQ(alert->message(), c.message);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    ASSERT_TRUE(pf::AlertRegistry::tap(0));
    // No request on the view means that no callback page was loaded into it.
    EXPECT_FALSE(view->request());
  }
  EXPECT_TRUE(callbacks().empty());
}

TEST_F(PayRoadTest, OnlyTheReplyToAPendingRequestIsActedOnAndOnlyOnce) {
  pf::Application& application = pf::Application::shared();
  // A payable document lies in the cache, so a reply acted on by mistake would have something to
  // post. With an empty cache the missing callback would prove little.
  app::PayCacheUtil::saveValue(kOrderDocument);
  // Nothing pending: a forged success posts nothing, a forged failure alerts nothing.
  EXPECT_TRUE(delegate->openURL(application, replyURL(0), "com.example", pf::Value()));
  EXPECT_TRUE(delegate->openURL(application, replyURL(-1), "com.example", pf::Value()));
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);
  // A payment made afterwards gets its callback page: a callback the forged
  // success had set going would have reached the server by then.
  const auto paidInFull = [&](std::size_t callbacksThen) {
    yoowa->setPayOutcome(YoowaAppStandIn::PayOutcome::Success);
    payFor(kOrderDocument, newView());
    // The wait accepts more callbacks than asked for. A surplus then shows up in the exact count
    // that follows each call, not as a time-out here.
    return until([&] { return callbacks().size() >= callbacksThen; });
  };
  ASSERT_TRUE(paidInFull(1));
  EXPECT_EQ(callbacks().size(), 1u);
  EXPECT_EQ(pf::AlertRegistry::count(), 0u);

  // Yoowa takes the request but never answers, which leaves the payment pending for the test to
  // send the reply itself.
  yoowa->setPayOutcome(YoowaAppStandIn::PayOutcome::Never);
  auto view = newView();
  payFor(kOrderDocument, view);
  // The payment becomes pending only some time after payFor returns, and a reply sent before that
  // would be ignored like the first two.
  ASSERT_TRUE(until([&] { return delegate->isPayPending(); }));
  // openURL returns true for ignored replies as well, so its result says nothing about whether the
  // reply was acted on. The number of callbacks does.
  EXPECT_TRUE(delegate->openURL(application, replyURL(0), "com.yoowa.app", pf::Value()));
  ASSERT_TRUE(until([&] { return callbacks().size() == 2; }));
  // The same reply again is no second payment.
  EXPECT_TRUE(delegate->openURL(application, replyURL(0), "com.yoowa.app", pf::Value()));
  EXPECT_FALSE(delegate->isPayPending());
  // One more full payment gives a wrongly repeated callback time to arrive: three are expected,
  // and a repeat would make four.
  ASSERT_TRUE(paidInFull(3));
  EXPECT_EQ(callbacks().size(), 3u);
}

TEST_F(PayRoadTest, ASecondPaymentBeforeTheReplyMovesTheCallbackPage) {
  yoowa->setPayOutcome(YoowaAppStandIn::PayOutcome::Never);
  auto first = newView();
  payFor(kOrderDocument, first);
  // The first payment must have reached Yoowa before the second starts, otherwise there would be
  // no earlier view to replace.
  ASSERT_TRUE(until([&] { return yoowa->received().size() == 1; }));
  EXPECT_EQ(delegate->paymentWebView(), first);
  yoowa->setPayOutcome(YoowaAppStandIn::PayOutcome::Success);
  auto second = newView();
  payFor(kOrderDocument, second);
  // One reply, one callback: the first payment gets none of its own, and its view stays without a
  // request.
  ASSERT_TRUE(until([&] { return callbacks().size() == 1; }));
  EXPECT_EQ(delegate->paymentWebView(), nullptr);
  ASSERT_TRUE(second->request());
  EXPECT_NE(second->request()->url()->path().find(sim::AppServer::kOrderCallback), std::string::npos);
  EXPECT_FALSE(first->request());
}

TEST_F(PayRoadTest, APagesInvokeYwPayReachesTheDelegate) {
  auto screen = std::make_shared<app::DealerPurchaseController>();
  // Here the document goes in through the page's call and is not cached by the test beforehand, so
  // this covers the step that payFor skips.
  app::PaymentWebView::invokeYwPay(*screen, app::PaymentScreen::DealerPurchase, kOrderDocument);
  ASSERT_TRUE(until([&] { return yoowa->received().size() == 1; }));
  EXPECT_TRUE(yoowa->received()[0].accepted);
  ASSERT_EQ(pay->received().size(), 1u);
  // This body text belongs to an order. A recharge sends "电子钱包充值", so the text shows which of the
  // two ways the screen took.
  EXPECT_EQ(pay->received()[0].fields.at("body"), "订单结算");
}

}  // namespace
}  // namespace pay_test
