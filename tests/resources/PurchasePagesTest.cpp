// The purchase page and the app server's payment pages: stock check, the
// screen's callback refreshProductTab, an order handed to the settlement
// page, and that page's, the result page's and the callback page's calls on
// `native`.
#include <gtest/gtest.h>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "sim/appserver/AppServer.h"
#include "tests/resources/PageHarness.h"

namespace pages_test {
namespace {

using sim::AppServer;

std::string percentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool runMainUntil(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }

class PurchasePagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = AppServer::start();
    // A dealer signed in through the stand-in, as the login page does.
    PageHarness login(server->baseURL());
    login.load(PageHarness::resourcePage("login"), loginOperations(), Json{{"loadUserNameAndPwd", "{}"}});
    EXPECT_TRUE(login.waitLoaded());
    login.eval("byId('userName').value = '88000001'; byId('passWord').value = 'dealer-pass'; signIn();");
    EXPECT_TRUE(login.waitCall("saveLoginInfo"));
    info = login.log().callsOf("saveLoginInfo").at(0).args[0].get<std::string>();
    page = std::make_unique<PageHarness>(server->baseURL());
  }

  Json purchaseAnswers() {
    const Json stockDoc = {{"productList", {{{"productId", "1001"}, {"quantity", 2}}}},
                           {"seller", {{"warehouseId", "WH-HQ"}, {"userType", "0"}}},
                           {"buyer", {{"warehouseId", "M88000001"}, {"userType", "2"}}}};
    const Json orderDoc = {{"orderType", "1"},
                           {"consumeAgent", true},
                           {"orderItems", {{{"productId", "1001"}, {"quantity", 2}}}},
                           {"sellerWarehouseId", "WH-HQ"},
                           {"deliveryType", 1}};
    return Json{
        {"getLoginInfo", info},
        {"getLoginType", 2},
        {"fetchCategory",
         R"({"data":[{"categoryId":"0","categoryName":"我的套餐"},{"categoryId":"1","categoryName":"营养保健"},)"
         R"({"categoryId":"2","categoryName":"美容护肤"},{"categoryId":"3","categoryName":"家居用品"}]})"},
        {"saveAndLoadProductTemplate",
         R"({"composeList":[{"product":{"productId":"2001","productName":"营养套餐"},"total_price":30,"total_pv":25}]})"},
        {"checkstock", stockDoc.dump()},
        {"checkProductResult", "true"},
        {"fetchCacheProductList_product",
         R"({"composeList":[{"product":{"productName":"蛋白粉"},"select_count":2,"total_price":20.912}]})"},
        {"fetchCacheProductList_package", ""},
        {"confirmBuy", orderDoc.dump(2)},
    };
  }

  std::unique_ptr<AppServer> server;
  std::string info;
  std::unique_ptr<PageHarness> page;
};

TEST_F(PurchasePagesTest, StockCheckRoundTripReachesCheckProductResultAndTheTabsRefresh) {
  const Json answers = purchaseAnswers();
  page->load(PageHarness::resourcePage("purchase_dealer"), purchaseOperations(), answers);
  ASSERT_TRUE(page->waitLoaded());
  ASSERT_TRUE(page->waitCall("saveAndLoadProductTemplate"));
  EXPECT_EQ(page->log().callsOf("setAppModel").size(), 1u);
  EXPECT_EQ(Json::parse(page->log().callsOf("saveWareHouse").at(0).args[0].get<std::string>()),
            Json::parse(R"({"seller":{"warehouseId":"WH-HQ","userType":"0"},)"
                        R"("buyers":{"warehouseId":"M88000001","userType":"2"}})"));
  // The package reply reaches the screen unchanged, and the page lists what the screen answers.
  const Json packages = Json::parse(page->log().callsOf("saveAndLoadProductTemplate").at(0).args[0].get<std::string>());
  EXPECT_EQ(packages["resData"][0]["packageNo"], "2001");
  EXPECT_NE(page->eval("byId('packages').textContent").find("营养套餐"), std::string::npos);

  page->eval("checkStock()");
  ASSERT_TRUE(page->waitCall("fetchProductByCategory", 4));
  // The document went out as the screen built it, with the signed-in token…
  auto sent = server->requestsTo(AppServer::kCheckStock);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, answers["checkstock"].get<std::string>());
  EXPECT_EQ(sent[0].header("token"), Json::parse(info)["token"].get<std::string>());
  // …and the server's reply came back to checkProductResult as it was.
  const Json reply = Json::parse(page->log().callsOf("checkProductResult").at(0).args[0].get<std::string>());
  EXPECT_EQ(reply["resCode"], 0);
  ASSERT_EQ(reply["resData"].size(), 3u);
  EXPECT_EQ(reply["resData"][0]["productListForCheck"][0],
            Json::parse(R"({"productId":"1001","price":10.456,"PV":8})"));
  std::vector<Json> asked;
  for (const auto& c : page->log().callsOf("fetchProductByCategory")) asked.push_back(c.args);
  EXPECT_EQ(asked, std::vector<Json>({Json::array({"0", "0"}), Json::array({"1", "1"}), Json::array({"2", "2"}),
                                      Json::array({"3", "3"})}));

  // The screen answers with refreshProductTab: arguments arrive intact, even
  // a name holding quotes, a backslash, a line break, U+2028 and markup.
  const std::string name = "O'Brien \"蛋白\" \\ a\nb\u2028c <b>x</b>";
  const Json list = {{"productList", {{{"productId", "1001"}, {"productName", name}, {"price", 10.46}, {"PV", 8}}}}};
  page->callPageFunction("refreshProductTab", {pf::Value(list.dump()), pf::Value(std::string("1"))});
  ASSERT_TRUE(runMainUntil([&] { return page->eval("purchase.refreshed.join(',')") == "1"; }));
  EXPECT_EQ(page->eval("purchase.tabs['1'][0].productName"), name);
  EXPECT_EQ(page->eval("purchase.tabs['1'][0].price"), "10.46");
  EXPECT_EQ(page->eval("byId('products').getElementsByTagName('b').length"), "0");
  EXPECT_NE(page->eval("byId('products').textContent").find("<b>x</b>"), std::string::npos);
  EXPECT_TRUE(page->log().exceptions().empty());
}

TEST_F(PurchasePagesTest, OrderGoesToTheSettlementPageWhoseScriptsCallTheScreen) {
  page->load(PageHarness::resourcePage("purchase_station"), purchaseOperations(), purchaseAnswers());
  ASSERT_TRUE(page->waitLoaded());
  ASSERT_TRUE(page->waitCall("saveAndLoadProductTemplate"));

  page->eval("selectProduct('1001', 2)");
  ASSERT_TRUE(page->waitCall("fetchProductBySelected"));
  EXPECT_EQ(Json::parse(page->log().callsOf("fetchProductBySelected").at(0).args[0].get<std::string>()),
            Json::parse(R"({"data":[{"custId":"1001","custN":2,"custType":1}]})"));
  // The screen's sum as it comes (10.456 × 2), shown as money.
  EXPECT_EQ(page->eval("byId('cart').textContent"), "蛋白粉 × 2 ¥20.91");
  EXPECT_EQ(page->eval("byId('cartTotal').textContent"), "20.91");

  page->eval("byId('customerNo').value = '88000001'; byId('addressPerson').value = '示例路1号'; setDelivery();");
  const Json detail = page->log().callsOf("saveConsumptionDetail").at(0).args;
  ASSERT_EQ(detail.size(), 16u);
  EXPECT_EQ(detail[0], "88000001");
  EXPECT_EQ(detail[3], "1");  // delivery mode from the form's selected option
  EXPECT_EQ(detail[4], "示例路1号");
  EXPECT_EQ(page->log().callsOf("savePurchaseType").at(0).args, Json::array({"1"}));

  page->eval("submitOrder()");
  ASSERT_TRUE(page->waitCall("saveOtherOrderJson"));
  const Json order = Json::parse(page->log().callsOf("saveOtherOrderJson").at(0).args[0].get<std::string>());
  ASSERT_EQ(order["resCode"], 0) << order.dump();
  const std::string orderId = order["resData"]["orderSaleId"];
  EXPECT_EQ(page->eval("byId('orderId').textContent"), orderId);
  EXPECT_EQ(page->eval("byId('orderFee').textContent"), "20.91");

  ASSERT_EQ(page->eval("startPayment()"), "true");
  const std::string document = page->log().callsOf("startPay").at(0).args[0].get<std::string>();
  EXPECT_EQ(Json::parse(percentDecode(document)),
            Json::parse(R"({"flag":1,"data":{"orderSaleId":")" + orderId + R"(","paymentFee":20.91,"pv":16}})"));

  // The payment web view posts the document as the screen does: "data=" and the text as it is.
  PageHarness settlement(server->baseURL());
  pf::net::URLRequest post(*pf::URL::parse(server->url(AppServer::kOrderSettlement)));
  post.setHTTPMethod("POST");
  post.setHTTPBody("data=" + document);
  settlement.load(post, purchaseOperations());
  ASSERT_TRUE(settlement.waitLoaded());
  EXPECT_EQ(settlement.eval("document.getElementById('amount').textContent"), "20.91");
  settlement.eval("payWithYoowa(); payWithEwallet(); finishPayment('1');");
  ASSERT_TRUE(settlement.waitCall("payfinish"));
  EXPECT_EQ(settlement.log().callsOf("invokeYwPay").at(0).args, Json::array({document}));
  EXPECT_EQ(settlement.log().callsOf("confirmtwice").at(0).args, Json::array({3}));
  const Json finish = settlement.log().callsOf("payfinish").at(0).args;
  ASSERT_EQ(finish.size(), 5u);
  EXPECT_EQ(percentDecode(finish[0]), "支付完成");
  EXPECT_EQ(finish[1], "16");
  EXPECT_EQ(finish[2], "20.91");
  EXPECT_EQ(finish[3], "1");
  EXPECT_EQ(finish[4], orderId);

  // The result page, with the URL the screen composes from payfinish.
  PageHarness result(server->baseURL());
  const std::string url = server->url(AppServer::kPaymentResult) + "?msg=" + finish[0].get<std::string>() +
                          "&pv=" + finish[1].get<std::string>() + "&fee=" + finish[2].get<std::string>() +
                          "&orderId=" + finish[4].get<std::string>() + "&status=" + finish[3].get<std::string>();
  result.load(pf::net::URLRequest(*pf::URL::parse(url)), purchaseOperations());
  ASSERT_TRUE(result.waitLoaded());
  EXPECT_EQ(result.eval("document.getElementById('msg').textContent"), "支付完成");
  result.eval("lookOrderDetail(); goOn(); closeResult();");
  ASSERT_TRUE(result.waitCall("closePay"));
  EXPECT_EQ(result.log().callsOf("lookOrder").at(0).args, Json::array({orderId}));
  EXPECT_EQ(result.log().callsOf("continueGo").size(), 1u);

  // The Yoowa callback page, published to only once loaded, as the screens do.
  PageHarness callback(server->baseURL());
  pf::net::URLRequest paid(*pf::URL::parse(server->url(AppServer::kOrderCallback)));
  paid.setHTTPMethod("POST");
  paid.setHTTPBody("data=" + document);
  callback.loadBare(paid);
  ASSERT_TRUE(callback.waitLoaded());
  callback.publish(purchaseOperations());
  ASSERT_TRUE(callback.waitCall("payfinish"));
  EXPECT_EQ(callback.log().callsOf("payfinish").at(0).args[4], orderId);
  EXPECT_EQ(server->paidOrders(), std::set<std::string>({orderId}));

  // lookOrder's page function and an e-wallet result on the purchase page.
  page->callPageFunction("toOrderDetail", {pf::Value(orderId)});
  ASSERT_TRUE(runMainUntil([&] { return page->eval("purchase.detail") == orderId; }));
  page->callPageFunction("purchase_ewallet_online_purchase", {pf::Value(std::string(AppServer::ewalletPassword()))});
  ASSERT_TRUE(runMainUntil([&] { return page->eval("byId('ewalletStatus').textContent") == "操作完成"; }));
  EXPECT_EQ(server->ewalletOperations(), std::vector<std::string>({"onlinePurchase"}));
  EXPECT_EQ(Json::parse(server->requestsTo(AppServer::kEwallet).at(0).body)["orderSaleId"], orderId);
  EXPECT_TRUE(page->log().exceptions().empty());
}

TEST_F(PurchasePagesTest, RegistrationOrderAndARefusedOrderReachTheScreenAsSent) {
  Json answers = purchaseAnswers();
  answers["confirmBuyForRegister"] =
      Json{{"orderType", 3}, {"name", "张三"}, {"identifyNo", "110101199001011234"}, {"mobilePhone", "13800000000"},
           {"orderItems", {{{"productId", "1003"}, {"quantity", 1}}}}, {"sellerWarehouseId", "WH-HQ"},
           {"consumeAgent", true}, {"deliveryType", 2}}.dump(2);
  answers["confirmBuy"] = R"({"orderType":"1","orderItems":[],"sellerWarehouseId":"WH-HQ"})";
  page->load(PageHarness::resourcePage("purchase_dealer"), purchaseOperations(), answers);
  ASSERT_TRUE(page->waitLoaded());

  page->eval("byId('regName').value = '张三'; submitRegistration();");
  ASSERT_TRUE(page->waitCall("saveRegisterOrderJson"));
  const Json form = page->log().callsOf("setRegisterInfo").at(0).args;
  ASSERT_EQ(form.size(), 21u);
  EXPECT_EQ(form[0], "张三");
  const Json reply = Json::parse(page->log().callsOf("saveRegisterOrderJson").at(0).args[0].get<std::string>());
  EXPECT_EQ(reply["resData"]["member"]["memberName"], "张三");
  ASSERT_TRUE(runMainUntil([&] { return page->eval("currentOrderId()") == reply["resData"]["order"]["orderSaleId"]; }));

  // An empty cart: the server refuses, the screen still gets the reply, nothing is to pay.
  page->eval("purchase.payment = null; submitOrder();");
  ASSERT_TRUE(page->waitCall("saveOtherOrderJson"));
  EXPECT_NE(Json::parse(page->log().callsOf("saveOtherOrderJson").at(0).args[0].get<std::string>())["resCode"], 0);
  EXPECT_EQ(page->eval("startPayment()"), "false");
  EXPECT_TRUE(page->log().callsOf("startPay").empty());

  // A return's stock check: the cart goes to the server, its reply to the screen.
  server->setStock("1005", 1);
  page->eval("selectProduct('1005', 3); checkReturnStock();");
  ASSERT_TRUE(page->waitCall("checkwarehouseProduct_return"));
  EXPECT_EQ(Json::parse(server->requestsTo(AppServer::kReturnStock).at(0).body),
            Json::parse(R"({"changeProductList":[{"productId":"1005","quantity":3}]})"));
  const Json stock = Json::parse(page->log().callsOf("checkwarehouseProduct_return").at(0).args[0].get<std::string>());
  EXPECT_EQ(stock["resData"][0]["oostockQuantity"], 2);
  ASSERT_TRUE(runMainUntil([&] { return page->eval("byId('returnStock').textContent") == "库存不足"; }));
}

}  // namespace
}  // namespace pages_test
