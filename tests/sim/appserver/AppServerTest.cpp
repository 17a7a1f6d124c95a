// The app-server stand-in through real HTTP on loopback: its routes and
// envelopes, what it refuses, its record, its fault switches and its HTML
// pages.
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <cstring>

#include "sim/appserver/AppServer.h"
#include "sim/appserver/AppServerCatalogue.h"

namespace sim {
namespace {

using Json = nlohmann::json;

// As the pages' encodeURIComponent: unreserved bytes stay, the rest %XX.
std::string encodeComponent(const std::string& text) {
  // Upper-case digits, as encodeURIComponent writes them.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Going byte by byte as unsigned char keeps bytes above 127 positive, which isalnum and the
  // table index both need. A UTF-8 character thus becomes one %XX for each of its bytes.
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::strchr("-_.!~*'()", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // High half first, then the low one: '{' is 0x7B, so the digits are 7 and B and the output
      // is %7B.
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Gives each test its own server and a client connected to it, so stock, faults, orders and the
// request record start afresh; tests can therefore name exact order ids and counts. The helpers go
// through real HTTP: signIn() fetches a token, get() and post() pass it on and return the parsed
// envelope.
class AppServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = AppServer::start();
    // The server has to be running first, since its port is known only then.
    client = std::make_unique<httplib::Client>("127.0.0.1", server->port());
    client->set_read_timeout(30, 0);
  }

  // The prefix is the one that baseURL() is checked to end in; the route constants leave it out.
  static std::string path(const std::string& route) { return "/breno-mobile/" + route; }

  // Sends the token as a header of that name, or no such header when it is empty. Refusals also
  // arrive with status 200 and are told apart by resCode, so this helper does not suit routes
  // under a status fault; those tests use the client directly.
  Json get(const std::string& route, const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("token", token);
    auto res = client->Get(path(route), headers);
    EXPECT_TRUE(res) << "no reply: " << httplib::to_string(res.error());
    // A null value lets the caller's own checks fail instead of reading a reply that is not there.
    if (!res) return Json();
    EXPECT_EQ(res->status, 200);
    // The false turns off exceptions: a body that is not JSON comes back as a discarded value.
    return Json::parse(res->body, nullptr, false);
  }

  // The body is taken as text, not as a Json value, so that tests can send malformed documents and
  // later compare the record with exactly what was sent.
  Json post(const std::string& route, const std::string& body, const std::string& token = "") {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("token", token);
    auto res = client->Post(path(route), headers, body, "application/json");
    EXPECT_TRUE(res) << "no reply: " << httplib::to_string(res.error());
    if (!res) return Json();
    EXPECT_EQ(res->status, 200);
    return Json::parse(res->body, nullptr, false);
  }

  std::string signIn(const std::string& user, const std::string& password) {
    Json reply = post(AppServer::kSignIn, Json{{"userName", user}, {"passWord", password}}.dump());
    EXPECT_EQ(reply["resCode"], 0) << reply.dump();
    // If the sign-in was refused there is no string here and get throws, which ends the test
    // before it goes on without a token.
    return reply["resData"]["loginInfo"]["token"].get<std::string>();
  }

  // A placed order's id, for the payment pages.
  std::string placeOrder(const std::string& token) {
    // The nested braces make an array of two objects. With the fixture's prices the order comes to
    // 2 × 10.456 + 12.5, or 33.41 to the cent, and 2 × 8 + 10 = 26 PV; the payment tests put these
    // same figures in their documents.
    Json order = {{"orderType", "1"},
                  {"consumeAgent", true},
                  {"orderItems", {{{"productId", "1001"}, {"quantity", 2}}, {{"productId", "1002"}, {"quantity", 1}}}},
                  {"sellerWarehouseId", "WH-HQ"},
                  {"deliveryType", 1}};
    Json reply = post(AppServer::kOrder, order.dump(), token);
    EXPECT_EQ(reply["resCode"], 0) << reply.dump();
    return reply["resData"]["orderSaleId"].get<std::string>();
  }

  // Declared before the client, so it is destroyed after it: the client goes away while the server
  // still exists.
  std::unique_ptr<AppServer> server;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(AppServerTest, BaseURLCarriesThePrefixAndVersionAnswersTheEnvelope) {
  EXPECT_EQ(server->baseURL(), "http://127.0.0.1:" + std::to_string(server->port()) + "/breno-mobile/");
  Json reply = get(std::string(AppServer::kVersion) + "?platform=ios");
  EXPECT_EQ(reply, Json::parse(R"({"resCode":0,"resData":{"version":"1.0.0","forceUpdate":false}})"));
  server->setVersion("2.1", true);
  EXPECT_EQ(get(std::string(AppServer::kVersion) + "?platform=ios")["resData"]["forceUpdate"], true);
  // Leaving the query out is refused in the envelope, still under status 200 as get() checks.
  EXPECT_NE(get(AppServer::kVersion)["resCode"], 0);  // no platform
}

TEST_F(AppServerTest, SignInGivesLoginInfoUserAndTypeForBothRoles) {
  Json dealer = post(AppServer::kSignIn, R"({"userName":"88000001","passWord":"dealer-pass"})");
  ASSERT_EQ(dealer["resCode"], 0);
  EXPECT_EQ(dealer["resData"]["user"], "88000001");
  // The role is given twice in different kinds: a number in "type" and a string in "userType".
  EXPECT_EQ(dealer["resData"]["type"], 2);
  EXPECT_EQ(dealer["resData"]["loginInfo"]["userType"], "2");
  EXPECT_EQ(dealer["resData"]["loginInfo"]["token"].get<std::string>().size(), 32u);

  Json station = post(AppServer::kSignIn, R"({"userName":"ST0001","passWord":"station-pass"})");
  ASSERT_EQ(station["resCode"], 0);
  EXPECT_EQ(station["resData"]["type"], 1);
  EXPECT_EQ(station["resData"]["user"].get<std::string>().size(), 6u);  // the station role's six characters
  // Each sign-in has its own token, which is how later routes tell a dealer from a station.
  EXPECT_NE(station["resData"]["loginInfo"]["token"], dealer["resData"]["loginInfo"]["token"]);
}

TEST_F(AppServerTest, MalformedOrRefusedRequestsGetANonZeroResCode) {
  // A valid token, so that the cases using it get past the sign-in check and are refused for their
  // content.
  const std::string dealer = signIn("88000001", "dealer-pass");
  struct Case {
    const char* name;
    const char* route;
    std::string body;
    std::string token;
    int code;
  };
  // Pieces of JSON without outer braces, to be joined into the documents below. Both parties are
  // sound here, so a stock check that uses this piece fails for its token or its product list.
  const std::string warehouses = R"("seller":{"warehouseId":"WH-HQ","userType":"0"},"buyer":{"warehouseId":"M1","userType":"2"})";
  // Sound order lines and seller, for the document checks.
  const std::string line = R"("orderItems":[{"productId":"1001","quantity":1}],"sellerWarehouseId":"WH-HQ")";
  // An unknown user and a wrong password give the same code. The made-up token has the 32
  // characters of a real one, so its form cannot be what gives it away. The delivery cases depend
  // on deliveryType: 4 is not taken, 3 may not come with region keys, and 2 on an order needs a
  // station. A registration that names one delivery key without the others is refused as well.
  const std::vector<Case> cases = {
      {"wrong password", AppServer::kSignIn, R"({"userName":"88000001","passWord":"nope"})", "", AppServer::kBadLogin},
      {"unknown user", AppServer::kSignIn, R"({"userName":"x","passWord":"dealer-pass"})", "", AppServer::kBadLogin},
      {"sign-in not JSON", AppServer::kSignIn, "userName=88000001", "", AppServer::kBadRequest},
      {"stock check without token", AppServer::kCheckStock, "{\"productList\":[]," + warehouses + "}", "",
       AppServer::kNotSignedIn},
      {"stock check with a made-up token", AppServer::kCheckStock, "{\"productList\":[]," + warehouses + "}",
       "0123456789abcdef0123456789abcdef", AppServer::kNotSignedIn},
      {"stock check not JSON", AppServer::kCheckStock, "{\"productList\":", dealer, AppServer::kBadRequest},
      {"stock check without buyer", AppServer::kCheckStock,
       R"({"productList":[],"seller":{"warehouseId":"WH-HQ","userType":"0"}})", dealer, AppServer::kBadRequest},
      {"stock check with an empty warehouse", AppServer::kCheckStock,
       R"({"productList":[],"seller":{},"buyer":{"warehouseId":"M1"}})", dealer, AppServer::kBadRequest},
      {"stock check line without quantity", AppServer::kCheckStock,
       "{\"productList\":[{\"productId\":\"1001\"}]," + warehouses + "}", dealer, AppServer::kBadRequest},
      {"stock check unknown product", AppServer::kCheckStock,
       "{\"productList\":[{\"productId\":\"9\",\"quantity\":1}]," + warehouses + "}", dealer,
       AppServer::kUnknownProduct},
      {"order without items", AppServer::kOrder, R"({"orderType":"1","orderItems":[],"sellerWarehouseId":"WH-HQ"})",
       dealer, AppServer::kBadRequest},
      {"order with a fractional quantity", AppServer::kOrder,
       R"({"orderType":"1","orderItems":[{"productId":"1001","quantity":1.5}],"sellerWarehouseId":"WH-HQ"})", dealer,
       AppServer::kBadRequest},
      {"order without seller", AppServer::kOrder,
       R"({"orderType":"1","orderItems":[{"productId":"1001","quantity":1}]})", dealer, AppServer::kBadRequest},
      {"registration without identity", AppServer::kRegisterOrder,
       R"({"orderType":3,"name":"A","mobilePhone":"1","orderItems":[{"productId":"1001","quantity":1}],"sellerWarehouseId":"W"})",
       dealer, AppServer::kBadRequest},
      {"order without consumeAgent", AppServer::kOrder,
       std::string(R"({"orderType":"1","deliveryType":1,)") + line + "}", dealer, AppServer::kBadRequest},
      {"order with delivery 4", AppServer::kOrder,
       std::string(R"({"orderType":"1","consumeAgent":true,"deliveryType":4,)") + line + "}", dealer,
       AppServer::kBadRequest},
      {"order with region keys and delivery 3", AppServer::kOrder,
       std::string(R"({"orderType":"1","consumeAgent":true,"deliveryType":3,"province":"110000",)") + line + "}",
       dealer, AppServer::kBadRequest},
      {"station pick-up without station", AppServer::kOrder,
       std::string(R"({"orderType":"1","consumeAgent":true,"deliveryType":2,)") + line + "}", dealer,
       AppServer::kBadRequest},
      {"transfer that keeps order type 1", AppServer::kOrder,
       std::string(R"({"orderType":"1","consumeAgent":true,"deliveryType":1,)"
                   R"("transferList":[{"dispatchPeriod":"202401","dispatchPV":"10"}],)") + line + "}",
       dealer, AppServer::kBadRequest},
      {"registration with some delivery keys", AppServer::kRegisterOrder,
       std::string(R"({"orderType":3,"name":"A","identifyNo":"1","mobilePhone":"1","consumeAgent":true,)"
                   R"("deliveryType":1,"deliveryProvince":"110000",)") + line + "}",
       dealer, AppServer::kBadRequest},
      {"return stock without lines", AppServer::kReturnStock, R"({"sellerWarehouseId":"W"})", dealer,
       AppServer::kBadRequest},
      {"e-wallet wrong password", AppServer::kEwallet, R"({"operation":"recharge","password":"1"})", dealer,
       AppServer::kBadPassword},
  };
  for (const auto& c : cases) {
    // post() also checks for status 200, so a refusal that came as an HTTP error would fail here.
    Json reply = post(c.route, c.body, c.token);
    EXPECT_EQ(reply["resCode"], c.code) << c.name << ": " << reply.dump();
    EXPECT_TRUE(reply["resData"].is_null()) << c.name;
  }
  // A refused document is not among the accepted ones.
  for (const char* route : {AppServer::kCheckStock, AppServer::kOrder, AppServer::kRegisterOrder}) {
    // Holds for the whole route because this test sends it nothing but refused documents.
    EXPECT_TRUE(server->acceptedDocuments(route).empty()) << route;
  }
  for (const char* route : {AppServer::kCategories, AppServer::kPackages, AppServer::kMemberInfo}) {
    // These need a token although they are plain reads; none is passed here.
    EXPECT_EQ(get(route)["resCode"], AppServer::kNotSignedIn) << route;
  }
  // The token is valid but belongs to a dealer, and this route is for stations, hence a code of
  // its own rather than the one for not being signed in.
  EXPECT_EQ(get(AppServer::kStationInfo, dealer)["resCode"], AppServer::kWrongRole);
  EXPECT_EQ(get(std::string(AppServer::kProducts) + "?ts=abc", dealer)["resCode"], AppServer::kBadRequest);
}

TEST_F(AppServerTest, CatalogueRoutesServeTheFixture) {
  const std::string token = signIn("88000001", "dealer-pass");
  Json categories = get(AppServer::kCategories, token);
  ASSERT_EQ(categories["resCode"], 0);
  // Sizes are compared with the fixture, not with literals, so that adding a category or product
  // there does not break this test.
  EXPECT_EQ(categories["resData"].size(), appserver_fixture::categories().size());

  Json all = get(AppServer::kProducts, token)["resData"];
  EXPECT_EQ(all["TS"], appserver_fixture::catalogueTS());
  ASSERT_EQ(all["productList"].size(), appserver_fixture::products().size());
  // Comparing the dumped text shows two things: the price is a JSON number, as a string would dump
  // with quotes, and it arrives unrounded with its three decimals.
  EXPECT_EQ(all["productList"][0]["price"].dump(), "10.456");
  EXPECT_EQ(all["productList"][1]["price"].dump(), "12.5");
  EXPECT_EQ(all["productList"][0]["PV"], 8);
  // Nothing changed since the catalogue's own stamp.
  EXPECT_TRUE(get(std::string(AppServer::kProducts) + "?ts=" + appserver_fixture::catalogueTS(), token)["resData"]
                  ["productList"].empty());

  Json packages = get(AppServer::kPackages, token)["resData"];
  ASSERT_EQ(packages.size(), 1u);
  EXPECT_EQ(packages[0]["packageNo"], "2001");
  EXPECT_EQ(packages[0]["productList"].size(), 2u);

  Json member = get(AppServer::kMemberInfo, token);
  EXPECT_EQ(member["resData"]["memberno"], "88000001");
  // The station routes need a token of the other role, so a second sign-in is made.
  const std::string station = signIn("ST0001", "station-pass");
  EXPECT_EQ(get(AppServer::kStationInfo, station)["resData"]["stockistNo"], "ST0001");
  // The inventory has one row for every product in the fixture.
  EXPECT_EQ(get(AppServer::kStationInventory, station)["resData"].size(), appserver_fixture::products().size());
}

TEST_F(AppServerTest, StockCheckAnswersCategoriesWithPricesOfProductsInStock) {
  const std::string token = signIn("88000001", "dealer-pass");
  // Has to come before the check: a product with no stock is left out of its category's list.
  server->setStock("1004", 0);
  // The second line gives its productId as a number and its quantity as a string, the reverse of
  // the first; both forms have to be taken.
  const std::string doc =
      R"({"productList":[{"productId":"1001","quantity":2},{"productId":1003,"quantity":"1"}],)"
      R"("seller":{"warehouseId":"WH-HQ","userType":"0"},"buyer":{"warehouseId":"M88000001","userType":"2"},)"
      R"("soldToUser":"88000002","provinceId":"110000"})";
  Json reply = post(AppServer::kCheckStock, doc, token);
  ASSERT_EQ(reply["resCode"], 0) << reply.dump();
  Json categories = reply["resData"];
  // The reply covers the catalogue, not just the lines asked about: 1002 appears below though the
  // document never names it.
  ASSERT_EQ(categories.size(), 3u);
  EXPECT_EQ(categories[0]["categoryId"], "1");
  // Compared as parsed values, so the order of keys does not matter here.
  EXPECT_EQ(categories[0]["productListForCheck"],
            Json::parse(R"([{"productId":"1001","price":10.456,"PV":8},{"productId":"1002","price":12.5,"PV":10}])"));
  // 1004 is out of stock; 12.0 stays a fractional number on the wire.
  EXPECT_EQ(categories[1]["productListForCheck"], Json::parse(R"([{"productId":"1003","price":12.0,"PV":9}])"));
  // Sent again to look at the text itself. Once parsed, 12 and 12.0 compare equal, so the check on
  // values above could not tell whether the fraction was kept.
  auto raw = client->Post(path(AppServer::kCheckStock), {{"token", token}}, doc, "application/json");
  ASSERT_TRUE(raw);
  // As plain text this also fixes the order of the keys: productId, price, PV.
  EXPECT_NE(raw->body.find(R"({"productId":"1003","price":12.0,"PV":9})"), std::string::npos) << raw->body;
  // The record holds the document as sent.
  auto recorded = server->requestsTo(AppServer::kCheckStock);
  // Two, because the same document was sent twice; the sign-in went to another route and is not
  // counted.
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded[0].body, doc);
  EXPECT_EQ(recorded[0].header("token"), token);
}

TEST_F(AppServerTest, AcceptedOrderDocumentsAreRecordedAsSent) {
  const std::string token = signIn("88000001", "dealer-pass");
  // The accepted counterpart of the refused transfer: order type 2, here as a number while other
  // orders send a string, and delivery 3 without region keys.
  const std::string transfer =
      R"({"orderType":2,"consumeAgent":true,"deliveryType":3,"orderItems":[{"productId":"1001","quantity":1}],)"
      R"("sellerWarehouseId":"WH-HQ","transferList":[{"dispatchPeriod":"202401","dispatchPV":"10"}]})";
  // Left without its closing brace so that the loop can append the delivery keys.
  std::string registration =
      R"({"orderType":3,"name":"张三","identifyNo":"110101199001011234","mobilePhone":"13800000000",)"
      R"("consumeAgent":true,"deliveryType":1,"orderItems":[{"productId":"1003","quantity":1}],)"
      R"("sellerWarehouseId":"WH-HQ")";
  // A registration with delivery 1 is taken here with all eight of these keys; with
  // deliveryProvince alone it is refused.
  for (const char* key : {"deliveryProvince", "deliveryCity", "deliveryArea", "deliveryAddress", "deliveryMobile",
                          "deliveryPostCode", "deliveryPhone", "deliveryName"}) {
    registration += std::string(",\"") + key + "\":\"x\"";
  }
  registration += "}";
  ASSERT_EQ(post(AppServer::kOrder, transfer, token)["resCode"], 0);
  ASSERT_EQ(post(AppServer::kRegisterOrder, registration, token)["resCode"], 0);
  // Compared as strings: a server that parsed the document and wrote it out again, with other key
  // order or escapes, would fail.
  EXPECT_EQ(server->acceptedDocuments(AppServer::kOrder), std::vector<std::string>({transfer}));
  EXPECT_EQ(server->acceptedDocuments(AppServer::kRegisterOrder), std::vector<std::string>({registration}));
}

TEST_F(AppServerTest, OrdersAnswerOrderSaleIdsAndReturnStockCountsShortfalls) {
  const std::string token = signIn("88000001", "dealer-pass");
  // Delivery 2 with its stockiestId, the key whose absence makes the same kind of order be
  // refused.
  Json order = post(AppServer::kOrder,
                    R"({"orderType":"1","orderItems":[{"productId":"1001","quantity":2},{"productId":"1002","quantity":1}],)"
                    R"("sellerWarehouseId":"WH-HQ","consumeAgent":true,"deliveryType":2,"stockiestId":"ST0001"})",
                    token);
  ASSERT_EQ(order["resCode"], 0) << order.dump();
  // The first id of a new server. Orders and registrations draw on one sequence, so the
  // registration below gets the next number.
  EXPECT_EQ(order["resData"]["orderSaleId"], "SO00000001");
  // The exact sum is 33.412; the comparison allows for the last bits of a double but not for the
  // missing rounding.
  EXPECT_DOUBLE_EQ(order["resData"]["totalFee"].get<double>(), 33.41);  // 2 × 10.456 + 12.5, to the cent
  EXPECT_EQ(order["resData"]["totalPV"], 26);
  EXPECT_EQ(order["resData"]["deliveryMode"], 2);

  Json registration = post(AppServer::kRegisterOrder,
                           R"({"orderType":3,"name":"张三","identifyNo":"110101199001011234","mobilePhone":"13800000000",)"
                           R"("orderItems":[{"productId":"1003","quantity":1}],"sellerWarehouseId":"WH-HQ",)"
                           R"("consumeAgent":true,"deliveryType":2})",
                           token);
  ASSERT_EQ(registration["resCode"], 0) << registration.dump();
  // A registration answers with the order and the new member side by side, so the id lies one
  // level deeper than for a plain order.
  EXPECT_EQ(registration["resData"]["order"]["orderSaleId"], "SO00000002");
  EXPECT_EQ(registration["resData"]["member"]["memberName"], "张三");
  // Ids from both routes, in the order they were placed.
  EXPECT_EQ(server->orders(), std::vector<std::string>({"SO00000001", "SO00000002"}));

  // One in stock against four asked for leaves a shortfall of 3; 1001 keeps its initial stock,
  // which covers the three asked for, so its shortfall is 0.
  server->setStock("1005", 1);
  Json back = post(AppServer::kReturnStock,
                   R"({"changeProductList":[{"productId":"1001","quantity":3},{"productId":"1005","quantity":4}]})", token);
  EXPECT_EQ(back["resData"],
            Json::parse(R"([{"productId":"1001","oostockQuantity":0},{"productId":"1005","oostockQuantity":3}])"));
}

TEST_F(AppServerTest, FaultSwitchesForceResCodesStatusesAndGarbage) {
  const std::string token = signIn("88000001", "dealer-pass");
  server->forceResCode(AppServer::kCategories, 77);
  // Compared as a whole: a forced code also empties resData and sets the message, even though the
  // token is valid.
  EXPECT_EQ(get(AppServer::kCategories, token), Json::parse(R"({"resCode":77,"resData":null,"resMsg":"forced failure"})"));
  server->clearResCode(AppServer::kCategories);
  // The route answers normally again, so the forced code leaves nothing behind once cleared.
  EXPECT_EQ(get(AppServer::kCategories, token)["resCode"], 0);

  Fault status;
  status.status = 503;
  server->setFault(AppServer::kPackages, status);
  // Calls the client directly because get() would fail on a status other than 200. No token is
  // sent and the reply is still 503, so the fault comes before the sign-in check.
  auto res = client->Get(path(AppServer::kPackages));
  ASSERT_TRUE(res) << "no reply: " << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 503);

  Fault garbage;
  garbage.garbageBody = true;
  // Setting a second fault on the route replaces the first; there is no clearing in between.
  server->setFault(AppServer::kPackages, garbage);
  res = client->Get(path(AppServer::kPackages));
  ASSERT_TRUE(res) << "no reply: " << httplib::to_string(res.error());
  // Discarded is what the parser returns for text that is not JSON when exceptions are off.
  EXPECT_TRUE(Json::parse(res->body, nullptr, false).is_discarded());

  server->clearFault(AppServer::kPackages);
  EXPECT_EQ(get(AppServer::kPackages, token)["resCode"], 0);
  // Every request is on the record, the faulty ones too.
  EXPECT_EQ(server->requestsTo(AppServer::kPackages).size(), 3u);
  // One sign-in, two calls for categories and three for packages.
  EXPECT_EQ(server->requests().size(), 6u);
}

TEST_F(AppServerTest, SettlementPageEmbedsTheDocumentAsScriptTextAndOffersTheBridgeCalls) {
  const std::string token = signIn("88000001", "dealer-pass");
  // The page looks the order up, so the document has to name one that this server has really
  // placed.
  const std::string orderId = placeOrder(token);
  // The page percent-encodes the document; "</script>" inside must stay text.
  const std::string doc = R"({"flag":1,"data":{"orderSaleId":")" + orderId +
                          R"(","paymentFee":33.41,"pv":26,"note":"</script><b>x</b>"}})";
  // Encoded because the document travels as a form field: the %XX form keeps its quotes, braces
  // and any & or = from being taken for parts of the form.
  const std::string encoded = encodeComponent(doc);
  auto res = client->Post(path(AppServer::kOrderSettlement), "data=" + encoded, "");
  ASSERT_TRUE(res) << "no reply: " << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  // The page's script has to offer each of these four calls by its exact name, as the app's side
  // of the bridge is addressed by them.
  EXPECT_NE(res->body.find("native.invokeYwPay(settlement.document)"), std::string::npos);
  EXPECT_NE(res->body.find("native.confirmtwice("), std::string::npos);
  EXPECT_NE(res->body.find("native.payfinish("), std::string::npos);
  EXPECT_NE(res->body.find("native.closePay()"), std::string::npos);
  EXPECT_NE(res->body.find("<span id=\"amount\">33.41</span>"), std::string::npos);
  // An HTML parser ends a script at the first "</script", even inside a JavaScript string, so the
  // note from the document must not appear in this raw form.
  EXPECT_EQ(res->body.find("</script><b>"), std::string::npos);

  // Refused documents: an unknown order, no data field, a recharge without amount.
  auto unknown = client->Post(path(AppServer::kOrderSettlement),
                              "data=" + encodeComponent(R"({"flag":1,"data":{"orderSaleId":"SO9","paymentFee":1}})"),
                              "");
  ASSERT_TRUE(unknown) << "no reply: " << httplib::to_string(unknown.error());
  // A refused document still brings back a page, with the message in its text, not a JSON
  // envelope.
  EXPECT_NE(unknown->body.find("订单不存在"), std::string::npos);
  auto empty = client->Post(path(AppServer::kOrderSettlement), "", "");
  ASSERT_TRUE(empty) << "no reply: " << httplib::to_string(empty.error());
  // The error takes the place of the settlement data in the page's script, so the script still has
  // an object to look at.
  EXPECT_NE(empty->body.find("settlement = {error:"), std::string::npos);
  // The encoded form of {}: sound JSON that simply has no transactionAmount, unlike the empty body
  // before it.
  auto recharge = client->Post(path(AppServer::kRechargeSettlement), "data=%7B%7D", "");
  ASSERT_TRUE(recharge) << "no reply: " << httplib::to_string(recharge.error());
  EXPECT_NE(recharge->body.find("充值金额无效"), std::string::npos);
  auto rechargeOk = client->Post(path(AppServer::kRechargeSettlement),
                                 "data=" + encodeComponent(R"({"transactionAmount":"100.00"})"), "");
  ASSERT_TRUE(rechargeOk) << "no reply: " << httplib::to_string(rechargeOk.error());
  // The same route with an amount, given as a string; this shows that the refusal above was about
  // the amount alone.
  EXPECT_NE(rechargeOk->body.find("kind: \"recharge\""), std::string::npos);
}

TEST_F(AppServerTest, CallbackMarksTheOrderPaidAndResultPageEscapesItsQuery) {
  const std::string token = signIn("88000001", "dealer-pass");
  const std::string orderId = placeOrder(token);
  const std::string doc = R"({"flag":1,"data":{"orderSaleId":")" + orderId + R"(","paymentFee":33.41,"pv":26}})";
  // Sent without a token header: the callback is accepted on its document alone.
  auto res = client->Post(path(AppServer::kOrderCallback), "data=" + encodeComponent(doc), "");
  ASSERT_TRUE(res) << "no reply: " << httplib::to_string(res.error());
  EXPECT_NE(res->body.find("native.payfinish("), std::string::npos);
  // Compared as the whole set, so the callback must mark this order and no other.
  EXPECT_EQ(server->paidOrders(), std::set<std::string>({orderId}));

  auto recharge = client->Post(path(AppServer::kRechargeCallback),
                               "data=" + encodeComponent(R"({"transactionAmount":"50"})"), "");
  ASSERT_TRUE(recharge) << "no reply: " << httplib::to_string(recharge.error());
  // A recharge has no order to mark, and its page offers the call to continue.
  EXPECT_NE(recharge->body.find("native.continueGo()"), std::string::npos);

  // The msg parameter decodes to a script element, which the page has to show as text.
  auto result = client->Get(path(AppServer::kPaymentResult) +
                            "?msg=%3Cscript%3Ealert(1)%3C%2Fscript%3E&pv=26&fee=33.41&orderId=" + orderId + "&status=1");
  ASSERT_TRUE(result);
  // Taken together, the two checks say that the message is shown and escaped; the first alone
  // would also pass if the page left the message out.
  EXPECT_EQ(result->body.find("<script>alert(1)"), std::string::npos);
  EXPECT_NE(result->body.find("&lt;script&gt;alert(1)"), std::string::npos);
  // The order id is read from the page's result object at the time of the call, not written into
  // the call itself.
  EXPECT_NE(result->body.find("native.lookOrder(result.orderId)"), std::string::npos);
  EXPECT_NE(result->body.find("native.continueGo()"), std::string::npos);
}

}  // namespace
}  // namespace sim
