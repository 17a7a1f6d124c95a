// The application's own login page against the app-server stand-in: a sign-in
// hands the screen the signed-in state, the member or station, the catalogue
// and the time stamp, then calls `login` with the role; a refused sign-in
// stores nothing. No password or token ever reaches the log.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Tools.h"
#include "app/model/CategoryM.h"
#include "app/model/MemberM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "app/model/WorkStationM.h"
#include "app/model/lx_DealerOrStation.h"
#include "app/screens/LoginViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "sim/appserver/AppServer.h"
#include "sim/appserver/AppServerCatalogue.h"
#include "tests/app/screens/LoginShell.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

namespace fixture = sim::appserver_fixture;

class LoginSignInTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    namespace fs = std::filesystem;
    fs::copy(BRENOXA_BUNDLE_DIR "/HTML", bundle_.file("HTML"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(BRENOXA_SOURCE_DIR "/resources/www", bundle_.file("www"), fs::copy_options::recursive);
    server = sim::AppServer::start();
    BaseVController::setAppServerBaseURL(server->baseURL());
    shell = std::make_unique<ScopedShell>();
  }
  void TearDown() override {
    EXPECT_TRUE(LoginViewController::waitForProductImports(60));
    shell.reset();
    BaseVController::setAppServerBaseURL("");
    ScreensTest::TearDown();
  }

  // The first screen of the tab shell that the sign-in put up ("" when none
  // came).
  std::string firstTab() {
    auto tabs = shell->waitForTabs(nullptr);
    return tabs ? tabs->viewControllers().front()->className() : "";
  }

  std::shared_ptr<LoginViewController> showLogin() {
    auto screen = std::make_shared<LoginViewController>();
    screen->view();
    if (auto context = screen->webOne()->javaScriptContext()) {
      context->evaluateScriptAsync("var appServerBase = '" + server->baseURL() + "';");
    }
    EXPECT_TRUE(until([&] { return screen->context() != nullptr; }));
    return screen;
  }

  // Fills the form as a person would and presses the button.
  void signIn(LoginViewController& screen, const std::string& user, const std::string& password,
              bool remember) {
    eval(screen, "byId('userName').value = '" + user + "'; byId('passWord').value = '" + password +
                     "'; byId('remember').checked = " + (remember ? "true" : "false") +
                     "; signIn(); 'sent'");
  }

  std::unique_ptr<sim::AppServer> server;
  std::unique_ptr<ScopedShell> shell;
};

TEST_F(LoginSignInTest, DealerSignInStoresTheCatalogueAndEntersTheDealerTabs) {
  pf::LogCapture log;
  auto screen = showLogin();
  signIn(*screen, sim::AppServer::dealerUser(), sim::AppServer::dealerPassword(), true);
  ASSERT_EQ(firstTab(), "DealerBulletinController") << eval(*screen, "byId('status').textContent");
  ASSERT_TRUE(LoginViewController::waitForProductImports(60));

  // The signed-in state.
  pf::Value info = json(Tools::getLoginInfo().stringValue());
  const std::string token = info.get("token").stringValue();
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(Tools::getLoginUser().stringValue(), sim::AppServer::dealerUser());
  EXPECT_EQ(lx_DealerOrStation::getInstance()->LoginType().integerValue(), 2);

  // The store and the defaults.
  EXPECT_EQ(CategoryM::fetchAllDataFromDB().count(), fixture::categories().size());
  auto context = Wrapper::createLocalContext();
  auto products = ProductM::SR_findAllInContext(context);
  ASSERT_TRUE(products);
  EXPECT_EQ(products->size(), fixture::products().size());
  auto member = MemberM::SR_findFirstInContext(context);
  ASSERT_TRUE(member);
  EXPECT_EQ(member->memberno().string(), sim::AppServer::dealerUser());
  EXPECT_EQ(screen->getProductListTS(), fixture::catalogueTS());
  EXPECT_EQ(json(screen->loadUserNameAndPwd()).get("userName").string(), sim::AppServer::dealerUser());

  // A new login screen (showLogin) finds the remembered name and password.
  auto next = showLogin();
  ASSERT_TRUE(until([&] { return eval(*next, "byId('passWord').value") == sim::AppServer::dealerPassword(); }));
  EXPECT_EQ(eval(*next, "byId('userName').value"), sim::AppServer::dealerUser());

  for (const auto& line : log.lines()) {
    EXPECT_EQ(line.find(sim::AppServer::dealerPassword()), std::string::npos) << line;
    EXPECT_EQ(line.find(token), std::string::npos) << line;
  }
}

TEST_F(LoginSignInTest, StationSignInStoresTheStationAndEntersTheStationTabs) {
  auto screen = showLogin();
  signIn(*screen, sim::AppServer::stationUser(), sim::AppServer::stationPassword(), false);
  ASSERT_EQ(firstTab(), "StationBulletinController") << eval(*screen, "byId('status').textContent");
  EXPECT_EQ(lx_DealerOrStation::getInstance()->LoginType().integerValue(), 1);
  auto station = WorkStationM::fetchLoginStationInfo();
  ASSERT_TRUE(station);
  EXPECT_EQ(Wrapper::toDictionary(station).get("stockistNo").string(), sim::AppServer::stationUser());
  // Not asked to remember: nothing is.
  EXPECT_EQ(screen->loadUserNameAndPwd(), "{}");
}

TEST_F(LoginSignInTest, RefusedSignInStoresNothingAndStaysOnTheLoginPage) {
  auto screen = showLogin();
  signIn(*screen, sim::AppServer::dealerUser(), "wrong", true);
  ASSERT_TRUE(until([&] { return !server->requestsTo(sim::AppServer::kSignIn).empty(); }));
  ASSERT_TRUE(until([&] { return eval(*screen, "byId('status').textContent") != "登录中…"; }));
  EXPECT_EQ(shell->root(), nullptr);
  EXPECT_TRUE(Tools::getLoginInfo().isNil());
  EXPECT_EQ(screen->loadUserNameAndPwd(), "{}");
  EXPECT_TRUE(server->requestsTo(sim::AppServer::kProducts).empty());
}

// A server that sends the page's calls on to another host (307) reaches
// that host with nothing: neither the session token of the catalogue call
// nor the name and password of the sign-in; the page sees a failure.
TEST_F(LoginSignInTest, RedirectsToAnotherHostCarryNeitherTokenNorPassword) {
  auto other = sim::HttpServer::start();
  const std::string envelope = "{\"resCode\":0,\"resData\":{\"loginInfo\":{}}}";
  for (const char* m : {"GET", "POST", "OPTIONS"}) {
    other->route(m, "/leak", sim::Reply{200, envelope, "application/json", {{"Access-Control-Allow-Origin", "*"}}});
  }
  const sim::Reply away{307, "", "text/plain",
                        {{"Location", other->url("/leak")}, {"Access-Control-Allow-Origin", "*"}}};
  const std::string prefix = "/breno-mobile/";
  auto status = [&](LoginViewController& screen) { return eval(screen, "byId('status').textContent"); };

  server->server().route("GET", prefix + sim::AppServer::kProducts, away);
  auto screen = showLogin();
  signIn(*screen, sim::AppServer::dealerUser(), sim::AppServer::dealerPassword(), false);
  ASSERT_TRUE(until([&] { return status(*screen) == "产品获取失败"; })) << status(*screen);
  EXPECT_EQ(server->requestsTo(sim::AppServer::kProducts).size(), 1u);

  server->server().route("POST", prefix + sim::AppServer::kSignIn, away);
  signIn(*screen, sim::AppServer::dealerUser(), sim::AppServer::dealerPassword(), false);
  ASSERT_TRUE(until([&] { return status(*screen) == "登录失败"; })) << status(*screen);
  EXPECT_EQ(server->requestsTo(sim::AppServer::kSignIn).size(), 2u);

  EXPECT_EQ(other->requestCount(), 0u);
  EXPECT_EQ(shell->root(), nullptr);
}

}  // namespace
}  // namespace screens_test
