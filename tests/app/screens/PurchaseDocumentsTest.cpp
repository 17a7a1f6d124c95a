// The documents the purchase page submits (purchase order, registration
// order, order bundle) and the server replies it hands back, built from the
// pending-order singletons as the page fills them.
#include <gtest/gtest.h>

#include "app/Tools.h"
#include "app/model/MemberM.h"
#include "app/model/WorkStationM.h"
#include "app/model/lx_DealerOrStation.h"
#include "app/screens/BasePurchaseViewController.h"
#include "platform/foundation/Log.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

// Checks the JSON documents that the station's purchase screen builds from the pending order, and
// how that screen takes in the server's replies. A test fills the order through the screen's save
// calls, asks for a document, parses it and compares single keys or whole parts. The values
// outlive each call, so several tests build a document twice around one change and compare the
// results. SetUp stores the shared catalogue first, which gives the product ids used in the carts,
// 101 and 102, their catalogue rows.
class PurchaseDocumentsTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    storeCatalogue();
  }

  // The delivery details with every value set and the given delivery mode.
  void deliveryDetails(std::optional<std::string> mode) {
    // All sixteen values are positional. The fifth is the person's address, the sixth the
    // station's number and the eighth the station's address; the two addresses differ, so a test
    // can tell which one a document took.
    screen->saveConsumptionDetail("CU1", "Chen", "d", mode, "Home Rd 1", "ST1", "East Station",
                                  "Station Rd 9", "Hangzhou", "P33", "C3301", "Z330102", "0571-1",
                                  "13800000001", "Li", "310000");
  }
  void registrationForm() {
    // Phone numbers, address, post code and region keys differ from those in deliveryDetails, for
    // example RP here against P33 there, so a value taken from the wrong source shows up. The
    // eighth value, "2", is the one that comes out as serverArea.
    screen->setRegisterInfo("Zhao", "Z", "1", "UP7", "Up", "SA1", "Area", "2", "330102199001011234",
                            "Bank of Test", "6222000011112222", "13900000002", "0571-2", "Hangzhou",
                            "Member Rd 5", "310001", "RP", "RC", "RZ", "SV9", "Server");
  }
  pf::Value confirmBuy() {
    // EXPECT_TRUE records a missing text but lets the function go on, as a fatal assertion cannot
    // be used in a function that returns a value. The fallback to an empty string then avoids
    // reading an empty optional.
    auto text = screen->confirmBuy();
    EXPECT_TRUE(text);
    return json(text.value_or(""));
  }
  pf::Value confirmBuyForRegister() {
    auto text = screen->confirmBuyForRegister();
    EXPECT_TRUE(text);
    return json(text.value_or(""));
  }

  // Made directly and not shown, so the tests call the C++ operations without a page. The
  // initializer runs before SetUp, hence before the catalogue is stored, and gtest builds a new
  // fixture object for each test.
  std::shared_ptr<StationPurchaseController> screen = std::make_shared<StationPurchaseController>();
};

// Two separate choices meet in this table. The station is the destination when the type is 7 or
// the mode is 2, while the region keys depend on the mode alone. Type 7 with mode 3 therefore
// gives the station's address and no region keys.
TEST_F(PurchaseDocumentsTest, PurchaseOrderGoesToTheStationForType7OrPickUp) {
  struct Case {
    const char* purchaseType;
    const char* mode;
    bool toStation;
    bool regionKeys;
  };
  const Case cases[] = {
      {"7", "1", true, true},    // type 7 always goes to the station
      {"1", "1", false, true},   // delivered to the person
      {"1", "2", true, true},    // picked up at the station
      {"7", "2", true, true},
      {"1", "3", false, false},  // mode 3 sends no region keys
      {"7", "3", true, false},
  };
  // One screen serves all rows, so each pass overwrites the values of the one before. The second
  // row, for example, must come out without the stockiestId that the first row had.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("type ") + c.purchaseType + ", mode " + c.mode);
    screen->savePurchaseType(c.purchaseType);
    deliveryDetails(c.mode);
    pf::Value doc = confirmBuy();
    // For a delivery to the person the key has to be missing, not merely empty.
    EXPECT_EQ(doc.has("stockiestId"), c.toStation);
    if (c.toStation) {
      EXPECT_EQ(doc.get("stockiestId").string(), "ST1");
    }
    EXPECT_EQ(doc.get("address").string(), c.toStation ? "Station Rd 9" : "Home Rd 1");
    EXPECT_EQ(doc.has("province"), c.regionKeys);
    EXPECT_EQ(doc.has("city"), c.regionKeys);
    EXPECT_EQ(doc.has("district"), c.regionKeys);
    if (c.regionKeys) {
      EXPECT_EQ(doc.get("district").string(), "Z330102");
    }
    // The stored type as stored; the delivery mode as a number.
    EXPECT_EQ(doc.get("orderType"), pf::Value(c.purchaseType));
    EXPECT_TRUE(doc.get("deliveryType").isInteger());
    EXPECT_EQ(doc.get("deliveryType").stringValue(), c.mode);
  }
}

TEST_F(PurchaseDocumentsTest, PurchaseOrderCarriesTheDetailsCartAndWarehouses) {
  screen->savePurchaseType("1");
  screen->saveShipmentType("2");
  deliveryDetails("1");
  // Both sides arrive nested in one text and leave as flat keys: seller.warehouseId W1 becomes
  // sellerWarehouseId, and buyers.userType 2 becomes buyerUserType.
  screen->saveWareHouse(R"({"seller":{"warehouseId":"W1","userType":"1"},"buyers":{"warehouseId":"W2","userType":"2"}})");
  screen->fetchProductBySelected(
      R"({"data":[{"custId":"102","custN":3,"custType":0},{"custId":"101","custN":1,"custType":0}]})");

  pf::Value doc = confirmBuy();
  EXPECT_EQ(doc.get("consumeAgent"), pf::Value(true));
  EXPECT_EQ(doc.get("consumerId").string(), "CU1");
  EXPECT_EQ(doc.get("postCode").string(), "310000");
  EXPECT_EQ(doc.get("telephone").string(), "0571-1");
  EXPECT_EQ(doc.get("mobilePhone").string(), "13800000001");
  EXPECT_EQ(doc.get("contactPerson").string(), "Li");
  EXPECT_EQ(doc.get("shipmentType").integerValue(), 2);
  EXPECT_TRUE(doc.get("shipmentType").isInteger());
  EXPECT_EQ(doc.get("sellerWarehouseId").string(), "W1");
  EXPECT_EQ(doc.get("sellerUserType").string(), "1");
  EXPECT_EQ(doc.get("buyerWarehouseId").string(), "W2");
  EXPECT_EQ(doc.get("buyerUserType").string(), "2");
  EXPECT_EQ(doc.get("orderItems"), json(R"([{"productId":"102","quantity":3},{"productId":"101","quantity":1}])"));
  EXPECT_FALSE(doc.has("transferList"));
  // Pretty-printed.
  EXPECT_NE(screen->confirmBuy().value_or("").find('\n'), std::string::npos);
}

TEST_F(PurchaseDocumentsTest, TransfersMakeTheOrderType2) {
  screen->savePurchaseType("5");
  deliveryDetails("1");
  // Without transfers the type leaves as the stored text "5". With transfers it is the number 2,
  // so both the value and its JSON type change.
  EXPECT_EQ(confirmBuy().get("orderType"), pf::Value("5"));

  // Only the first two arguments reach transferList, as dispatchPeriod and dispatchPV. The order
  // number D-1 is not part of the purchase order.
  screen->addDispatchSalesToList("202601", "150", "D-1");
  screen->addDispatchSalesToList("202602", "80", "D-2");
  pf::Value doc = confirmBuy();
  EXPECT_EQ(doc.get("orderType"), pf::Value(2));
  EXPECT_EQ(doc.get("transferList"), json(R"([{"dispatchPeriod":"202601","dispatchPV":"150"},
                                               {"dispatchPeriod":"202602","dispatchPV":"80"}])"));
  // The stored type is untouched; a released list gives the plain order back.
  EXPECT_EQ(screen->getPurchaseType(), "5");
  // The type is worked out from the list each time a document is built, so emptying the list is
  // enough and the purchase type need not be saved again.
  screen->releaseDispatchSalesList();
  doc = confirmBuy();
  EXPECT_EQ(doc.get("orderType"), pf::Value("5"));
  EXPECT_FALSE(doc.has("transferList"));
}

TEST_F(PurchaseDocumentsTest, UnsetValuesNeverFailAndAreLeftOut) {
  // Built before any save call, so it shows what a document holds when the page has supplied
  // nothing.
  pf::Value doc = confirmBuy();
  EXPECT_EQ(doc.get("consumeAgent"), pf::Value(true));
  EXPECT_EQ(doc.get("shipmentType").integerValue(), 0);
  EXPECT_EQ(doc.get("orderItems").count(), 0u);
  for (const char* key : {"orderType", "consumerId", "stockiestId", "address", "deliveryType", "province",
                          "sellerWarehouseId", "sellerUserType", "buyerWarehouseId", "buyerUserType"}) {
    EXPECT_FALSE(doc.has(key)) << key;
  }

  // Picked up at a station whose address the page left out: no address at
  // all rather than the person's.
  screen->saveConsumptionDetail("CU1", {}, {}, "2", "Home Rd 1", "ST1", {}, {}, {}, {}, {}, {}, {}, {}, {}, {});
  doc = confirmBuy();
  EXPECT_EQ(doc.get("stockiestId").string(), "ST1");
  EXPECT_FALSE(doc.has("address"));

  // The registration form has not been filled at this point. Its keys are left out, as in the
  // purchase order, instead of being sent as empty texts.
  pf::Value registration = confirmBuyForRegister();
  EXPECT_EQ(registration.get("consumeAgent"), pf::Value(true));
  EXPECT_FALSE(registration.has("orderType"));
  EXPECT_FALSE(registration.has("serverArea"));
  EXPECT_FALSE(registration.has("name"));
}

TEST_F(PurchaseDocumentsTest, RegistrationOrderTakesTheFormAndDeliveryKeysForMode1) {
  const char* deliveryKeys[] = {"deliveryProvince", "deliveryCity", "deliveryArea", "deliveryAddress",
                                "deliveryMobile", "deliveryPostCode", "deliveryPhone", "deliveryName"};
  screen->savePurchaseType("3");
  screen->saveShipmentType("1");
  registrationForm();
  screen->addDispatchSalesToList("202601", "150", "D-1");

  // Mode 2 comes first with every delivery value set, so the delivery keys are absent because of
  // the mode and not for want of values.
  deliveryDetails("2");
  pf::Value doc = confirmBuyForRegister();
  for (const char* key : deliveryKeys) EXPECT_FALSE(doc.has(key)) << key;
  // The stored text "3" becomes a whole number here, whereas the purchase order passes the stored
  // type on as text.
  EXPECT_EQ(doc.get("orderType"), pf::Value(std::int64_t{3}));
  EXPECT_EQ(doc.get("name").string(), "Zhao");
  EXPECT_EQ(doc.get("nickname").string(), "Z");
  EXPECT_EQ(doc.get("gender").string(), "1");
  EXPECT_EQ(doc.get("uplineId").string(), "UP7");
  EXPECT_EQ(doc.get("serverId").string(), "SV9");
  EXPECT_EQ(doc.get("serverArea"), pf::Value(std::int64_t{2}));
  EXPECT_EQ(doc.get("identifyNo").string(), "330102199001011234");
  EXPECT_EQ(doc.get("bankName").string(), "Bank of Test");
  EXPECT_EQ(doc.get("bankNo").string(), "6222000011112222");
  // From here to mobilePhone the values are the member's own from the form, such as Member Rd 5,
  // and not Home Rd 1 from the delivery details.
  EXPECT_EQ(doc.get("province").string(), "RP");
  EXPECT_EQ(doc.get("city").string(), "RC");
  EXPECT_EQ(doc.get("district").string(), "RZ");
  EXPECT_EQ(doc.get("address").string(), "Member Rd 5");
  EXPECT_EQ(doc.get("postCode").string(), "310001");
  EXPECT_EQ(doc.get("telephone").string(), "0571-2");
  EXPECT_EQ(doc.get("mobilePhone").string(), "13900000002");
  // The form has no contact field, so the name of the person registering is used. Li, the contact
  // in the delivery details, appears only as deliveryName.
  EXPECT_EQ(doc.get("contactPerson").string(), "Zhao");
  EXPECT_EQ(doc.get("deliveryType"), pf::Value(std::int64_t{2}));
  EXPECT_EQ(doc.get("shipmentType").integerValue(), 1);
  EXPECT_FALSE(doc.has("transferList"));  // no transfers with a registration

  // Only the mode differs from the first document; the form and the other delivery values are the
  // same.
  deliveryDetails("1");
  doc = confirmBuyForRegister();
  pf::Value expected = json(R"({"deliveryProvince":"P33","deliveryCity":"C3301","deliveryArea":"Z330102",
      "deliveryAddress":"Home Rd 1","deliveryMobile":"13800000001","deliveryPostCode":"310000",
      "deliveryPhone":"0571-1","deliveryName":"Li"})");
  for (const char* key : deliveryKeys) EXPECT_EQ(doc.get(key), expected.get(key)) << key;
}

TEST_F(PurchaseDocumentsTest, RegistrationDocumentsStayOutOfTheLog) {
  // The capture starts before the form is filled, so it covers the whole run: the save calls, the
  // registration order, the reply and the bundle. The ID and account numbers occur in both the
  // form and the reply, which checks both ways in.
  pf::LogCapture log;
  registrationForm();
  deliveryDetails("1");
  ASSERT_TRUE(screen->confirmBuyForRegister());
  // The returned text is not used. The call is made for what it might write to the log.
  screen->getRegisterModel();
  screen->saveRegisterOrderJson(R"({"resCode":0,"resData":{"order":{"orderSaleId":"SO1"},
      "member":{"memberNo":"M9","ID":"330102199001011234","bankAccount":"6222000011112222"}}})");
  ASSERT_TRUE(screen->getOrderJson());
  EXPECT_FALSE(log.containsFragment("330102199001011234"));
  EXPECT_FALSE(log.containsFragment("6222000011112222"));
  // Shows that the capture really received messages; with an empty log the two checks above would
  // pass without proving anything.
  EXPECT_TRUE(log.containsFragment("提交结算 test"));
}

TEST_F(PurchaseDocumentsTest, OrderBundleBeforeAndAfterTheServersReplies) {
  lx_DealerOrStation::getInstance()->setLoginType(2);
  // The member and the station are both stored from the start, so the login type alone decides
  // which of them the bundle fills: 2 takes the member, 1 the station.
  MemberM::replaceLoginUserInfo(json(R"({"memberno":"M1","name":"Wang"})"));
  WorkStationM::replaceLoginStationInfo(json(R"({"stockistNo":"S1","stockistName":"East"})"));

  pf::Value bundle = json(screen->getOrderJson().value_or(""));
  // Before any reply the parts are present but empty, so a reader of the bundle finds every part
  // in its place.
  EXPECT_EQ(bundle.get("order"), json(R"({"order":{},"member":{}})"));
  EXPECT_EQ(bundle.get("order_other"), json("{}"));
  EXPECT_EQ(bundle.get("lxMeal_product"), json(R"({"composeList":[]})"));
  EXPECT_EQ(bundle.get("lxMeal_meal"), json(R"({"composeList":[]})"));
  EXPECT_EQ(bundle.get("lx_dispathSales"), json(R"({"dispatchSalesList":[]})"));
  // Sixteen keys, one for each value saveConsumptionDetail takes, although no delivery details
  // have been saved yet.
  EXPECT_EQ(bundle.get("lx_consumptionDetail").keys().size(), 16u);
  // A dealer: the member is filled, the station stays empty.
  EXPECT_EQ(bundle.get("member").get("memberNo").string(), "M1");
  EXPECT_EQ(bundle.get("member").get("memberName").string(), "Wang");
  EXPECT_EQ(bundle.get("workStation").get("stockistNo").string(), "");
  // Compact.
  EXPECT_EQ(screen->getOrderJson().value_or("\n").find('\n'), std::string::npos);

  EXPECT_EQ(screen->saveOtherOrderJson(R"({"resCode":0,"resData":{"orderSaleId":"SO7"}})"), "true");
  // The result code is the text "0" here and the number 0 in the call before; both count as
  // success.
  EXPECT_EQ(screen->saveRegisterOrderJson(
                R"({"resCode":"0","resData":{"order":{"orderSaleId":"SO8"},"member":{"memberNo":"M8"}}})"),
            "true");
  // One cart line and one transfer, so that the two lists that were empty in the first bundle each
  // hold one entry in the second.
  screen->fetchProductBySelected(R"({"data":[{"custId":"101","custN":2,"custType":0}]})");
  screen->addDispatchSalesToList("202601", "150", "D-1");
  lx_DealerOrStation::getInstance()->setLoginType(1);

  bundle = json(screen->getOrderJson().value_or(""));
  EXPECT_EQ(bundle.get("order_other").get("orderSaleId").string(), "SO7");
  EXPECT_EQ(bundle.get("order").get("order").get("orderSaleId").string(), "SO8");
  EXPECT_EQ(bundle.get("order").get("member").get("memberNo").string(), "M8");
  EXPECT_EQ(bundle.get("lxMeal_product").get("composeList").count(), 1u);
  EXPECT_EQ(bundle.get("lx_dispathSales").get("dispatchSalesList").count(), 1u);
  // A station: the station is filled, the member stays empty.
  EXPECT_EQ(bundle.get("workStation").get("stockistNo").string(), "S1");
  EXPECT_EQ(bundle.get("workStation").get("stockistName").string(), "East");
  EXPECT_EQ(bundle.get("member").get("memberNo").string(), "");

  // Replies the envelope refuses, or whose payload is no object, still
  // answer "true" and leave a bundle that builds.
  for (const char* reply : {R"({"resCode":1,"resData":{"orderSaleId":"SO9"}})", "not json",
                            R"({"resCode":0,"resData":[1,2]})", R"({"resCode":0,"resData":"x"})"}) {
    // SO7 and M8 are still held when the loop starts. The empty values below therefore show that a
    // refused or unusable reply also clears what an earlier one left; the answer "true" does not
    // mean that the reply was accepted.
    EXPECT_EQ(screen->saveOtherOrderJson(reply), "true") << reply;
    EXPECT_EQ(screen->saveRegisterOrderJson(reply), "true") << reply;
    bundle = json(screen->getOrderJson().value_or(""));
    EXPECT_EQ(bundle.get("order_other").get("orderSaleId").string(), "") << reply;
    EXPECT_EQ(bundle.get("order").get("member").get("memberNo").string(), "") << reply;
  }
}

// No bundle is built before the replies here, unlike in the test above, so the save calls
// themselves have to make the place that keeps them.
TEST_F(PurchaseDocumentsTest, RepliesHandedOverFirstAreKept) {
  // No singleton of the server's orders exists yet: the replies are kept all the same.
  EXPECT_EQ(screen->saveOtherOrderJson(R"({"resCode":0,"resData":{"orderSaleId":"SO7"}})"), "true");
  EXPECT_EQ(screen->saveRegisterOrderJson(R"({"resCode":0,"resData":{"order":{"orderSaleId":"SO8"}}})"),
            "true");
  pf::Value bundle = json(screen->getOrderJson().value_or(""));
  EXPECT_EQ(bundle.get("order_other").get("orderSaleId").string(), "SO7");
  EXPECT_EQ(bundle.get("order").get("order").get("orderSaleId").string(), "SO8");
  // An order without a member: the member's record stays empty.
  EXPECT_EQ(bundle.get("order").get("member").get("memberNo").string(), "");
}

TEST_F(PurchaseDocumentsTest, ReturnStockCheck) {
  struct Case {
    const char* reply;
    const char* answer;
  };
  // Any quantity above zero turns the answer to "false", also when it is given as text, while a
  // missing quantity or an unreadable reply leaves it "true". The last row guards against adding
  // up: 9223372036854775807 is the largest signed 64-bit number, and adding 9 would wrap to
  // -9223372036854775800, which no longer looks like a positive quantity.
  const Case cases[] = {
      {R"({"resCode":0,"resData":[{"oostockQuantity":0},{"oostockQuantity":0}]})", "true"},
      {R"({"resCode":0,"resData":[{"oostockQuantity":0},{"oostockQuantity":2}]})", "false"},
      {R"({"resCode":0,"resData":[{"oostockQuantity":"1"}]})", "false"},
      {R"({"resCode":0,"resData":[{"productId":"101"}]})", "true"},
      {R"({"resCode":0,"resData":[]})", "true"},
      {R"({"resCode":1,"resData":[{"oostockQuantity":5}]})", "true"},  // no payload
      {"not json", "true"},
      {R"({"resCode":0,"resData":[{"oostockQuantity":9223372036854775807},{"oostockQuantity":9}]})", "false"},
  };
  for (const auto& c : cases) EXPECT_EQ(screen->checkwarehouseProduct_return(c.reply), c.answer) << c.reply;
}

}  // namespace
}  // namespace screens_test
