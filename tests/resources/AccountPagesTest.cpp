// The order change page, the personal-account pages, home and cart pages
// against the app-server stand-in, and how the pages stop when the server
// fails.
#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "sim/appserver/AppServer.h"
#include "tests/resources/PageHarness.h"

namespace pages_test {
namespace {

using sim::AppServer;

// Keeps the main run loop turning while it waits, so work the page finishes after eval() has
// returned can still land. It gives up at the limit of 60 and hands back the outcome, so a caller
// has to assert on the result or a timeout goes unnoticed.
bool until(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }

// Looks only at the first recorded call, and gives the argument as JSON text, so a string argument
// comes back with its quotes: 2001 reads as "2001" in quotes. A call made without arguments gives
// the same placeholder as no call at all, which keeps a failed comparison readable instead of
// indexing into nothing.
std::string arg0(PageHarness& page, const std::string& name) {
  auto calls = page.log().callsOf(name);
  return calls.empty() || calls[0].args.empty() ? "<not called>" : calls[0].args[0].dump();
}

class AccountPagesTest : public ::testing::Test {
 protected:
  void SetUp() override { server = AppServer::start(); }

  // A user signed in through the stand-in, as the login page does.
  std::string signIn(const std::string& user, const std::string& password) {
    // This page lives only for the sign-in; the saved login text is all that outlasts it, and the
    // tests hand it to their own pages as the getLoginInfo answer.
    PageHarness login(server->baseURL());
    login.load(PageHarness::resourcePage("login"), loginOperations(), Json{{"loadUserNameAndPwd", "{}"}});
    EXPECT_TRUE(login.waitLoaded());
    // Dumping through Json turns each value into a quoted, escaped literal, so a quote or
    // backslash in a password can't break the script.
    login.eval("byId('userName').value = " + Json(user).dump() + "; byId('passWord').value = " +
               Json(password).dump() + "; signIn();");
    // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and can't
    // be used in a function that returns a string.
    EXPECT_TRUE(login.waitCall("saveLoginInfo"));
    return login.log().callsOf("saveLoginInfo").at(0).args[0].get<std::string>();
  }

  // gtest builds a new fixture object for each test, so SetUp() starts a server per test. Pages
  // are locals of the test body and are destroyed before this member, so the server outlives them.
  std::unique_ptr<AppServer> server;
};

TEST_F(AccountPagesTest, OrderPageSelectsChecksTheChangeAndAnswersItsPageFunctions) {
  const std::string info = signIn("88000001", "dealer-pass");
  const std::string selection =
      R"({"composeList":[{"product":{"productId":"1001","productName":"蛋白粉"},"select_count":"4"}],"total_pv":"0"})";
  // Asks for 4 of product 1005. The stock set further down is 1, which is what makes the submitted
  // change fail its stock check.
  const std::string change = R"({"changeProductList":[{"productId":"1005","quantity":4}],"sellerWarehouseId":"WH-HQ"})";
  PageHarness page(server->baseURL());
  // The Json object maps a bridge function's name to the answer the page gets when it calls it.
  // Both selection getters answer with the same text here.
  page.load(PageHarness::resourcePage("order_changeandreturn_item"), orderOperations(),
            Json{{"getLoginInfo", info},
                 {"fetchCategory", R"({"data":[{"categoryId":"0","categoryName":"我的套餐"}]})"},
                 {"selectReturnProduce", selection},
                 {"getEditProductListStr", selection},
                 {"getSubmitChangeOrder", change},
                 {"fetchProductByCategory", R"({"productList":[]})"},
                 {"fetchProductByCategoryWithOutCheck", R"({"productList":[{"productName":"洁面乳","price":12}]})"}});
  ASSERT_TRUE(page.waitLoaded());
  ASSERT_TRUE(page.waitCall("saveWareHouse"));
  EXPECT_EQ(page.eval("byId('categories').textContent"), "我的套餐");

  // Without a stock check for the category, the stored products.
  EXPECT_EQ(page.eval("categoryProducts('2')"), "1");
  // The checked lookup is asked first and answers with an empty list, so the page turns to
  // fetchProductByCategoryWithOutCheck. Its single product explains the count of 1, and its price
  // of 12 is shown as ¥12.00.
  EXPECT_EQ(page.log().callsOf("fetchProductByCategory").at(0).args, Json::array({"2"}));
  EXPECT_EQ(page.eval("byId('products').textContent"), "洁面乳 ¥12.00");

  EXPECT_EQ(page.eval("chooseReturn(['1001'])"), "1");
  // Json built from a string is a string value, not a parsed object, so this compares the exact
  // text the page sent, key order and spacing included.
  EXPECT_EQ(arg0(page, "selectReturnProduce"), Json(R"([{"productId":"1001"}])").dump());
  EXPECT_EQ(page.eval("chooseExchange([{productId: '1005', count: 4}])"), "1");
  EXPECT_EQ(arg0(page, "selectReturnProduceList"), Json(R"({"data":[{"productId":"1005"}]})").dump());
  // One exchange choice makes two bridge calls: the product list carries just the id, while this
  // one also carries the count, as the number 4.
  EXPECT_EQ(arg0(page, "fetchProductBySelected"), Json(R"({"data":[{"custId":"1005","custN":4,"custType":1}]})").dump());

  // The stock has to be lowered before submitChange() runs, since the check is made against what
  // the server holds at that moment.
  server->setStock("1005", 1);
  page.eval("submitChange()");
  ASSERT_TRUE(until([&] { return page.eval("byId('status').textContent") == "库存不足：1005"; }));
  // The text from getSubmitChangeOrder must reach the server unchanged, byte for byte, as the
  // request body.
  EXPECT_EQ(server->requestsTo(AppServer::kReturnStock).at(0).body, change);

  page.callPageFunction("toOrderDetail", {pf::Value(std::string("SO00000007"))});
  ASSERT_TRUE(until([&] { return page.eval("orderPage.view + ' ' + orderPage.detail") == "detail SO00000007"; }));
  page.callPageFunction("backToOrderIndex", {});
  // The separator makes an empty detail visible: "index|" shows that going back also cleared
  // SO00000007, not just the view.
  ASSERT_TRUE(until([&] { return page.eval("orderPage.view + '|' + orderPage.detail") == "index|"; }));

  page.eval("settleChange('SO00000007', 12.5)");
  // The payment document is percent-encoded JSON. Decoded, it reads
  // {"flag":1,"data":{"orderSaleId":"SO00000007","paymentFee":12.5}}, with the fee still a number.
  EXPECT_EQ(arg0(page, "startPay"),
            Json("%7B%22flag%22%3A1%2C%22data%22%3A%7B%22orderSaleId%22%3A%22SO00000007%22%2C%22paymentFee%22%3A12.5%7D%7D")
                .dump());
  page.callPageFunction("purchase_ewallet_offline", {pf::Value(std::string(AppServer::ewalletPassword()))});
  ASSERT_TRUE(until([&] { return page.eval("byId('ewalletStatus').textContent") == "操作完成"; }));
  EXPECT_EQ(server->ewalletOperations(), std::vector<std::string>({"offline"}));
  EXPECT_TRUE(page.log().exceptions().empty());
}

TEST_F(AccountPagesTest, StationAccountPageEditsMealsListsInventoryAndRecharges) {
  const std::string info = signIn("ST0001", "station-pass");
  const std::string meal =
      R"({"composeList":[{"product":{"productId":"1001","productName":"蛋白粉"},"total_count":2,"total_price":"0"}]})";
  PageHarness page(server->baseURL());
  page.load(PageHarness::resourcePage("my_station"), mineOperations(true),
            Json{{"getLoginInfo", info},
                 {"getLoginType", 1},
                 {"getURL", "my_station.html"},
                 {"getStationInfo", R"({"stockistName":"示例服务站"})"},
                 {"saveAndLoadProductTemplate", R"({"composeList":[{"product":{"productId":"2001","productName":"营养套餐"}}]})"},
                 {"getMeal", meal},
                 {"addProductToMeal", meal},
                 {"getInventory", R"({"data":[{"product":{"productName":"蛋白粉"},"availableCount":100,)"
                                  R"("onthewayCount":5,"reservedCount":2,"inventoryId":1001}]})"}});
  ASSERT_TRUE(page.waitLoaded());
  ASSERT_TRUE(page.waitCall("saveAndLoadProductTemplate"));
  EXPECT_EQ(page.eval("byId('name').textContent"), "示例服务站");
  EXPECT_EQ(page.eval("byId('meals').textContent"), "营养套餐 (2001)");

  EXPECT_EQ(page.eval("loadInventory()"), "true");
  ASSERT_TRUE(page.waitCall("getInventory"));
  // The argument is a string holding JSON, so it is parsed and compared by value; key order
  // doesn't matter here, unlike in the arg0() comparisons.
  const Json items = Json::parse(page.log().callsOf("getInventory").at(0).args[0].get<std::string>());
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], Json::parse(R"({"productId":"1001","availableCount":100,"onthewayCount":5,"reservedCount":2})"));
  // The page keeps what the bridge answers, not what it sent: five items went out, but the
  // prepared getInventory answer holds one, so the length is 1. loadInventory() returns before
  // that is settled, hence the wait.
  ASSERT_TRUE(until([&] { return page.eval("mine.inventory.length") == "1"; }));

  EXPECT_EQ(page.eval("chooseMeal('2001')"), "1");
  EXPECT_EQ(arg0(page, "setMealId"), "\"2001\"");
  page.eval("addToMeal([{productId: '1002', count: 1}])");
  // The count goes in as the number 1 and must come out as the string "1", while the order page
  // sends custN as a number.
  EXPECT_EQ(arg0(page, "editMeal"), Json(R"({"data":[{"custId":"1002","custN":"1"}]})").dump());
  page.eval("storeMeal('新套餐', 30, 25)");
  // The stored products come from the meal the bridge answered with, where 1001 has total_count 2,
  // and not from the 1002 just passed to addToMeal(). Fee and PV are turned into strings.
  EXPECT_EQ(Json::parse(page.log().callsOf("saveMealDB").at(0).args[0].get<std::string>()),
            Json::parse(R"({"productList":[{"productId":"1001","count":2}],"packageFee":"30","packagePV":"25",)"
                        R"("packageName":"新套餐"})"));
  page.eval("byId('profileNickName').value = '小王'; byId('profileMobile').value = '13900000000'; updateProfile();");
  EXPECT_EQ(page.log().callsOf("updateUserInfo").at(0).args, Json::array({"小王", "13900000000"}));

  // The refused amount must not start a payment. The first startPay call is read below, so a
  // document sent for 'abc' would show up there in place of the one for 100.
  EXPECT_EQ(page.eval("recharge('abc')"), "false");
  EXPECT_EQ(page.eval("recharge(100)"), "true");
  const std::string document = page.log().callsOf("startPay").at(0).args[0].get<std::string>();
  EXPECT_EQ(document, "%7B%22transactionAmount%22%3A%22100.00%22%7D");

  // The recharge settlement and its callback, which ends on the screen's page.
  PageHarness settlement(server->baseURL());
  pf::net::URLRequest post(*pf::URL::parse(server->url(AppServer::kRechargeSettlement)));
  post.setHTTPMethod("POST");
  // The document is already percent-encoded, so it goes into the form body as it is; encoding it
  // again would turn each % into %25. It decodes to {"transactionAmount":"100.00"}, the amount the
  // settlement page then shows.
  post.setHTTPBody("data=" + document);
  settlement.load(post, mineOperations(true));
  ASSERT_TRUE(settlement.waitLoaded());
  EXPECT_EQ(settlement.eval("document.getElementById('amount').textContent"), "100.00");
  settlement.eval("payWithEwallet(); payWithYoowa();");
  ASSERT_TRUE(settlement.waitCall("invokeYwPay"));
  EXPECT_EQ(settlement.log().callsOf("confirmtwice").at(0).args, Json::array({0}));

  PageHarness callback(server->baseURL());
  pf::net::URLRequest paid(*pf::URL::parse(server->url(AppServer::kRechargeCallback)));
  paid.setHTTPMethod("POST");
  paid.setHTTPBody("data=" + document);
  callback.loadBare(paid);
  ASSERT_TRUE(callback.waitLoaded());
  // The operations are published only after the page has loaded without them, and continueGo must
  // still be called. Publishing earlier would no longer cover that order.
  callback.publish(mineOperations(true));
  ASSERT_TRUE(callback.waitCall("continueGo"));

  // A wrong password must end in the page's own message; the order page test covers the accepted
  // one.
  page.callPageFunction("discount_transfer", {pf::Value(std::string("000000"))});
  ASSERT_TRUE(until([&] { return page.eval("byId('ewalletStatus').textContent") == "电子钱包密码错误"; }));
  page.eval("scanAuthorisationCode(); unbindDevice();");
  EXPECT_EQ(page.log().callsOf("invokeScan").size(), 1u);
  EXPECT_EQ(page.log().callsOf("unband").size(), 1u);
  EXPECT_TRUE(page.log().exceptions().empty());
}

TEST_F(AccountPagesTest, DealerAccountHomeAndCartPagesUseOnlyTheirBridges) {
  PageHarness dealer(server->baseURL());
  dealer.load(PageHarness::resourcePage("my_dealer"), mineOperations(false),
              Json{{"getLoginType", 2}, {"getUserInfo", R"({"name":"王小明","nickName":"小明"})"}});
  ASSERT_TRUE(dealer.waitLoaded());
  ASSERT_TRUE(dealer.waitCall("getUserInfo"));
  EXPECT_EQ(dealer.eval("byId('nickName').textContent"), "小明");
  EXPECT_EQ(dealer.eval("loadInventory()"), "false");  // no inventory on a dealer's bridge

  PageHarness stationHome(server->baseURL());
  stationHome.load(PageHarness::resourcePage("home"), homeOperations(true),
                   Json{{"getLoginType", 1}, {"getURL", "home.html"}, {"getStationInfo", R"({"stockistName":"站"})"}});
  ASSERT_TRUE(stationHome.waitLoaded());
  ASSERT_TRUE(stationHome.waitCall("showNav"));
  stationHome.eval("logout()");
  EXPECT_EQ(stationHome.log().callsOf("showLogin").size(), 1u);

  PageHarness dealerHome(server->baseURL());
  // The same home page as above, with the other set of operations and login type 2, so the name
  // comes from getUserInfo instead of getStationInfo.
  dealerHome.load(PageHarness::resourcePage("home"), homeOperations(false),
                  Json{{"getLoginType", 2}, {"getURL", "home.html"}, {"getUserInfo", R"({"name":"王小明"})"}});
  ASSERT_TRUE(dealerHome.waitLoaded());
  ASSERT_TRUE(dealerHome.waitCall("getUserInfo"));
  EXPECT_EQ(dealerHome.eval("byId('name').textContent"), "王小明");
  EXPECT_EQ(dealerHome.eval("byId('page').textContent"), "home.html");

  PageHarness cart(server->baseURL());
  cart.load(PageHarness::resourcePage("shoppingcart"), shoppingCartOperations());
  ASSERT_TRUE(cart.waitLoaded());
  cart.eval("calculate(field('number')); showTabs();");
  EXPECT_EQ(cart.log().callsOf("calculateForJS").at(0).args, Json::array({"1"}));
  EXPECT_EQ(cart.log().callsOf("showNav").size(), 1u);
  // Checked last, so that exceptions from any script run on the four pages are included.
  for (auto* p : {&dealer, &stationHome, &dealerHome, &cart}) EXPECT_TRUE(p->log().exceptions().empty());
}

TEST_F(AccountPagesTest, ServerFailuresStopTheSignInWithAMessage) {
  sim::Fault drop;
  drop.dropConnection = true;
  server->setFault(AppServer::kMemberInfo, drop);
  PageHarness page(server->baseURL());
  page.load(PageHarness::resourcePage("login"), loginOperations(), Json{{"loadUserNameAndPwd", "{}"}});
  ASSERT_TRUE(page.waitLoaded());
  // Records each call to login() in the page, so the final length of 0 covers both failed
  // attempts.
  page.eval("var loggedIn = []; function login(text) { loggedIn.push(text); }");
  page.eval("byId('userName').value = '88000001'; byId('passWord').value = 'dealer-pass'; signIn();");
  ASSERT_TRUE(until([&] { return page.eval("byId('status').textContent") == "账户信息获取失败"; }));
  EXPECT_TRUE(page.log().callsOf("saveUserInfo").empty());

  // Only one fault is active at a time. With member info working again, the second attempt gets
  // one step further and fails at the categories: saveUserInfo is now called once, but
  // saveAndLoadCategory still isn't. The form keeps its values, so signIn() is simply run again.
  server->clearFault(AppServer::kMemberInfo);
  server->forceResCode(AppServer::kCategories, 9);
  page.eval("signIn()");
  ASSERT_TRUE(until([&] { return page.eval("byId('status').textContent") == "forced failure"; }));
  EXPECT_EQ(page.log().callsOf("saveUserInfo").size(), 1u);
  EXPECT_TRUE(page.log().callsOf("saveAndLoadCategory").empty());
  EXPECT_EQ(page.eval("loggedIn.length"), "0");
  EXPECT_TRUE(page.log().exceptions().empty());
}

}  // namespace
}  // namespace pages_test
