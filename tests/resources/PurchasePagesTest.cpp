// The purchase page and the app server's payment pages: stock check, the
// screen's callback refreshProductTab, an order handed to the settlement
// page, and that page's, the result page's and the callback page's calls on
// `native`.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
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
  // Shown as text once its tab is chosen.
  page->eval("showTab(1)");
  EXPECT_EQ(page->eval("byId('products').getElementsByTagName('b').length"), "0");
  EXPECT_NE(page->eval("byId('products').textContent").find("<b>x</b>"), std::string::npos);
  EXPECT_TRUE(page->log().exceptions().empty());
}

// How many pixels of the pages' accent (#f08c00, a chosen chip's face) the
// page's picture shows inside `box` (view points).
int accentPixelsIn(const pf::Image& picture, const pf::Rect& box, double scale) {
  pf::BitmapRef bitmap = picture.bitmap();
  int count = 0;
  for (int y = static_cast<int>(box.origin.y * scale); y < static_cast<int>((box.origin.y + box.size.height) * scale);
       ++y) {
    for (int x = static_cast<int>(box.origin.x * scale); x < static_cast<int>((box.origin.x + box.size.width) * scale);
         ++x) {
      if (x >= 0 && y >= 0 && x < bitmap->width() && y < bitmap->height()) {
        count += bitmap->pixelAt(x, y) == pf::Pixel{240, 140, 0, 255};
      }
    }
  }
  return count;
}

// The screen loads the categories' stock-checked products in the background
// and answers each with refreshProductTab as its load finishes, in any
// order. The page shows the chosen category's products (the first until the
// user taps another chip), with its chip marked; a reply for another
// category is kept for its tab. Before the stock check the list says that
// it waits for it.
TEST_F(PurchasePagesTest, TheChosenTabShowsItsOwnProductsWhateverOrderTheRepliesComeIn) {
  page->load(PageHarness::resourcePage("purchase_dealer"), purchaseOperations(), purchaseAnswers());
  ASSERT_TRUE(page->waitLoaded());
  ASSERT_TRUE(page->waitCall("saveAndLoadProductTemplate"));
  // What the screen answers for each category after this stock check.
  const std::vector<std::string> tabs = {
      R"({"productList":[]})",
      R"({"productList":[{"productId":"1001","productName":"蛋白粉","price":10.46,"PV":8},)"
      R"({"productId":"1002","productName":"维生素C片","price":12.5,"PV":10}]})",
      R"({"productList":[{"productId":"1003","productName":"洁面乳","price":12,"PV":9}]})",
      R"({"productList":[{"productId":"1005","productName":"净水滤芯","price":99.9,"PV":80}]})",
  };
  const std::vector<std::string> shown = {"暂无产品", "蛋白粉 ¥10.46 PV 8维生素C片 ¥12.50 PV 10", "洁面乳 ¥12.00 PV 9",
                                          "净水滤芯 ¥99.90 PV 80"};
  auto products = [&] { return page->eval("byId('products').textContent"); };
  auto chips = [&] {
    return page->eval("[0, 1, 2, 3].map(function (i) { return byId('category-' + i).className; }).join('|')");
  };
  auto answer = [&](std::size_t index) {
    page->callPageFunction("refreshProductTab", {pf::Value(tabs[index]), pf::Value(std::to_string(index))});
  };
  auto answered = [&](std::size_t count) {
    return runMainUntil([&] { return page->eval("purchase.refreshed.length") == std::to_string(count); });
  };
  auto tapChip = [&](int index) {
    std::optional<pf::WebView::InputResult> tapped;
    page->view()->tap({pf::WebView::ElementQuery::By::Selector, "#category-" + std::to_string(index)},
                      [&](pf::WebView::InputResult r) { tapped = r; });
    EXPECT_TRUE(runMainUntil([&] { return tapped.has_value(); }));
    EXPECT_EQ(tapped ? tapped->element : "", "li#category-" + std::to_string(index));
  };

  EXPECT_EQ(products(), "等待库存检查");
  EXPECT_EQ(chips(), "category chosen|category|category|category");

  struct Round {
    int chip;                         // tapped before the stock check (-1: none)
    std::vector<std::size_t> order;   // the order the categories' replies come in
    std::size_t chosen;
  } rounds[] = {
      {-1, {2, 0, 3, 1}, 0},  // the first category until the user picks another
      {1, {3, 1, 0, 2}, 1},   // the picked one, its reply neither first nor last
      {2, {1, 3, 0, 2}, 2},   // the picked one's reply last, after one with products
      {3, {3, 0, 1, 2}, 3},   // the picked one's reply first
  };
  std::size_t replies = 0;
  for (const Round& round : rounds) {
    SCOPED_TRACE("chip " + std::to_string(round.chip));
    if (round.chip >= 0) tapChip(round.chip);
    page->eval("checkStock()");
    replies += round.order.size();
    ASSERT_TRUE(page->waitCall("fetchProductByCategory", replies));
    // The check is done; its replies are still to come.
    EXPECT_EQ(products(), "等待库存检查");
    for (std::size_t k = 0; k < round.order.size(); ++k) {
      answer(round.order[k]);
      ASSERT_TRUE(answered(replies - round.order.size() + k + 1));
      const bool chosenCame = std::find(round.order.begin(), round.order.begin() + static_cast<long>(k) + 1,
                                        round.chosen) != round.order.begin() + static_cast<long>(k) + 1;
      EXPECT_EQ(products(), chosenCame ? shown[round.chosen] : "等待库存检查") << "after reply " << round.order[k];
    }
    std::string marked = "category|category|category|category";
    marked.insert(round.chosen * 9 + 8, " chosen");
    EXPECT_EQ(chips(), marked);
  }

  // Every reply was kept: each chip tapped shows its own category's products.
  for (int chip : {0, 2, 1}) {
    tapChip(chip);
    EXPECT_EQ(products(), shown[static_cast<std::size_t>(chip)]);
  }
  EXPECT_EQ(chips(), "category|category chosen|category|category");

  // The chosen chip is drawn marked (the accent's face), the others not.
  std::optional<pf::Rect> chosenBox, otherBox;
  page->view()->boxOf("#category-1", [&](std::optional<pf::Rect> b) { chosenBox = b.value_or(pf::Rect()); });
  page->view()->boxOf("#category-2", [&](std::optional<pf::Rect> b) { otherBox = b.value_or(pf::Rect()); });
  ASSERT_TRUE(runMainUntil([&] { return chosenBox && otherBox; }));
  ASSERT_GT(chosenBox->size.width, 0);
  // Scrolled so that the chips lie in the view.
  const double offset = std::max(0.0, chosenBox->origin.y - 100);
  page->view()->scrollView()->setContentOffset(pf::Point(0, offset));
  std::optional<pf::ImagePtr> picture;
  page->view()->paintPage([&](pf::ImagePtr p, std::string) { picture = std::move(p); });
  ASSERT_TRUE(runMainUntil([&] { return picture.has_value(); }));
  ASSERT_TRUE(*picture);
  const double scale = (*picture)->bitmap()->width() / 320.0;
  const auto inView = [&](pf::Rect r) { return pf::Rect(r.origin.x, r.origin.y - offset, r.size.width, r.size.height); };
  EXPECT_GT(accentPixelsIn(**picture, inView(*chosenBox), scale), chosenBox->size.width * chosenBox->size.height / 2);
  EXPECT_EQ(accentPixelsIn(**picture, inView(*otherBox), scale), 0);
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
