// The page screens' frame on real pages: each screen loads its page and
// publishes `native` before the page's first script, sets its crash scene tag
// before every load (links and reloads too), the purchase pages' own
// operation wins over the base one, and pages from elsewhere see no `native`.
#include <gtest/gtest.h>

#include <optional>

#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crashhandler/JSExceptionReporter.h"
#include "app/model/MemberM.h"
#include "app/screens/BaseMineViewController.h"
#include "app/screens/BaseOrderViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/BulletinControllers.h"
#include "app/screens/LoginViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URL.h"
#include "sim/HttpServer.h"
#include "ui/TKTabBarController.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

// Notes what the page's first script saw of `native`.
constexpr const char* kProbePage =
    "<html><head><script>window.seen = typeof native;"
    "window.url = (typeof native == 'object' && native.getURL) ? native.getURL() : 'none';"
    "</script></head><body><p id='x'>page</p></body></html>";

class ScreenLifeTest : public ScreensTest {
 protected:
  // The scene of the crash record being prepared.
  std::uint64_t sceneTag() const {
    return std::stoull(zod::ZodCrashData::expData().sceneValueForKey("C01").value_or("0"));
  }

  template <class S>
  void expectScreen(const char* page, std::uint64_t tag, const char* url) {
    SCOPED_TRACE(page);
    writePage(std::string(page) + ".html", kProbePage);
    zod::CrashReporter::sharedInstance().setSceneTag(0);
    auto screen = show<S>();
    EXPECT_EQ(screen->pageResource(), page);
    EXPECT_EQ(screen->sceneTag(), tag);
    EXPECT_EQ(sceneTag(), tag);
    EXPECT_EQ(eval(*screen, "window.seen"), "object");
    EXPECT_EQ(eval(*screen, "window.url"), url);
    // Every page has the common operations.
    EXPECT_EQ(eval(*screen, "typeof native.checkstock"), "function");
    EXPECT_FALSE(screen->webOne()->scrollView()->bounces());
  }
};

TEST_F(ScreenLifeTest, EachScreenLoadsItsPageAndPublishesNativeBeforeTheFirstScript) {
  expectScreen<LoginViewController>("login", 9406, "none");
  expectScreen<DealerBulletinController>("home", 9375, "home.html");
  expectScreen<StationBulletinController>("home", 9371, "home.html");
  expectScreen<StationPurchaseController>("purchase_station", 9372, "purchase_station.html");
  expectScreen<DealerPurchaseController>("purchase_dealer", 9376, "purchase_dealer.html");
  expectScreen<BaseOrderViewController>("order_changeandreturn_item", 9374, "none");
  expectScreen<StationMineController>("my_station", 9373, "my_station.html");
  expectScreen<DealerMineController>("my_dealer", 9377, "my_dealer.html");
}

TEST_F(ScreenLifeTest, AccountScreensTurnOffSelectionAfterPublishing) {
  writePage("my_dealer.html", kProbePage);
  auto screen = show<DealerMineController>();
  EXPECT_TRUE(until([&] { return eval(*screen, "document.documentElement.style.webkitTouchCallout") == "none"; }));
  EXPECT_EQ(eval(*screen, "document.documentElement.style.webkitUserSelect"), "none");
}

// The page's calls arrive on the web thread; the tab bar changes on the main
// queue afterwards.
TEST_F(ScreenLifeTest, PagesHideAndShowTheTabBar) {
  writePage("home.html", kProbePage);
  auto home = std::make_shared<StationBulletinController>();
  auto tabs = std::make_shared<ui::TKTabBarController>();
  tabs->setViewControllers(std::vector<pf::ViewControllerPtr>{home});
  tabs->view();
  home->view();
  ASSERT_TRUE(until([&] { return home->context() != nullptr; }));
  eval(*home, "native.hideNavBar(); 1");
  EXPECT_TRUE(until([&] { return tabs->isTabBarHidden(); }));
  eval(*home, "native.showNav(); 1");
  EXPECT_TRUE(until([&] { return !tabs->isTabBarHidden(); }));
  eval(*home, "native.hideNavBar(); native.showNavBar(); 1");
  pf::RunLoop::main().runUntil([] { return false; }, 0.1);
  EXPECT_FALSE(tabs->isTabBarHidden());
}

TEST_F(ScreenLifeTest, AMissingPageLeavesTheScreenEmpty) {
  auto screen = std::make_shared<DealerBulletinController>();
  screen->view();
  ASSERT_TRUE(screen->webOne());
  EXPECT_FALSE(screen->webOne()->request().has_value());
  EXPECT_EQ(screen->context(), nullptr);
}

TEST_F(ScreenLifeTest, SceneTagAndNativeBeforeEveryLoadInsideThePage) {
  writePage("home.html",
            "<script>window.seen = typeof native;</script><a id='next' href='second.html'>next</a>");
  writePage("second.html", "<script>window.seen = 'second ' + typeof native;</script>");
  auto screen = show<StationBulletinController>();
  auto webView = screen->webOne();
  const auto firstContext = screen->context();

  // A link the user taps.
  zod::CrashReporter::sharedInstance().setSceneTag(1);
  webView->clickLink(pf::net::URLRequest(pf::URL::fileURL(bundle() + "/HTML/html/second.html")));
  EXPECT_EQ(sceneTag(), 9371u);  // set while the web view asks, before anything loads
  ASSERT_TRUE(until([&] { return screen->context() != firstContext; }));
  EXPECT_EQ(eval(*screen, "window.seen"), "second object");
  // Script-error capture was started again, on the page the link left.
  auto hooked = std::make_shared<std::optional<std::string>>();
  firstContext->evaluateScriptAsync("typeof exceptionReporter + ' ' + typeof window.Ruzar", {},
                                    [hooked](pf::Value v) { *hooked = v.stringValue(); });
  ASSERT_TRUE(until([&] { return hooked->has_value(); }));
  EXPECT_EQ(hooked->value(), "object object");

  // A page script navigating, and a reload.
  const auto secondContext = screen->context();
  zod::CrashReporter::sharedInstance().setSceneTag(2);
  eval(*screen, "location.href = 'home.html'; 1");
  ASSERT_TRUE(until([&] { return screen->context() != secondContext; }));
  EXPECT_EQ(sceneTag(), 9371u);
  EXPECT_EQ(eval(*screen, "window.seen"), "object");

  const auto thirdContext = screen->context();
  zod::CrashReporter::sharedInstance().setSceneTag(3);
  webView->reload();
  EXPECT_EQ(sceneTag(), 9371u);
  ASSERT_TRUE(until([&] { return screen->context() != thirdContext; }));
  EXPECT_EQ(eval(*screen, "window.seen"), "object");
}

TEST_F(ScreenLifeTest, PurchasePageGetsItsOwnTwoArgumentFetch) {
  storeCatalogue();
  // Names that would break a script text built by splicing.
  const std::string tricky = "O'Neil \"x\" \\ line\nbreak \u2028 end";
  auto order = std::make_shared<BaseOrderViewController>();
  order->checkProductResult(R"({"resCode":0,"resData":[{"categoryId":"C1","productListForCheck":[
      {"productId":"101","price":12.5,"PV":10},{"productId":"102","price":12.0,"PV":3}]}]})");
  MemberM::replaceLoginUserInfo(pf::Value::dictionary({{"name", tricky}}));

  writePage("purchase_station.html",
            "<script>window.got = [];"
            "function refreshProductTab(products, index) { window.got.push(index + '|' + products); }"
            "window.ret = String(native.fetchProductByCategory('C1', '3'));"
            "window.arity = native.fetchProductByCategory.length;</script>");
  auto purchase = show<StationPurchaseController>();
  EXPECT_EQ(eval(*purchase, "window.ret"), "undefined");
  ASSERT_TRUE(until([&] { return eval(*purchase, "window.got.length") == "1"; }));
  EXPECT_EQ(eval(*purchase, "window.got[0]"), "3|" + BaseVController::productsPricedByStockCheck("C1"));
  // A second call with a numeric index: echoed as the page gave it.
  eval(*purchase, "native.fetchProductByCategory('C2', 7); 1");
  ASSERT_TRUE(until([&] { return eval(*purchase, "window.got.length") == "2"; }));
  EXPECT_EQ(eval(*purchase, "window.got[1]"), R"(7|{"productList":[]})");

  // Elsewhere the name is the base's one-argument read; texts with quotes,
  // backslashes, line breaks and U+2028 arrive intact.
  writePage("order_changeandreturn_item.html", "<script>window.ret = native.fetchProductByCategory('C1');"
                                               "window.user = JSON.parse(native.getUserInfo('')).name;</script>");
  auto orderScreen = show<BaseOrderViewController>();
  EXPECT_EQ(eval(*orderScreen, "window.ret"), BaseVController::productsPricedByStockCheck("C1"));
  EXPECT_EQ(eval(*orderScreen, "window.user"), tricky);
}

TEST_F(ScreenLifeTest, PagesFromAnotherOriginSeeNoNative) {
  auto server = sim::HttpServer::start();
  auto other = sim::HttpServer::start();
  server->route("GET", "/breno-mobile/app/page", sim::Reply{200, kProbePage, "text/html", {}});
  server->route("GET", "/breno-mobile/app/away",
                sim::Reply{302, "", "text/html", {{"Location", other->url("/page")}}});
  other->route("GET", "/page", sim::Reply{200, kProbePage, "text/html", {}});
  BaseVController::setAppServerBaseURL(server->url("/breno-mobile/"));

  writePage("order_changeandreturn_item.html", kProbePage);
  auto screen = show<BaseOrderViewController>();
  auto webView = screen->webOne();
  auto loadAndSee = [&](const std::string& url) {
    auto before = screen->context();
    webView->loadRequest(pf::net::URLRequest(*pf::URL::parse(url)));
    EXPECT_TRUE(until([&] { return screen->context() != before; })) << url;
    return eval(*screen, "window.seen");
  };
  EXPECT_EQ(loadAndSee(server->url("/breno-mobile/app/page")), "object");
  EXPECT_EQ(loadAndSee(other->url("/page")), "undefined");
  // The app server sends the page elsewhere: the redirected page has none.
  EXPECT_EQ(loadAndSee(server->url("/breno-mobile/app/away")), "undefined");
  // A file outside the bundle is not a bundle page.
  pf::testing::TempDir outside;
  pf::testing::writeFile(outside.file("x.html"), kProbePage);
  EXPECT_EQ(loadAndSee(pf::URL::fileURL(outside.file("x.html")).string()), "undefined");
  EXPECT_EQ(loadAndSee(pf::URL::fileURL(bundle() + "/HTML/html/order_changeandreturn_item.html").string()),
            "object");
  BaseVController::setAppServerBaseURL("");
}

// The page a screen loads is hooked before its own scripts run, so an error
// its first script throws is caught too; starting capture again on it (as
// the next load does) installs nothing twice.
TEST_F(ScreenLifeTest, TheLoadedPageIsHookedBeforeItsScriptsAndOnlyOnce) {
  writePage("home.html",
            "<script>window.early = typeof window.Ruzar + ' ' + typeof exceptionReporter;"
            "null.early;</script>");
  zod::CrashReporter::sharedInstance().enableLog(true);
  pf::LogCapture log;
  auto caught = [&log] {
    std::size_t n = 0;
    for (const auto& line : log.lines()) {
      if (line.find("JavaScript Exception Catched : TypeError") != std::string::npos) ++n;
    }
    return n;
  };
  auto screen = show<DealerBulletinController>();
  EXPECT_EQ(eval(*screen, "window.early"), "object object");
  EXPECT_TRUE(until([&] { return caught() == 1; }));
  eval(*screen, "window.onerror = null; 1");
  zod::JSExceptionReporter::startCaptureJSExceptionWithWebView(screen->webOne(), true, true);
  EXPECT_EQ(eval(*screen, "String(window.onerror)"), "null");
  eval(*screen, "null.boom");
  EXPECT_TRUE(until([&] { return caught() == 2; }));
}

// Script-error capture follows `native`: a page of the app's own is hooked as
// it loads (and stays so when it is left for any page); a page of another
// origin is hooked neither as it loads nor when it is left.
TEST_F(ScreenLifeTest, PagesFromAnotherOriginAreNotHookedForScriptErrors) {
  auto server = sim::HttpServer::start();
  auto other = sim::HttpServer::start();
  server->route("GET", "/breno-mobile/app/page", sim::Reply{200, kProbePage, "text/html", {}});
  other->route("GET", "/page", sim::Reply{200, kProbePage, "text/html", {}});
  BaseVController::setAppServerBaseURL(server->url("/breno-mobile/"));
  writePage("order_changeandreturn_item.html", kProbePage);
  auto screen = show<BaseOrderViewController>();
  auto webView = screen->webOne();
  const std::string bundlePage = pf::URL::fileURL(bundle() + "/HTML/html/order_changeandreturn_item.html").string();
  auto leaveAndProbe = [&](const std::string& url, const std::string& next) {
    auto before = screen->context();
    webView->loadRequest(pf::net::URLRequest(*pf::URL::parse(url)));
    EXPECT_TRUE(until([&] { return screen->context() != before; })) << url;
    auto left = webView->javaScriptContext();
    webView->loadRequest(pf::net::URLRequest(*pf::URL::parse(next)));
    // Shared with the script's completion, which may come after a failed
    // wait has returned from here.
    auto seen = std::make_shared<std::optional<std::string>>();
    left->evaluateScriptAsync("typeof exceptionReporter + ' ' + typeof window.Ruzar", "",
                              [seen](pf::Value v) { *seen = v.string(); });
    EXPECT_TRUE(until([&] { return seen->has_value(); }));
    return seen->value_or("");
  };
  EXPECT_EQ(leaveAndProbe(server->url("/breno-mobile/app/page"), bundlePage), "object object");
  EXPECT_EQ(leaveAndProbe(other->url("/page"), bundlePage), "undefined undefined");
  EXPECT_EQ(leaveAndProbe(server->url("/breno-mobile/app/page"), other->url("/page")), "object object");
  BaseVController::setAppServerBaseURL("");
}

}  // namespace
}  // namespace screens_test
