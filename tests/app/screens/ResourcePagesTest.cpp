// The screens on the application's own pages (resources/HTML/html with their
// scripts in www/js) and the app-server stand-in: every screen publishes
// `native` before its page's first script runs, and a stock check goes from
// the purchase page through its XMLHttpRequest to the stand-in and back into
// checkProductResult and the page's product tabs.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "Zod/crash/ZodCrashData.h"
#include "app/Tools.h"
#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/model/CategoryM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "app/model/lx_ProductListAfterCheck.h"
#include "app/screens/BaseMineViewController.h"
#include "app/screens/BaseOrderViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/BulletinControllers.h"
#include "app/screens/LoginViewController.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/net/URLConnection.h"
#include "sim/appserver/AppServer.h"
#include "sim/appserver/AppServerCatalogue.h"
#include "tests/app/screens/ScreensFixture.h"
#include "tests/app/screens/ServerCatalogue.h"

using namespace app;

namespace screens_test {
namespace {

namespace fixture = sim::appserver_fixture;

// A screen that notes what its new page's context holds under `native` at
// the moment the load starts, before the page's own scripts can run.
template <class S>
class Probed : public S {
 public:
  void webViewDidStartLoad(pf::WebView& webView) override {
    S::webViewDidStartLoad(webView);
    auto seen = seen_;
    if (auto context = webView.javaScriptContext()) {
      context->perform([seen](pf::JSContext& c) {
        const std::string type = c.evaluateScript("typeof native").toString();
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->type = type;
      });
    }
  }
  // Written on the web thread, whenever it comes to the probe: the page may
  // have finished loading before (a loaded machine).
  struct Seen {
    std::mutex mutex;
    std::string type;
    std::string get() {
      std::lock_guard<std::mutex> lock(mutex);
      return type;
    }
  };
  std::shared_ptr<Seen> seen_ = std::make_shared<Seen>();
};

class ResourcePagesTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    namespace fs = std::filesystem;
    // The application's pages and scripts in this bundle, as the build lays them out.
    fs::copy(BRENOXA_BUNDLE_DIR "/HTML", bundle_.file("HTML"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(BRENOXA_SOURCE_DIR "/resources/www", bundle_.file("www"), fs::copy_options::recursive);
    server = sim::AppServer::start();
    BaseVController::setAppServerBaseURL(server->baseURL());
  }
  void TearDown() override {
    BaseVController::setAppServerBaseURL("");
    ScreensTest::TearDown();
  }

  // Shows the screen; its page reaches the stand-in (set before any of the
  // page's scripts runs, as config.js allows).
  template <class S>
  std::shared_ptr<Probed<S>> showOnServer() {
    auto screen = std::make_shared<Probed<S>>();
    screen->view();
    if (auto context = screen->webOne()->javaScriptContext()) {
      context->evaluateScriptAsync("var appServerBase = '" + server->baseURL() + "';");
    }
    EXPECT_TRUE(until([&] { return screen->context() != nullptr; })) << screen->className();
    return screen;
  }

  // Signs the dealer in at the stand-in, as the login page does, and keeps
  // the login info with the signed-in state.
  void signInDealer() {
    pf::net::URLRequest request(*pf::URL::parse(server->url(sim::AppServer::kSignIn)));
    request.setHTTPMethod("POST");
    request.setValue("application/json", "Content-Type");
    request.setHTTPBody(pf::JSONSerialization::write(pf::Value::dictionary(
        {{"userName", sim::AppServer::dealerUser()}, {"passWord", sim::AppServer::dealerPassword()}})));
    pf::ErrorPtr error;
    auto body = pf::net::URLConnection::sendSynchronousRequest(request, nullptr, &error);
    ASSERT_TRUE(body) << (error ? error->description() : "");
    pf::Value info = Tools::convertJasonFromInterFace(*body).get("loginInfo");
    ASSERT_TRUE(info.isDictionary()) << *body;
    Tools::setLoginInfo(XSX_json(info));
  }
  static std::string XSX_json(const pf::Value& v) { return pf::JSONSerialization::write(v); }

  std::unique_ptr<sim::AppServer> server;
};

TEST_F(ResourcePagesTest, EveryScreenPublishesNativeBeforeItsPagesFirstScript) {
  auto check = [&](auto screen, const char* page, std::uint64_t tag) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(until([&] { return !screen->seen_->get().empty(); }));
    EXPECT_EQ(screen->seen_->get(), "object");
    EXPECT_EQ(zod::ZodCrashData::expData().sceneValueForKey("C01"), std::to_string(tag));
    EXPECT_EQ(eval(*screen, "typeof native.checkstock"), "function");
    EXPECT_EQ(screen->webOne()->request()->url()->lastPathComponent(), std::string(page) + ".html");
  };
  check(showOnServer<LoginViewController>(), "login", 9406);
  auto dealerHome = showOnServer<DealerBulletinController>();
  check(dealerHome, "home", 9375);
  // The home page's start-up ran against `native` at once.
  EXPECT_EQ(eval(*dealerHome, "document.getElementById('page').textContent"), "home.html");
  check(showOnServer<StationBulletinController>(), "home", 9371);
  check(showOnServer<StationPurchaseController>(), "purchase_station", 9372);
  check(showOnServer<DealerPurchaseController>(), "purchase_dealer", 9376);
  check(showOnServer<BaseOrderViewController>(), "order_changeandreturn_item", 9374);
  check(showOnServer<StationMineController>(), "my_station", 9373);
  check(showOnServer<DealerMineController>(), "my_dealer", 9377);
}

TEST_F(ResourcePagesTest, StockCheckRoundTripThroughTheStandIn) {
  signInDealer();
  storeServerCatalogue();
  auto screen = showOnServer<DealerPurchaseController>();

  // What the page's start-up does, then a cart and the stock check.
  eval(*screen, "loadCategories(); saveWarehouses(); selectProduct('1001', 2); selectProduct('1003', 1);"
                "checkStock(); 1");
  // The purchase page's categories: the user's own packages ("0") first,
  // then the three stored ones; each tab is refreshed.
  ASSERT_TRUE(until([&] { return eval(*screen, "purchase.refreshed.length") == "4"; }));

  // The stand-in got the document the bridge built, with the page's token.
  auto checks = server->requestsTo(sim::AppServer::kCheckStock);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_TRUE(checks[0].header("token").has_value());
  pf::Value sent = json(checks[0].body);
  ASSERT_EQ(sent.get("productList").count(), 2u);
  EXPECT_EQ(sent.get("productList").at(0).get("productId").stringValue(), "1001");
  EXPECT_EQ(sent.get("productList").at(0).get("quantity").integerValue(), 2);
  EXPECT_EQ(sent.get("productList").at(1).get("productId").stringValue(), "1003");
  EXPECT_EQ(sent.get("seller").get("warehouseId").string(), "WH-HQ");
  EXPECT_FALSE(sent.get("buyer").get("warehouseId").stringValue().empty());
  EXPECT_FALSE(sent.has("buyers"));

  // Its answer went into checkProductResult: the products come back priced by it.
  EXPECT_EQ(lx_ProductListAfterCheck::getInstance()->categoryAndProductList().count(), 3u);
  pf::Value tea = json(BaseVController::productsPricedByStockCheck("1")).get("productList");
  ASSERT_EQ(tea.count(), 2u);
  EXPECT_EQ(tea.at(0).get("price").doubleValue(), 10.46);
  EXPECT_EQ(tea.at(1).get("price").doubleValue(), 12.5);
  const std::string skin = BaseVController::productsPricedByStockCheck("2");
  EXPECT_NE(skin.find(R"("price":12,)"), std::string::npos) << skin;
  // And the page's tabs hold what the screen handed to refreshProductTab.
  EXPECT_EQ(eval(*screen, "purchase.tabs['0'].length"), "0");
  EXPECT_EQ(eval(*screen, "purchase.tabs['1'][0].price"), "10.46");
  EXPECT_EQ(eval(*screen, "purchase.tabs['2'][0].productId"), "1003");
}

}  // namespace
}  // namespace screens_test
