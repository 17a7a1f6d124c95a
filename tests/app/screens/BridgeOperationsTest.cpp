// The operations every page reaches through JSExportBase, against a small
// stored catalogue and the shared pending-order singletons. Called directly
// here; the page road (web thread) is in ScreenLifeTest and the concurrency
// test.
#include <gtest/gtest.h>

#include "app/Tools.h"
#include "app/model/MemberM.h"
#include "app/model/WorkStationM.h"
#include "app/model/lx_ConsumptionDetail.h"
#include "app/model/lx_DealerOrStation.h"
#include "app/model/lx_RegisterInfo.h"
#include "app/model/lx_WareHouse_New.h"
#include "app/screens/BaseOrderViewController.h"
#include "platform/foundation/Log.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

class BridgeOperationsTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    storeCatalogue();
  }
  std::shared_ptr<BaseOrderViewController> screen = std::make_shared<BaseOrderViewController>();
};

constexpr const char* kStockCheckReply = R"({"resCode":0,"resData":[
  {"categoryId":"C1","categoryName":"Tea","productListForCheck":[
    {"productId":"101","price":12.5,"PV":10},
    {"productId":"102","price":99,"PV":1},
    {"productId":"102","price":12.0,"PV":3},
    {"productId":"999","price":1,"PV":1}]}]})";

TEST_F(BridgeOperationsTest, StockCheckPricesTheCategoryAndLeavesOthersEmpty) {
  EXPECT_EQ(screen->checkProductResult(kStockCheckReply), "true");

  const std::string c1 = screen->fetchProductByCategory("C1");
  // The store's order; the later of two items with one id wins; prices as
  // their price text shows them (12.0 comes back as 12).
  EXPECT_NE(c1.find(R"("price":12.5)"), std::string::npos) << c1;
  EXPECT_NE(c1.find(R"("price":12,)"), std::string::npos) << c1;
  pf::Value products = json(c1).get("productList");
  ASSERT_EQ(products.count(), 2u) << c1;
  EXPECT_EQ(products.at(0).get("productId").string(), "101");
  EXPECT_EQ(products.at(0).get("price").doubleValue(), 12.5);
  EXPECT_EQ(products.at(0).get("PV").integerValue(), 10);
  EXPECT_EQ(products.at(1).get("productId").string(), "102");
  EXPECT_EQ(products.at(1).get("price").doubleValue(), 12.0);
  EXPECT_EQ(products.at(1).get("PV").integerValue(), 3);

  // A category the check did not return, and one the store does not hold.
  EXPECT_EQ(screen->fetchProductByCategory("C2"), R"({"productList":[]})");
  EXPECT_EQ(screen->fetchProductByCategory("C7"), R"({"productList":[]})");

  // Items the reply gives under "productList" become records: priced alike.
  // C1, with stored products but now without a result, answers no products.
  EXPECT_EQ(screen->checkProductResult(R"({"resCode":0,"resData":[{"categoryId":"C2",
      "productList":[{"productId":"201","price":7.5,"PV":2}]}]})"),
            "true");
  pf::Value c2 = json(screen->fetchProductByCategory("C2")).get("productList");
  ASSERT_EQ(c2.count(), 1u);
  EXPECT_EQ(c2.at(0).get("price").doubleValue(), 7.5);
  EXPECT_EQ(c2.at(0).get("PV").integerValue(), 2);
  EXPECT_EQ(screen->fetchProductByCategory("C1"), R"({"productList":[]})");

  // A refused reply still answers "true" and leaves no result.
  EXPECT_EQ(screen->checkProductResult(R"({"resCode":3,"resData":"stock service down"})"), "true");
  EXPECT_EQ(screen->checkProductResult("not json"), "true");
  EXPECT_EQ(screen->fetchProductByCategory("C2"), R"({"productList":[]})");
}

TEST_F(BridgeOperationsTest, CatalogueReads) {
  // The base's list (the order screen answers its page with its own).
  EXPECT_EQ(screen->BaseVController::fetchCategory(),
            R"({"data":[{"categoryId":"C1","categoryName":"Tea"},{"categoryId":"C2","categoryName":"Rice"}]})");
  pf::Value c2 = json(screen->fetchProductByCategoryWithOutCheck("C2")).get("productList");
  ASSERT_EQ(c2.count(), 1u);
  EXPECT_EQ(c2.at(0).get("productId").string(), "201");
  EXPECT_EQ(screen->fetchProductByCategoryWithOutCheck("none"), R"({"productList":[]})");
}

TEST_F(BridgeOperationsTest, PackagesAreReplacedByTheReply) {
  pf::Value first = json(screen->saveAndLoadProductTemplate(R"({"resCode":0,"resData":[
    {"packageNo":"900","packageName":"Breakfast","packageFee":12.5,"packagePV":20,
     "productList":[{"productId":"101","count":2}]},
    {"packageNo":"901","packageName":"Lunch","packageFee":8,"packagePV":4,"productList":[]}]})"));
  ASSERT_EQ(first.get("composeList").count(), 2u);
  pf::Value second = json(screen->saveAndLoadProductTemplate(R"({"resCode":0,"resData":[
    {"packageNo":"902","packageName":"Supper","packageFee":3,"packagePV":1,"productList":[]}]})"));
  ASSERT_EQ(second.get("composeList").count(), 1u);
  // A reply the envelope refuses deletes the stored packages and saves none.
  EXPECT_EQ(screen->saveAndLoadProductTemplate(R"({"resCode":1})"), R"({"composeList":[]})");
}

TEST_F(BridgeOperationsTest, AnEmptyCartAnswersTheEmptyText) {
  EXPECT_EQ(screen->fetchCacheProductList_product(), "");
  EXPECT_EQ(screen->fetchCacheProductList_package(), "");
  screen->fetchProductBySelected("   ");
  EXPECT_EQ(screen->fetchCacheProductList_product(), "");

  screen->fetchProductBySelected(R"({"data":[{"custId":"101","custN":2,"custType":0}]})");
  pf::Value lines = json(screen->fetchCacheProductList_product()).get("composeList");
  ASSERT_EQ(lines.count(), 1u) << screen->fetchCacheProductList_product();
  EXPECT_EQ(lines.at(0).get("product").get("productId").string(), "101");
}

TEST_F(BridgeOperationsTest, WarehousesReadBuyersAndAnswerBuyer) {
  EXPECT_EQ(screen->getWareHouse(), "{}");

  // "buyer" on the way in is not read: the buyer warehouse stays empty.
  screen->saveWareHouse(R"({"seller":{"warehouseId":"S1","userType":"1"},"buyer":{"warehouseId":"B1"}})");
  pf::Value both = json(screen->getWareHouse());
  EXPECT_EQ(both.get("seller").get("warehouseId").string(), "S1");
  EXPECT_EQ(both.get("buyer").get("warehouseId").string(), "");

  screen->saveWareHouse(R"({"seller":{"warehouseId":"S2"},"buyers":{"warehouseId":"B2","userType":"2"}})");
  both = json(screen->getWareHouse());
  EXPECT_EQ(both.get("seller").get("warehouseId").string(), "S2");
  EXPECT_EQ(both.get("buyer").get("warehouseId").string(), "B2");
  EXPECT_FALSE(both.has("buyers"));
}

TEST_F(BridgeOperationsTest, StockCheckDocumentByPurchaseType) {
  screen->saveWareHouse(R"({"seller":{"warehouseId":"S1"},"buyers":{"warehouseId":"B1"}})");
  screen->fetchProductBySelected(R"({"data":[{"custId":"101","custN":2,"custType":0}]})");
  lx_ConsumptionDetail::getInstance()->setCustomerNo("C9");
  lx_ConsumptionDetail::getInstance()->setPicker_province_key("P1");
  lx_RegisterInfo::getInstance()->setPicker_province_key("P3");

  struct Case {
    pf::Value purchaseType;
    const char* soldToUser;  // null: key absent
    const char* provinceId;
  };
  const Case cases[] = {
      {pf::Value("3"), nullptr, "P3"},  // registration: never soldToUser
      {pf::Value("1"), "C9", "P1"},
      {pf::Value(), "C9", "P1"},
      {pf::Value(3), "C9", "P1"},  // only the text "3" is the registration type
  };
  for (const auto& c : cases) {
    Tools::setPurchaseType(c.purchaseType);
    pf::Value document = json(screen->checkstock());
    SCOPED_TRACE(c.purchaseType.description());
    EXPECT_EQ(document.get("seller").get("warehouseId").string(), "S1");
    EXPECT_EQ(document.get("buyer").get("warehouseId").string(), "B1");
    pf::Value lines = document.get("productList");
    ASSERT_EQ(lines.count(), 1u);
    EXPECT_EQ(lines.at(0).get("productId").stringValue(), "101");
    EXPECT_EQ(lines.at(0).get("quantity").integerValue(), 2);
    EXPECT_EQ(document.has("soldToUser"), c.soldToUser != nullptr);
    if (c.soldToUser) {
      EXPECT_EQ(document.get("soldToUser").string(), c.soldToUser);
    }
    EXPECT_EQ(document.get("provinceId").string(), c.provinceId);
  }

  // Empty keys are left out; before any warehouse the document still has both keys.
  lx_ConsumptionDetail::releaseConsumptionDetailModel();
  lx_WareHouse_New::getInstance()->setSeller(pf::Value());
  lx_WareHouse_New::getInstance()->setBuyer(pf::Value());
  Tools::setPurchaseType("1");
  pf::Value bare = json(screen->checkstock());
  EXPECT_FALSE(bare.has("soldToUser"));
  EXPECT_FALSE(bare.has("provinceId"));
  EXPECT_TRUE(bare.get("seller").isDictionary());
  EXPECT_TRUE(bare.get("buyer").isDictionary());
}

TEST_F(BridgeOperationsTest, SignedInMemberStationAndState) {
  EXPECT_EQ(screen->getUserInfo("ignored"), "{}");
  EXPECT_EQ(screen->getStationInfo(), "{}");
  EXPECT_EQ(screen->getLoginInfo(), std::nullopt);
  EXPECT_EQ(screen->getLoginType(), 0);

  MemberM::replaceLoginUserInfo(json(R"({"name":"Li Lei","memberno":"M1","identifyNo":"110101199001011234"})"));
  WorkStationM::replaceLoginStationInfo(json(R"({"stockistNo":"ST9","ownerName":"Han Mei"})"));
  Tools::setLoginInfo(R"({"token":"t0k","userId":"u1","userType":"2","extra":1})");
  lx_DealerOrStation::getInstance()->setLoginType(2);
  Tools::setAppModel("3");

  pf::LogCapture log;
  EXPECT_EQ(json(screen->getUserInfo("")).get("memberno").string(), "M1");
  EXPECT_EQ(json(screen->getStationInfo()).get("stockistNo").string(), "ST9");
  // The station's personal data stays out of the log.
  EXPECT_FALSE(log.containsFragment("Han Mei"));
  EXPECT_EQ(json(*screen->getLoginInfo()).get("userId").string(), "u1");
  EXPECT_EQ(screen->getLoginType(), 2);
  EXPECT_EQ(screen->getAppModel(), "3");
}

TEST_F(BridgeOperationsTest, ClearPurchaseCacheDropsTheRegistrationAndConsumption) {
  lx_RegisterInfo::getInstance()->setPicker_province_key("P3");
  lx_ConsumptionDetail::getInstance()->setCustomerNo("C9");
  screen->clearPurchaseCache();
  EXPECT_EQ(lx_RegisterInfo::getInstance()->picker_province_key().stringValue(), "");
  EXPECT_EQ(lx_ConsumptionDetail::getInstance()->customerNo().stringValue(), "");
}

TEST_F(BridgeOperationsTest, LogAndShowLogin) {
  pf::LogCapture log;
  screen->log("hello");
  EXPECT_TRUE(log.contains("Infohello"));

  auto shown = std::make_shared<int>(0);
  BaseVController::setShowLoginHandler([shown] { ++*shown; });
  screen->showLogin();
  EXPECT_EQ(*shown, 0);  // on the main queue, not inline
  EXPECT_TRUE(until([&] { return *shown == 1; }));
  BaseVController::setShowLoginHandler(nullptr);
}

}  // namespace
}  // namespace screens_test
