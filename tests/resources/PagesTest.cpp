// The resource pages in the headless web view against the app-server
// stand-in: each page loads with nothing but its screen's bridge, makes its
// server calls itself, hands the replies to `native` unchanged and defines
// the page functions the screens call back.
#include <gtest/gtest.h>

#include <tuple>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/jsc/JSContext.h"
#include "platform/jsc/JSValue.h"
#include "sim/appserver/AppServer.h"
#include "tests/resources/PageHarness.h"

namespace pages_test {
namespace {

using sim::AppServer;

class PagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = AppServer::start();
    page = std::make_unique<PageHarness>(server->baseURL());
  }

  // Signs in directly, for pages that run after the login page.
  std::string loginInfo(const std::string& user, const std::string& password) {
    page->load(PageHarness::resourcePage("login"), loginOperations(), Json{{"loadUserNameAndPwd", "{}"}});
    EXPECT_TRUE(page->waitLoaded());
    page->eval("byId('userName').value = " + Json(user).dump() + "; byId('passWord').value = " +
               Json(password).dump() + "; signIn();");
    EXPECT_TRUE(page->waitCall("saveLoginInfo"));
    auto calls = page->log().callsOf("saveLoginInfo");
    page = std::make_unique<PageHarness>(server->baseURL());
    return calls.empty() ? "" : calls[0].args[0].get<std::string>();
  }

  Json onlyArgs(const std::string& name) {
    auto calls = page->log().callsOf(name);
    EXPECT_EQ(calls.size(), 1u) << name;
    return calls.empty() ? Json() : calls[0].args;
  }

  std::unique_ptr<AppServer> server;
  std::unique_ptr<PageHarness> page;
};

// The pages rendered per role: their heading and whether they list the stock.
struct RolePage {
  const char* page;
  const char* heading;
  bool inventory;
};
constexpr RolePage kRolePages[] = {
    {"purchase_dealer", "经销商订货", false},
    {"purchase_station", "服务站订货", false},
    {"my_dealer", "经销商账户", false},
    {"my_station", "服务站账户", true},
};

// Every page loads with only its screen's bridge, calls nothing it lacks
// and defines the page functions its screen calls.
TEST_F(PagesTest, EachPageLoadsWithItsBridgeAndDefinesItsPageFunctions) {
  const std::string token = Json::parse(loginInfo("88000001", "dealer-pass"))["token"];
  const Json info = {{"token", token}, {"userId", "M88000001"}, {"userType", "2"}};
  struct Case {
    std::string page;
    std::vector<std::string> operations;
    std::string firstCall;  // what the page asks first once `native` is there
    std::vector<std::string> functions;
  };
  const std::vector<std::string> ewallet5 = {"withrechargeByResult", "netmoney_redrawByResult",
                                             "discount_withdrawByResult", "purchase_ewallet_online_purchase",
                                             "purchase_ewallet_offline_purchase"};
  auto with = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"login", loginOperations(), "loadUserNameAndPwd", {"signIn"}},
      {"home", homeOperations(false), "getURL", {"logout"}},
      {"home", homeOperations(true), "getURL", {"logout"}},
      {"purchase_station", purchaseOperations(), "setAppModel",
       with({"refreshProductTab", "toOrderDetail", "checkStock", "submitOrder", "startPayment"}, ewallet5)},
      {"purchase_dealer", purchaseOperations(), "setAppModel",
       with({"refreshProductTab", "toOrderDetail", "submitRegistration"}, ewallet5)},
      {"order_changeandreturn_item", orderOperations(), "fetchCategory",
       with({"toOrderDetail", "backToOrderIndex", "purchase_ewallet_online", "purchase_ewallet_offline"}, ewallet5)},
      {"my_station", mineOperations(true), "getURL",
       {"toOrderDetail", "withrechargeByResult", "netmoney_redrawByResult", "discount_withdrawByResult",
        "discount_transfer", "loadInventory", "recharge"}},
      {"my_dealer", mineOperations(false), "getURL",
       {"toOrderDetail", "withrechargeByResult", "netmoney_redrawByResult", "discount_withdrawByResult",
        "discount_transfer", "recharge"}},
      {"shoppingcart", shoppingCartOperations(), "", {"calculate"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    page = std::make_unique<PageHarness>(server->baseURL());
    page->load(PageHarness::resourcePage(c.page), c.operations,
               Json{{"getLoginInfo", info.dump()}, {"getLoginType", 2}, {"getURL", c.page + ".html"},
                    {"loadUserNameAndPwd", "{}"}, {"fetchCategory", R"({"data":[]})"}});
    ASSERT_TRUE(page->waitLoaded());
    if (!c.firstCall.empty()) {
      ASSERT_TRUE(page->waitCall(c.firstCall));
    }
    for (const auto& fn : c.functions) EXPECT_EQ(page->eval("typeof " + fn), "function") << fn;
    EXPECT_TRUE(page->log().exceptions().empty()) << page->log().exceptions().front();
    // The dealer's and the station's pages of a pair come from one template:
    // each names its role, and only the station's account page lists stock.
    for (const RolePage& role : kRolePages) {
      if (c.page != role.page) continue;
      EXPECT_EQ(page->eval("document.querySelector('title').textContent"), role.heading);
      EXPECT_EQ(page->eval("document.querySelector('h1').textContent"), role.heading);
      EXPECT_EQ(page->eval("String(byId('inventory') !== null)"), role.inventory ? "true" : "false");
    }
  }
}

// Every amount a page shows is yuan with two decimals, rounded half up from
// the value as written (1.005 is 100.4999… cents in binary).
TEST_F(PagesTest, MoneyShowsInYuanWithTwoDecimals) {
  page->load(PageHarness::resourcePage("home"), homeOperations(false), Json{{"getURL", "home.html"}, {"getLoginType", 2}});
  ASSERT_TRUE(page->waitLoaded());
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"20.912", "20.91"}, {"10.456", "10.46"}, {"1.005", "1.01"}, {"50.912", "50.91"}, {"12", "12.00"},
      {"0", "0.00"},       {"'30'", "30.00"},   {"-2.5", "-2.50"}, {"-0.001", "0.00"}, {"''", ""},
      {"null", ""},        {"'面议'", "面议"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(page->eval("money(" + value + ")"), shown) << value;
}

TEST_F(PagesTest, LoginSignsInAgainstTheServerAndHandsTheRepliesOverUnchanged) {
  page->load(PageHarness::resourcePage("login"), loginOperations(),
             Json{{"loadUserNameAndPwd", R"({"userName":"88000001"})"}, {"getProductListTS", "0"},
                  {"saveAndLoadCategory", R"({"data":[{"categoryId":"1","categoryName":"x"}]})"}});
  ASSERT_TRUE(page->waitLoaded());
  ASSERT_TRUE(page->waitCall("loadUserNameAndPwd"));
  EXPECT_EQ(page->eval("byId('userName').value"), "88000001");  // the remembered name fills the form
  // The screen installs `login` once the page has loaded.
  page->eval("var loggedIn = []; function login(text) { loggedIn.push(text); }");
  page->eval("byId('passWord').value = 'dealer-pass'; byId('remember').setAttribute('checked', 'checked'); signIn();");
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return page->eval("loggedIn.join(',')") == "88000001"; }, 60));

  EXPECT_EQ(onlyArgs("saveLoginUser"), Json::array({"88000001"}));
  const Json info = Json::parse(onlyArgs("saveLoginInfo")[0].get<std::string>());
  EXPECT_EQ(info["userId"], "M88000001");
  EXPECT_EQ(info["userType"], "2");
  EXPECT_EQ(onlyArgs("setLoginType"), Json::array({2}));
  EXPECT_EQ(onlyArgs("saveUserNameAndPwd"), Json::array({"88000001", "dealer-pass"}));
  EXPECT_TRUE(page->log().callsOf("saveStationInfo").empty());
  // The replies reach the bridge exactly as the server sent them.
  const Json member = Json::parse(onlyArgs("saveUserInfo")[0].get<std::string>());
  EXPECT_EQ(member["resCode"], 0);
  EXPECT_EQ(member["resData"]["memberno"], "88000001");
  EXPECT_EQ(Json::parse(onlyArgs("saveAndLoadCategory")[0].get<std::string>())["resData"].size(), 3u);
  EXPECT_EQ(Json::parse(onlyArgs("saveProduct")[0].get<std::string>()).size(), 5u);
  EXPECT_EQ(onlyArgs("setProductListTS"), Json::array({"1765584000"}));
  // What the server saw: sign-in, then the signed-in calls with the token;
  // the bundle page reaches the app server as its own origin, so none of
  // them is a CORS request (no preflight, no Origin).
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const auto& r : requests) EXPECT_FALSE(r.header("Origin")) << r.path;
  EXPECT_EQ(requests[0].path, "/breno-mobile/app/login/signIn");
  EXPECT_EQ(Json::parse(requests[0].body), Json::parse(R"({"userName":"88000001","passWord":"dealer-pass"})"));
  EXPECT_EQ(requests[1].path, "/breno-mobile/app/member/info");
  EXPECT_EQ(requests[2].path, "/breno-mobile/app/catalogue/categories");
  EXPECT_EQ(requests[3].path, "/breno-mobile/app/catalogue/products");
  EXPECT_EQ(requests[3].query, "ts=0");
  for (std::size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].header("token"), info["token"]);
  // The password never goes to the log operation.
  for (const auto& call : page->log().callsOf("log")) EXPECT_EQ(call.args.dump().find("dealer-pass"), std::string::npos);
}

TEST_F(PagesTest, StationSignInStoresTheStationAndAWrongPasswordStopsEarly) {
  page->load(PageHarness::resourcePage("login"), loginOperations(), Json{{"loadUserNameAndPwd", "{}"}});
  ASSERT_TRUE(page->waitLoaded());
  page->eval("byId('userName').value = 'ST0001'; byId('passWord').value = 'wrong'; signIn();");
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return page->eval("byId('status').textContent") == "用户名或密码错误"; }, 60));
  EXPECT_TRUE(page->log().callsOf("saveLoginUser").empty());

  page->eval("var loggedIn = []; function login(text) { loggedIn.push(text); }");
  page->eval("byId('passWord').value = 'station-pass'; signIn();");
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return page->eval("loggedIn.join(',')") == "ST0001"; }, 60));
  EXPECT_EQ(onlyArgs("setLoginType"), Json::array({1}));
  EXPECT_EQ(Json::parse(onlyArgs("saveStationInfo")[0].get<std::string>())["resData"]["stockistNo"], "ST0001");
  EXPECT_TRUE(page->log().callsOf("saveUserInfo").empty());
  EXPECT_TRUE(page->log().callsOf("saveUserNameAndPwd").empty());  // "remember" not ticked
}

// Screens that publish `native` (and the login screen its `login`) only once
// the page has loaded: the page starts then, without polling.
TEST_F(PagesTest, PagesStartWhenTheScreenPublishesAfterTheirLoad) {
  for (const auto& [name, operations, first] :
       std::vector<std::tuple<std::string, std::vector<std::string>, std::string>>{
           {"purchase_dealer", purchaseOperations(), "setAppModel"},
           {"my_dealer", mineOperations(false), "getURL"},
           {"home", homeOperations(false), "getURL"}}) {
    SCOPED_TRACE(name);
    page = std::make_unique<PageHarness>(server->baseURL());
    page->loadBare(PageHarness::resourcePage(name));
    ASSERT_TRUE(page->waitLoaded());
    EXPECT_TRUE(page->log().calls().empty());
    page->publish(operations, Json{{"fetchCategory", R"({"data":[]})"}});
    ASSERT_TRUE(page->waitCall(first));
    EXPECT_TRUE(page->log().exceptions().empty());
  }

  page = std::make_unique<PageHarness>(server->baseURL());
  page->loadBare(PageHarness::resourcePage("login"));
  ASSERT_TRUE(page->waitLoaded());
  page->publish(loginOperations(), Json{{"loadUserNameAndPwd", "{}"}});
  ASSERT_TRUE(page->waitCall("loadUserNameAndPwd"));
  page->eval("byId('userName').value = '88000001'; byId('passWord').value = 'dealer-pass'; signIn();");
  ASSERT_TRUE(page->waitCall("setProductListTS"));
  // `login` arrives from the screen later; the page calls it then.
  auto log = &page->log();
  page->view()->javaScriptContext()->setFunction(
      "login", [log](pf::JSContext& c, const pf::JSValue&, const std::vector<pf::JSValue>& args) {
        log->add(Call{"login", Json::array({args.empty() ? "" : args[0].toString()})});
        return c.undefinedValue();
      });
  ASSERT_TRUE(page->waitCall("login"));
  EXPECT_EQ(page->log().callsOf("login").at(0).args, Json::array({"88000001"}));
}

}  // namespace
}  // namespace pages_test
