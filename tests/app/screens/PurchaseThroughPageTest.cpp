// A dealer's purchase through the application's own purchase page and the
// app-server stand-in: the page fills a cart, runs the stock check, submits
// an order and a registration order, and shows the server's answers; the
// stand-in keeps the documents it checked and accepted.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/Tools.h"
#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/model/CategoryM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "app/screens/BaseOrderViewController.h"
#include "app/screens/BasePurchaseViewController.h"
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

// Runs purchase and order screens on the application's real pages against a local server. Each
// test begins with the pages copied into the test bundle, a running server, a signed-in dealer and
// a stored catalogue, so a test only has to show a screen and drive its page by script.
class PurchaseThroughPageTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    namespace fs = std::filesystem;
    // Overwriting lets this copy land on page files the bundle may already hold. The www copy
    // below has no such option, so it throws if one of its files is already there.
    fs::copy(BRENOXA_BUNDLE_DIR "/HTML", bundle_.file("HTML"),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    fs::copy(BRENOXA_SOURCE_DIR "/resources/www", bundle_.file("www"), fs::copy_options::recursive);
    // The order matters: the base URL and the sign-in both need the address of a server that is
    // already running.
    server = sim::AppServer::start();
    BaseVController::setAppServerBaseURL(server->baseURL());
    signInDealer();
    storeServerCatalogue();
  }
  void TearDown() override {
    // The base URL is set through a static call and so outlasts this fixture object; it is
    // replaced here while the server, a member, still exists.
    BaseVController::setAppServerBaseURL("");
    ScreensTest::TearDown();
  }

  // The screen's page, pointed at the stand-in before any of its scripts runs.
  template <class S>
  std::shared_ptr<S> showOnServer() {
    auto screen = std::make_shared<S>();
    screen->view();
    if (auto context = screen->webOne()->javaScriptContext()) {
      // Queued right after the view is created, so the variable is set before the page's scripts
      // read it. The URL is spliced into a single-quoted literal and must not contain a quote.
      context->evaluateScriptAsync("var appServerBase = '" + server->baseURL() + "';");
    }
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(until([&] { return screen->context() != nullptr; }));
    return screen;
  }

  // What the login page leaves: the dealer's login info.
  void signInDealer() {
    pf::net::URLRequest request(*pf::URL::parse(server->url(sim::AppServer::kSignIn)));
    request.setHTTPMethod("POST");
    request.setValue("application/json", "Content-Type");
    request.setHTTPBody(pf::JSONSerialization::write(pf::Value::dictionary(
        {{"userName", sim::AppServer::dealerUser()}, {"passWord", sim::AppServer::dealerPassword()}})));
    pf::ErrorPtr error;
    // Blocks until the reply is in, so the login info is stored before SetUp goes on to the
    // catalogue.
    auto body = pf::net::URLConnection::sendSynchronousRequest(request, nullptr, &error);
    ASSERT_TRUE(body) << (error ? error->description() : "");
    pf::Value info = Tools::convertJasonFromInterFace(*body).get("loginInfo");
    // A reply without a loginInfo dictionary stops here with its whole body printed, and nothing
    // is stored.
    ASSERT_TRUE(info.isDictionary()) << *body;
    Tools::setLoginInfo(pf::JSONSerialization::write(info));
  }

  std::unique_ptr<sim::AppServer> server;
};

TEST_F(PurchaseThroughPageTest, DealerFillsACartChecksStockAndOrders) {
  // The cart is two of 1001 and one of 1003; the documents checked further down must repeat these
  // numbers. The closing "1" gives each script a plain result, whatever its last call returns.
  auto screen = showOnServer<DealerPurchaseController>();
  // The page's start-up, then a cart and its stock check.
  eval(*screen, "loadCategories(); saveWarehouses(); selectProduct('1001', 2); selectProduct('1003', 1);"
                "checkStock(); 1");
  // One refresh per category plus one: three categories give "4". It is kept as text because eval
  // returns text.
  const std::string tabs = std::to_string(fixture::categories().size() + 1);  // with the own-packages entry
  ASSERT_TRUE(until([&] { return eval(*screen, "purchase.refreshed.length") == tabs; }));

  // Delivery to the door, then the order.
  eval(*screen,
       "byId('customerNo').value = '88000001'; byId('addressPerson').value = '示例路1号';"
       "byId('province').value = '110000'; byId('cityKey').value = '110100'; byId('district').value = '110101';"
       "byId('memberMobile').value = '13800000001'; byId('contactPerson').value = '王小明';"
       "setDelivery(); submitOrder(); 1");
  // The order number appears only after the server's answer has reached the page; if it never
  // does, the page's status text explains the failure.
  ASSERT_TRUE(until([&] { return !eval(*screen, "byId('orderId').textContent").empty(); }))
      << eval(*screen, "byId('status').textContent");
  ASSERT_EQ(server->orders().size(), 1u);
  EXPECT_EQ(eval(*screen, "byId('orderId').textContent"), server->orders()[0]);
  EXPECT_EQ(eval(*screen, "byId('status').textContent"), "订单已提交");

  // The stand-in checked and kept both documents as the bridge built them.
  auto checks = server->acceptedDocuments(sim::AppServer::kCheckStock);
  ASSERT_EQ(checks.size(), 1u);
  pf::Value check = json(checks[0]);
  // Comparing parsed values ignores the text's spacing but still fixes the order of the products
  // and their quantities.
  EXPECT_EQ(check.get("productList"),
            json(R"([{"productId":"1001","quantity":2},{"productId":"1003","quantity":1}])"));
  EXPECT_EQ(check.get("seller").get("warehouseId").string(), "WH-HQ");

  auto orders = server->acceptedDocuments(sim::AppServer::kOrder);
  ASSERT_EQ(orders.size(), 1u);
  pf::Value order = json(orders[0]);
  // The order must carry the same items as the stock check, since the cart was not touched in
  // between.
  EXPECT_EQ(order.get("orderItems"), check.get("productList"));
  EXPECT_EQ(order.get("consumeAgent"), pf::Value(true));
  EXPECT_EQ(order.get("deliveryType").integerValue(), 1);
  EXPECT_EQ(order.get("consumerId").string(), "88000001");
  EXPECT_EQ(order.get("address").string(), "示例路1号");
  EXPECT_EQ(order.get("province").string(), "110000");
  EXPECT_EQ(order.get("sellerWarehouseId").string(), "WH-HQ");
  // These keys must be absent altogether, not merely empty.
  EXPECT_FALSE(order.has("stockiestId"));
  EXPECT_FALSE(order.has("transferList"));

  // The server's answer went back into the pending order.
  pf::Value bundle = json(eval(*screen, "native.getOrderJson()"));
  EXPECT_EQ(bundle.get("order_other").get("orderSaleId").string(), server->orders()[0])
      << eval(*screen, "native.getOrderJson()");

  // A registration order from the same cart.
  eval(*screen,
       "byId('regName').value = '张三'; byId('regIdCard').value = '110101199001011234';"
       "byId('regPhone').value = '13800000000'; submitRegistration(); 1");
  // orders() gathers both kinds of order, so the registration becomes the second entry, while
  // acceptedDocuments keeps them apart by route and holds just one here.
  ASSERT_TRUE(until([&] { return server->orders().size() == 2; }));
  // The field still shows the first order's number, so waiting for any text would succeed too
  // early; the wait compares it with the new number.
  ASSERT_TRUE(until([&] { return eval(*screen, "byId('orderId').textContent") == server->orders()[1]; }))
      << eval(*screen, "byId('status').textContent");
  auto registrations = server->acceptedDocuments(sim::AppServer::kRegisterOrder);
  ASSERT_EQ(registrations.size(), 1u);
  pf::Value registration = json(registrations[0]);
  EXPECT_EQ(registration.get("name").string(), "张三");
  // The delivery name comes from the contact person entered for the first order, not from the name
  // being registered.
  EXPECT_EQ(registration.get("deliveryName").string(), "王小明");
  EXPECT_FALSE(registration.has("transferList"));
}

TEST_F(PurchaseThroughPageTest, OrderPageSendsItsChangeOrderAndShowsTheAnswer) {
  // One piece in stock against the three asked for below makes 1005 the product that falls short.
  server->setStock("1005", 1);
  auto screen = showOnServer<BaseOrderViewController>();
  // The page's start-up saved the warehouses; the exchange goods fill the cart.
  ASSERT_TRUE(until([&] { return eval(*screen, "orderPage.categories.length") != "0"; }));
  EXPECT_EQ(eval(*screen, "chooseReturn(['1001'])"), "1");
  // The result counts the entries, not the pieces: two products, though five pieces are asked for.
  EXPECT_EQ(eval(*screen, "chooseExchange([{productId: '1003', count: 2}, {productId: '1005', count: 3}])"), "2");
  eval(*screen, "submitChange(); 1");
  ASSERT_TRUE(until([&] { return server->requestsTo(sim::AppServer::kReturnStock).size() == 1; }));
  // Read from the requests received rather than the accepted documents, because this one is
  // answered with a shortage. The page's "count" has become "quantity" in what is sent.
  pf::Value sent = json(server->requestsTo(sim::AppServer::kReturnStock)[0].body);
  EXPECT_EQ(sent.get("changeProductList"),
            json(R"([{"productId":"1003","quantity":2},{"productId":"1005","quantity":3}])"));
  EXPECT_EQ(sent.get("sellerWarehouseId").string(), "WH-HQ");
  EXPECT_FALSE(sent.has("buyerWarehouseId"));
  // The message names 1005 alone, so the two pieces of 1003 did not count as short.
  ASSERT_TRUE(until([&] { return eval(*screen, "byId('status').textContent") == "库存不足：1005"; }))
      << eval(*screen, "byId('status').textContent");
}

}  // namespace
}  // namespace screens_test
