// The personal-account screens' own operations against a small stored
// catalogue: the package editor, storing the edited package, the member
// update and the station's inventory list; and one page calling them over
// the bridge on the web thread.
#include <gtest/gtest.h>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/model/MemberM.h"
#include "app/model/ModelEntity.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductPackageM.h"
#include "app/model/lx_Mine.h"
#include "app/screens/BaseMineViewController.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

class AccountScreensTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    storeCatalogue();
    ProductPackageM::saveInterfaceDataToDB(json(R"([
      {"packageNo":"P1","packageName":"Morning","packageFee":9.5,"packagePV":3,
       "productList":[{"productId":"101","count":2}]},
      {"packageNo":"P2","packageName":"Evening","packageFee":4,"packagePV":1,
       "productList":[{"productId":"201","count":1}]}])"));
  }

  // The stored package's (name, price, pv, component list), read afresh.
  struct Stored {
    pf::Value name, price, pv, components;
  };
  static Stored stored(const std::string& id) {
    auto context = Wrapper::createLocalContext();
    auto package = ProductPackageM::findFirstByAttribute("productId", pf::Value(id), context);
    EXPECT_TRUE(package) << id;
    if (!package) return {};
    return {package->productName(), package->price(), package->pv(),
            model_entity::unarchiveList(package->composeList())};
  }

  std::shared_ptr<StationMineController> screen = std::make_shared<StationMineController>();
};

// The editor's components as "id:count:price" texts, in order.
std::vector<std::string> components() {
  std::vector<std::string> out;
  pf::Value list = lx_Mine::getInstance()->dict().get("composeList");
  for (std::size_t i = 0; i < list.count(); ++i) {
    pf::Value c = list.at(i);
    out.push_back(c.get("product").get("productId").stringValue() + ":" +
                  c.get("total_count").stringValue() + ":" + c.get("total_price").stringValue());
  }
  return out;
}

TEST_F(AccountScreensTest, PackageEditorLoadsAndSavesTheComponentsFromThePage) {
  EXPECT_EQ(screen->getMealId(), std::nullopt);
  EXPECT_EQ(screen->getMeal(), "null");  // no package named yet

  screen->setMealId("P1");
  EXPECT_EQ(screen->getMealId(), "P1");
  EXPECT_EQ(pf::UserDefaults::standard().stringForKey("MealId"), "P1");
  pf::Value meal = json(screen->getMeal());
  ASSERT_TRUE(meal.isDictionary());
  EXPECT_EQ(components(), std::vector<std::string>({"101:2:3"}));

  // Nothing chosen, or only products the catalogue lacks: the editor stays.
  screen->saveMeal(R"({"data":[]})");
  screen->saveMeal(R"({"data":[{"custId":"999","custN":"4"}]})");
  screen->saveMeal("not json");
  EXPECT_EQ(components(), std::vector<std::string>({"101:2:3"}));

  // Two entries replace the components in the page's order, quantities as
  // numbers, prices "0"; other members of the document stay.
  screen->saveMeal(R"({"data":[{"custId":"201","custN":"5"},{"custId":"102","custN":"07"}]})");
  EXPECT_EQ(components(), std::vector<std::string>({"201:5:0", "102:7:0"}));
  pf::Value list = lx_Mine::getInstance()->dict().get("composeList");
  EXPECT_TRUE(list.at(1).get("total_count").isNumber());
  EXPECT_TRUE(list.at(1).get("total_price").isString());
  EXPECT_TRUE(lx_Mine::getInstance()->dict().get("product").isDictionary());
  EXPECT_EQ(json(screen->addProductToMeal()).get("composeList").count(), 2u);
  EXPECT_EQ(json(screen->getMealModel()).get("composeList").count(), 2u);

  // Deleting keeps only {composeList: the rest}, also for an id that is no
  // component.
  screen->deleteProductFromCache("555");
  EXPECT_EQ(components(), std::vector<std::string>({"201:5:0", "102:7:0"}));
  EXPECT_TRUE(lx_Mine::getInstance()->dict().get("product").isNil());
  screen->deleteProductFromCache("201");
  EXPECT_EQ(components(), std::vector<std::string>({"102:7:0"}));

  screen->deleteMeal();
  EXPECT_EQ(screen->addProductToMeal(), "{}");
}

TEST_F(AccountScreensTest, SaveMealDBWritesOnlyTheNamedPackage) {
  const std::string document = R"({"packageName":"Lunch","packageFee":"12.5","packagePV":"06",
      "productList":[{"productId":"102","count":3,"note":null},{"productId":"201","count":1}]})";

  // A package id no stored package has: nothing changes, none is created.
  screen->setMealId("P9");
  screen->saveMealDB(document);
  EXPECT_EQ(ProductPackageM::fetchAllDataFromDB().count(), 2u);
  EXPECT_EQ(stored("P1").name.stringValue(), "Morning");

  screen->setMealId("P1");
  screen->saveMealDB(document);
  Stored p1 = stored("P1");
  EXPECT_EQ(p1.name.stringValue(), "Lunch");
  EXPECT_EQ(p1.price.doubleValue(), 12.5);
  EXPECT_EQ(p1.pv.integerValue(), 6);
  // The archive reads back as the page's list, null included.
  EXPECT_EQ(p1.components, json(document).get("productList"));
  Stored p2 = stored("P2");
  EXPECT_EQ(p2.name.stringValue(), "Evening");
  EXPECT_EQ(p2.pv.integerValue(), 1);
}

TEST_F(AccountScreensTest, MemberUpdateAndStationInformation) {
  {
    auto context = Wrapper::createLocalContext();
    auto member = MemberM::createInContext(context);
    ASSERT_TRUE(member);
    member->initWithAttributes(json(R"({"memberno":"M1","nickName":"old","mobilePhone":"1"})"));
    NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
  }
  screen->updateUserInfo("Lan", "13800000000");
  screen->updateStationInfo("{\"stationNo\":\"S1\"}");  // changes nothing

  auto context = Wrapper::createLocalContext();
  auto members = MemberM::findAllInContext(context);
  ASSERT_TRUE(members);
  ASSERT_EQ(members->size(), 1u);
  EXPECT_EQ(members->front()->nickName().stringValue(), "Lan");
  EXPECT_EQ(members->front()->mobilePhone().stringValue(), "13800000000");
  EXPECT_EQ(members->front()->memberno().stringValue(), "M1");
}

TEST_F(AccountScreensTest, InventoryListAndProductLookUp) {
  pf::Value data = json(screen->getInventory(R"([
      {"productId":"00123","availableCount":"5","onthewayCount":2,"reservedCount":"x"},
      {"productId":"101","availableCount":1,"onthewayCount":0,"reservedCount":3}])"))
                       .get("data");
  ASSERT_EQ(data.count(), 2u);
  EXPECT_EQ(data.at(0).get("inventoryId").integerValue(), 123);
  EXPECT_EQ(data.at(0).get("availableCount").integerValue(), 5);
  EXPECT_EQ(data.at(0).get("reservedCount").integerValue(), 0);
  EXPECT_EQ(data.at(0).get("product").get("productId").stringValue(), "");  // not stored
  EXPECT_EQ(data.at(1).get("product").get("productName").stringValue(), "Green");
  EXPECT_EQ(screen->getInventory("oops"), R"({"data":[]})");

  EXPECT_EQ(json(screen->fetchProductWithProductId("102")).get("productName").stringValue(), "Black");
}

TEST_F(AccountScreensTest, ThePageReachesTheOperationsOnTheWebThread) {
  writePage("my_station.html", "<html><body>station</body></html>");
  auto shown = show<StationMineController>();
  EXPECT_EQ(eval(*shown, "native.getURL()"), "my_station.html");
  EXPECT_EQ(eval(*shown, "typeof native.getInventory + typeof native.invokeScan + typeof native.startPay"),
            "functionfunctionfunction");
  EXPECT_EQ(eval(*shown, "native.setMealId('P2'); native.getMealId()"), "P2");
  // The store save runs in the web thread's own context and is waited for.
  eval(*shown, R"(native.saveMealDB(JSON.stringify({packageName:"Web",packageFee:1,packagePV:2,
                 productList:[{productId:"101",count:1}]})))");
  EXPECT_EQ(stored("P2").name.stringValue(), "Web");

  writePage("my_dealer.html", "<html><body>dealer</body></html>");
  auto dealer = show<DealerMineController>();
  EXPECT_EQ(eval(*dealer, "native.getURL() + ' ' + typeof native.getInventory"), "my_dealer.html undefined");
}

}  // namespace
}  // namespace screens_test
