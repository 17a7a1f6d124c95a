// The settlement road against the app-server stand-in: what each screen
// posts, how payment views stack and go, the result page's URL, the page
// functions called back and the recharge ending.
#include <gtest/gtest.h>

#include <map>

#include "app/model/lx_DealerOrStation.h"
#include "app/screens/BaseMineViewController.h"
#include "app/screens/BaseOrderViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/PayCacheUtil.h"
#include "app/screens/PaymentWebView.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Screen.h"
#include "app/screens/HUEDemoScanViewController.h"
#include "sim/appserver/AppServer.h"
#include "ui/TKTabBarController.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

// A page that keeps what native code calls back.
constexpr const char* kPage =
    "<html><body><script>"
    "var calls = [];"
    "function toOrderDetail(id){ calls.push('detail:' + id); }"
    "function backToOrderIndex(){ calls.push('index'); }"
    "</script></body></html>";

class PaymentWebViewTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    server = sim::AppServer::start();
    BaseVController::setAppServerBaseURL(server->baseURL());
    for (const char* page : {"my_station", "my_dealer", "purchase_station", "purchase_dealer",
                             "order_changeandreturn_item"}) {
      writePage(std::string(page) + ".html", kPage);
    }
  }
  void TearDown() override {
    ScreensTest::TearDown();
    server.reset();
  }

  // Shows the screen that pays as `kind`.
  std::shared_ptr<BaseVController> showScreen(PaymentScreen kind) {
    switch (kind) {
      case PaymentScreen::StationPurchase: return show<StationPurchaseController>();
      case PaymentScreen::DealerPurchase: return show<DealerPurchaseController>();
      case PaymentScreen::Order: return show<BaseOrderViewController>();
      case PaymentScreen::StationMine: return show<StationMineController>();
      case PaymentScreen::DealerMine: return show<DealerMineController>();
    }
    return nullptr;
  }
  // Runs the main queue until `count` requests reached `path`.
  std::vector<sim::RecordedRequest> requestsTo(const std::string& path, std::size_t count) {
    std::vector<sim::RecordedRequest> got;
    until([&] {
      got = server->requestsTo(path);
      return got.size() >= count;
    });
    return got;
  }
  // Runs what is queued on the main queue so far.
  static void settle() { pf::RunLoop::main().runUntil([] { return false; }, 0.05); }
  // Waits until the payment view shows a page that finished loading. The
  // view work runs on the main queue, so right after a startPay the
  // reference may still hold the view an earlier road left: `notThis` names
  // the view to wait past.
  static std::shared_ptr<pf::WebView> loadedPaymentView(
      const std::shared_ptr<pf::WebView>& notThis = nullptr) {
    until([&] {
      auto view = PaymentWebView::current();
      return view && view != notThis && view->request() && !view->isLoading() &&
             view->javaScriptContext();
    });
    return PaymentWebView::current();
  }
  std::string evalIn(pf::WebView& view, const std::string& script) {
    auto result = std::make_shared<std::optional<std::string>>();
    view.stringByEvaluatingJavaScriptFromString(script, [result](std::string t) { *result = t; });
    EXPECT_TRUE(until([&] { return result->has_value(); })) << script;
    return result->value_or("");
  }
  static bool onScreen(const std::shared_ptr<pf::WebView>& view, const BaseVController& screen) {
    return view && view->superview() == screen.viewIfLoaded().get();
  }

  std::unique_ptr<sim::AppServer> server;
};

TEST_F(PaymentWebViewTest, EachScreenPostsTheDocumentAsItIsToItsSettlementPage) {
  const std::vector<std::pair<PaymentScreen, std::string>> cases = {
      {PaymentScreen::StationPurchase, "app/apppayment/settlementIndex"},
      {PaymentScreen::DealerPurchase, "app/apppayment/settlementIndex"},
      {PaymentScreen::Order, "app/apppayment/settlementIndex"},
      {PaymentScreen::StationMine, "app/packagePayment/settlementIndex"},
      {PaymentScreen::DealerMine, "app/packagePayment/settlementIndex"},
  };
  // Characters a form body would escape go out untouched.
  const std::string document = R"({"orderId":"A&B=1","fee":"1 2%","note":"+"})";
  std::map<std::string, std::size_t> sent;
  for (const auto& [kind, path] : cases) {
    SCOPED_TRACE(path);
    auto screen = showScreen(kind);
    EXPECT_EQ(PaymentWebView::settlementPath(kind), path);
    auto before = PaymentWebView::current();
    PaymentWebView::startPay(*screen, kind, document);
    EXPECT_EQ(PayCacheUtil::getValue(), document);
    auto got = requestsTo(path, ++sent[path]);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().method, "POST");
    EXPECT_EQ(got.back().path, "/breno-mobile/" + path);
    EXPECT_EQ(got.back().body, "data=" + document);

    auto view = loadedPaymentView(before);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->superview(), screen->view().get());
    EXPECT_EQ(screen->view()->subviews().back(), view);
    EXPECT_EQ(view->frame(), pf::Screen::main().bounds());
    EXPECT_TRUE(view->scalesPageToFit());
    EXPECT_EQ(view->backgroundColor(), pf::Color::white());
    EXPECT_EQ(view->delegate().get(), static_cast<pf::WebViewDelegate*>(screen.get()));
    // The server's page sees the opening screen as `native`.
    EXPECT_EQ(evalIn(*view, "typeof native.getLoginType"), "function");
    PaymentWebView::closePay(*screen, kind);
    settle();
    EXPECT_EQ(view->superview(), nullptr);
  }
}

TEST_F(PaymentWebViewTest, TheOrderScreenOpensOneSettlementAtATime) {
  auto screen = show<BaseOrderViewController>();
  auto before = PaymentWebView::current();
  PaymentWebView::startPay(*screen, PaymentScreen::Order, "first");
  PaymentWebView::startPay(*screen, PaymentScreen::Order, "second");
  EXPECT_EQ(PaymentWebView::settlementCounter(), 1);
  EXPECT_EQ(PayCacheUtil::getValue(), "second");  // cached, not posted
  auto first = loadedPaymentView(before);
  settle();
  EXPECT_EQ(PaymentWebView::current(), first);
  ASSERT_EQ(server->requestsTo(PaymentWebView::kOrderSettlementPath).size(), 1u);
  EXPECT_EQ(server->requestsTo(PaymentWebView::kOrderSettlementPath)[0].body, "data=first");

  // continueGo calls the page back and frees the counter.
  PaymentWebView::continueGo(*screen, PaymentScreen::Order);
  settle();
  EXPECT_EQ(PaymentWebView::settlementCounter(), 0);
  EXPECT_FALSE(onScreen(first, *screen));
  EXPECT_EQ(eval(*screen, "calls.join(',')"), "index");
  PaymentWebView::startPay(*screen, PaymentScreen::Order, "third");
  EXPECT_EQ(requestsTo(PaymentWebView::kOrderSettlementPath, 2).back().body, "data=third");
}

TEST_F(PaymentWebViewTest, ViewsStackAndClosingRevealsTheOneBeneath) {
  auto screen = show<DealerMineController>();
  // The page's own call, on the web thread: the empty document posts "data=".
  auto before = PaymentWebView::current();
  eval(*screen, "native.startPay('')");
  EXPECT_EQ(requestsTo(PaymentWebView::kRechargeSettlementPath, 1)[0].body, "data=");
  auto first = loadedPaymentView(before);
  PaymentWebView::startPay(*screen, PaymentScreen::DealerMine, "{}");
  requestsTo(PaymentWebView::kRechargeSettlementPath, 2);
  settle();
  auto second = PaymentWebView::current();
  ASSERT_NE(first, second);
  EXPECT_TRUE(onScreen(first, *screen));
  EXPECT_TRUE(onScreen(second, *screen));

  eval(*screen, "native.closePay()");
  settle();
  EXPECT_FALSE(onScreen(second, *screen));
  EXPECT_TRUE(onScreen(first, *screen));
  EXPECT_EQ(screen->view()->subviews().back(), first);
}

TEST_F(PaymentWebViewTest, ResultPageOverTheSettlementAndLookOrderCallsTheOpeningPage) {
  EXPECT_EQ(PaymentWebView::paymentResultURL("ok", "1", "2", "3", "4"),
            server->baseURL() + "app/apppayment/paymentResult?msg=ok&pv=1&fee=2&orderId=4&status=3");

  auto screen = show<StationPurchaseController>();
  auto before = PaymentWebView::current();
  PaymentWebView::startPay(*screen, PaymentScreen::StationPurchase, "{}");
  auto settlement = loadedPaymentView(before);
  ASSERT_TRUE(settlement);
  // The settlement page ends the payment: payfinish while that view is up.
  PaymentWebView::payfinish(*screen, "ok", "1", "2", "3", "4");
  auto got = requestsTo(PaymentWebView::kPaymentResultPath, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].query, "msg=ok&pv=1&fee=2&orderId=4&status=3");
  auto result = loadedPaymentView(settlement);
  EXPECT_TRUE(onScreen(result, *screen));
  EXPECT_EQ(screen->view()->subviews().back(), result);

  // lookOrder: the result view goes and so does the settlement view beneath
  // it; the opening screen's page shows again and gets the id as it was.
  PaymentWebView::lookOrder(*screen, PaymentScreen::StationPurchase, "O'1\"); x");
  settle();
  EXPECT_FALSE(onScreen(result, *screen));
  EXPECT_FALSE(onScreen(settlement, *screen));
  EXPECT_EQ(screen->view()->subviews().back(), screen->webOne());
  EXPECT_EQ(eval(*screen, "calls.join(',')"), "detail:O'1\"); x");
}

// A payment's end, as each paying screen meets it: the settlement view with
// the result view over it, then "view order", "go on" or closing twice. What
// goes leaves nothing behind: the view, its page's script context, and the
// screen's hold on that page.
TEST_F(PaymentWebViewTest, APaymentsEndTakesItsViewsOffAndReleasesThem) {
  enum class End { LookOrder, ContinueGo, ClosePayTwice };
  struct Gone {
    std::weak_ptr<pf::WebView> view;
    std::weak_ptr<pf::JSContext> context;
  };
  auto countOver = [](const BaseVController& screen) {
    return PaymentWebView::viewsIn(*screen.viewIfLoaded()).size();
  };
  auto released = [](const std::vector<Gone>& gone) {
    return until([&] {
      for (const Gone& g : gone) {
        if (!g.view.expired() || !g.context.expired()) return false;
      }
      return true;
    });
  };
  std::size_t results = 0;
  for (PaymentScreen kind : {PaymentScreen::StationPurchase, PaymentScreen::DealerPurchase,
                             PaymentScreen::Order, PaymentScreen::StationMine,
                             PaymentScreen::DealerMine}) {
    for (End end : {End::LookOrder, End::ContinueGo, End::ClosePayTwice}) {
      SCOPED_TRACE(testing::Message() << "screen " << static_cast<int>(kind) << ", end "
                                      << static_cast<int>(end));
      auto screen = showScreen(kind);
      std::vector<Gone> views;
      {
        auto before = PaymentWebView::current();
        PaymentWebView::startPay(*screen, kind, "{}");
        auto settlement = loadedPaymentView(before);
        ASSERT_TRUE(settlement);
        PaymentWebView::payfinish(*screen, "ok", "1", "2", "1", "O-9");
        requestsTo(PaymentWebView::kPaymentResultPath, ++results);
        auto result = loadedPaymentView(settlement);
        ASSERT_TRUE(result);
        ASSERT_EQ(countOver(*screen), 2u);
        EXPECT_EQ(PaymentWebView::viewsIn(*screen->view()).back(), result);
        // The screen's script context followed the last page loaded in them.
        EXPECT_EQ(screen->context(), result->javaScriptContext());
        views = {{settlement, settlement->javaScriptContext()}, {result, result->javaScriptContext()}};
      }
      switch (end) {
        case End::LookOrder:
          PaymentWebView::lookOrder(*screen, kind, "O-9");
          settle();
          EXPECT_EQ(countOver(*screen), 0u);
          break;
        case End::ContinueGo:
          PaymentWebView::continueGo(*screen, kind);
          settle();
          EXPECT_EQ(countOver(*screen), 0u);
          break;
        case End::ClosePayTwice:
          PaymentWebView::closePay(*screen, kind);
          settle();
          // The result view went; the settlement view beneath shows again
          // and is the one the reference holds.
          ASSERT_EQ(countOver(*screen), 1u);
          EXPECT_EQ(PaymentWebView::current(), views[0].view.lock());
          EXPECT_EQ(screen->view()->subviews().back(), views[0].view.lock());
          EXPECT_EQ(screen->context(), views[0].context.lock());
          EXPECT_TRUE(released({views[1]}));
          PaymentWebView::closePay(*screen, kind);
          settle();
          EXPECT_EQ(countOver(*screen), 0u);
          break;
      }
      EXPECT_TRUE(released(views));
      EXPECT_EQ(PaymentWebView::current(), nullptr);
      // The screen's own page is what shows and what its context is (once a
      // page it was sent to has loaded).
      EXPECT_EQ(screen->view()->subviews().back(), screen->webOne());
      ASSERT_TRUE(until([&] { return screen->context() != nullptr; }));
      EXPECT_EQ(screen->context(), screen->webOne()->javaScriptContext());
    }
  }
}

TEST_F(PaymentWebViewTest, AResultURLThatIsNoURLShowsABlankView) {
  auto screen = show<DealerPurchaseController>();
  PaymentWebView::payfinish(*screen, "a b", "<1>", "2", "3", "4");
  settle();
  auto view = PaymentWebView::current();
  ASSERT_TRUE(onScreen(view, *screen));
  EXPECT_FALSE(view->request().has_value());
  EXPECT_TRUE(server->requestsTo(PaymentWebView::kPaymentResultPath).empty());
}

TEST_F(PaymentWebViewTest, ARechargeEndsWithItsAlertThenContinueGoesToThePurchasePage) {
  lx_DealerOrStation::getInstance()->setLoginType(pf::Value(1));
  auto screen = show<StationMineController>();
  auto before = PaymentWebView::current();
  eval(*screen, "native.startPay('{\"fee\":1}')");
  auto view = loadedPaymentView(before);
  EXPECT_EQ(PaymentWebView::rechargeFlag(PaymentScreen::StationMine), 1);
  EXPECT_EQ(PaymentWebView::rechargeFlag(PaymentScreen::DealerMine), 0);

  evalIn(*view, "native.continueGo()");
  ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
  auto alert = pf::AlertRegistry::topAlert();
  EXPECT_EQ(alert->title(), "");
  EXPECT_EQ(alert->message(), "充值完成");
  EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
  EXPECT_EQ(alert->numberOfButtons(), 1);
  EXPECT_FALSE(onScreen(view, *screen));
  EXPECT_EQ(PaymentWebView::rechargeFlag(PaymentScreen::StationMine), 0);
  EXPECT_NE(screen->webOne()->request()->url()->path().find("my_station.html"), std::string::npos);

  // The second one loads the purchase page of the login type into the
  // account screen's own web view.
  eval(*screen, "native.continueGo()");
  ASSERT_TRUE(until([&] {
    auto request = screen->webOne()->request();
    return request && request->url()->path().find("purchase_station.html") != std::string::npos;
  }));
  EXPECT_EQ(pf::AlertRegistry::count(), 1u);
}

TEST_F(PaymentWebViewTest, TheTabBarIsHiddenWhileAPaymentViewIsUp) {
  auto tabs = std::make_shared<ui::TKTabBarController>();
  auto screen = std::make_shared<DealerMineController>();
  tabs->setViewControllers(std::vector<pf::ViewControllerPtr>{screen});
  tabs->setSelectedIndex(0);
  tabs->view();
  screen->view();
  ASSERT_TRUE(until([&] { return screen->context() != nullptr; }));

  eval(*screen, "native.startPay('{}')");
  ASSERT_TRUE(until([&] { return tabs->isTabBarHidden(); }));
  // The recharge's end leaves the bar hidden; closing shows it.
  eval(*screen, "native.continueGo()");
  ASSERT_TRUE(until([] { return pf::AlertRegistry::count() == 1; }));
  EXPECT_TRUE(tabs->isTabBarHidden());
  eval(*screen, "native.closePay()");
  ASSERT_TRUE(until([&] { return !tabs->isTabBarHidden(); }));

  // The scan screen comes up over the tab set, the bar shown.
  eval(*screen, "native.hideNavBar(); native.invokeScan()");
  ASSERT_TRUE(until([&] { return tabs->presentedViewController() != nullptr; }));
  EXPECT_TRUE(std::dynamic_pointer_cast<HUEDemoScanViewController>(tabs->presentedViewController()));
  EXPECT_TRUE(until([&] { return !tabs->isTabBarHidden(); }));
}

TEST_F(PaymentWebViewTest, YoowaPaymentGetsTheViewTheReferenceHolds) {
  // Shared with the handlers, which outlive the test: a failed check ends it
  // before a late call comes.
  auto handedTo = std::make_shared<std::vector<std::pair<std::string, std::shared_ptr<pf::WebView>>>>();
  auto& handed = *handedTo;
  PaymentWebView::setPayHandlers(
      [handedTo](std::shared_ptr<pf::WebView> v) { handedTo->emplace_back("order", v); },
      [handedTo](std::shared_ptr<pf::WebView> v) { handedTo->emplace_back("wallet", v); });

  auto purchase = show<DealerPurchaseController>();
  PaymentWebView::invokeYwPay(*purchase, PaymentScreen::DealerPurchase, "yw-1");
  settle();
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].first, "order");
  EXPECT_EQ(handed[0].second, nullptr);  // no view made yet
  EXPECT_EQ(PayCacheUtil::getValue(), "yw-1");

  auto mine = show<DealerMineController>();
  auto before = PaymentWebView::current();
  PaymentWebView::startPay(*mine, PaymentScreen::DealerMine, "settle");
  auto view = loadedPaymentView(before);
  evalIn(*view, "native.invokeYwPay('yw-2')");
  until([&] { return handed.size() == 2; });
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[1].first, "wallet");
  EXPECT_EQ(handed[1].second, view);
  // The document stays cached after the payment, until the next one.
  EXPECT_EQ(PayCacheUtil::getValue(), "yw-2");
  PayCacheUtil::clearCache();
  EXPECT_EQ(PayCacheUtil::getValue(), std::nullopt);
  PaymentWebView::setPayHandlers(nullptr, nullptr);
}

// The purchase and order pages reach the same road through `native`.
TEST_F(PaymentWebViewTest, PurchaseAndOrderPagesPayThroughTheirBridge) {
  std::size_t sent = 0;
  std::size_t results = 0;
  for (PaymentScreen kind :
       {PaymentScreen::StationPurchase, PaymentScreen::DealerPurchase, PaymentScreen::Order}) {
    SCOPED_TRACE(static_cast<int>(kind));
    auto screen = showScreen(kind);
    EXPECT_EQ(eval(*screen,
                   "['startPay','payfinish','lookOrder','continueGo','closePay','invokeYwPay']"
                   ".map(function (n) { return typeof native[n]; }).join(',')"),
              "function,function,function,function,function,function");
    auto before = PaymentWebView::current();
    eval(*screen, "native.startPay('{\"k\":1}')");
    EXPECT_EQ(requestsTo(PaymentWebView::kOrderSettlementPath, ++sent).back().body,
              "data={\"k\":1}");
    auto settlement = loadedPaymentView(before);
    ASSERT_TRUE(settlement);
    if (kind == PaymentScreen::Order) {
      EXPECT_EQ(PaymentWebView::settlementCounter(), 1);
    }

    evalIn(*settlement, "native.payfinish('ok', '1', '2', '3', '4')");
    EXPECT_EQ(requestsTo(PaymentWebView::kPaymentResultPath, ++results).back().query,
              "msg=ok&pv=1&fee=2&orderId=4&status=3");
    auto result = loadedPaymentView(settlement);
    evalIn(*result, "native.lookOrder('7')");
    settle();
    EXPECT_FALSE(onScreen(result, *screen));
    EXPECT_EQ(eval(*screen, "calls.join(',')"), "detail:7");
    // lookOrder takes off the result view and the settlement view beneath
    // it, and the order screen may settle again.
    EXPECT_FALSE(onScreen(settlement, *screen));
    EXPECT_EQ(PaymentWebView::settlementCounter(), 0);
  }
}

}  // namespace
}  // namespace screens_test
