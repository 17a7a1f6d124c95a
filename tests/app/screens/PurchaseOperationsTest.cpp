// The purchase page's own operations that read the catalogue or keep the
// page's values in the pending-order singletons, called directly and, where
// the bridge's argument order matters, through the purchase page's `native`
// table.
#include <gtest/gtest.h>

#include "app/Tools.h"
#include "app/model/ProductM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/lx_ConsumptionDetail.h"
#include "app/model/lx_RegisterInfo.h"
#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/screens/BasePurchaseViewController.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

// Exercises the dealer's purchase screen one operation at a time: reading categories, products and
// packages, and keeping delivery details, registration form, transfers and cart lines. Most tests
// save through one operation and read the result back through another. Calls go either straight to
// the C++ method or through call(), which looks the operation up in the exported table and so also
// checks its name and argument order. The last test runs a real page script, which adds the
// conversion between JavaScript and native values.
class PurchaseOperationsTest : public ScreensTest {
 protected:
  std::shared_ptr<DealerPurchaseController> screen = std::make_shared<DealerPurchaseController>();

  // Calls the operation the purchase page reaches under `name`.
  pf::Value call(const std::string& name, const std::vector<pf::Value>& args = {}) {
    // The table is kept in a member because find returns a pointer to an entry; with a temporary
    // table that pointer would dangle before invoke.
    native_ = screen->exportObject();
    const pf::JSExportOperation* op = native_.find(name);
    EXPECT_TRUE(op) << name;
    // The EXPECT above does not stop the function, so an unknown name has to leave here before the
    // null pointer is used.
    if (!op) return pf::Value();
    // An operation that answers nothing gives a nil value, so callers can test for that with
    // isNil.
    return op->invoke(args).value_or(pf::Value());
  }

  // Adds one product to the stored catalogue.
  void storeProduct(const char* productJson) {
    // The product is made in a context of its own and saved with a waiting call, so it is in the
    // store by the time the next search runs.
    auto context = Wrapper::createLocalContext();
    ProductM::createInContext(context)->initWithAttributes(json(productJson));
    NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
  }

  // Keeps the order of the list, so comparing the result checks the order of the products as well
  // as which ones were found.
  static std::vector<std::string> ids(const pf::Value& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.count(); ++i) out.push_back(list.at(i).get("productId").string());
    return out;
  }

 private:
  pf::JSExportObject native_;
};

TEST_F(PurchaseOperationsTest, CategoriesStartWithTheUsersOwnPackages) {
  // An empty store: the pseudo category alone, on the purchase page's name.
  EXPECT_EQ(call("fetchCategory").string(), R"({"data":[{"categoryId":"0","categoryName":"我的套餐"}]})");

  storeCatalogue();
  pf::Value categories = json(screen->fetchCategory()).get("data");
  ASSERT_EQ(categories.count(), 3u);
  EXPECT_EQ(categories.at(0).get("categoryId").string(), "0");
  EXPECT_EQ(categories.at(1).get("categoryId").string(), "C1");
  EXPECT_EQ(categories.at(2).get("categoryId").string(), "C2");
}

TEST_F(PurchaseOperationsTest, ProductSearchMatchesTheKeyLiterally) {
  storeCatalogue();
  // This name contains both wildcard characters of an SQL LIKE pattern. The next product, "Tea 5
  // of", contains neither, but the keys "5%o" and "5_o" would match its "5 o" if they were read as
  // patterns; read as plain text they match nothing.
  storeProduct(R"({"productId":"103","categoryId":"C1","productName":"Tea 50%_off","price":1,"PV":1})");
  storeProduct(R"({"productId":"104","categoryId":"C1","productName":"Tea 5 of","price":1,"PV":1})");

  struct Case {
    const char* category;
    const char* key;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"C1", "", {"101", "102", "103", "104"}},  // an empty key: the whole category
      {"C2", "", {"201"}},
      {"C1", "Green", {"101"}},
      {"C1", "green", {}},  // case-sensitive
      {"C2", "Green", {}},  // only within the category
      {"C1", "%", {"103"}},  // wildcard characters are plain text
      {"C1", "_", {"103"}},
      {"C1", "5%o", {}},
      {"C1", "5_o", {}},
      {"C1", "%_", {"103"}},
      {"C1", "' OR 1=1 --", {}},
  };
  for (const auto& c : cases) {
    pf::Value answer = json(screen->fetchProductByCategoryAndSearchKey(c.category, c.key));
    EXPECT_EQ(ids(answer.get("productList")), c.expected) << c.category << " / " << c.key;
  }
  // No key at all counts as the empty one.
  EXPECT_EQ(ids(json(screen->fetchProductByCategoryAndSearchKey("C2", std::nullopt)).get("productList")),
            std::vector<std::string>{"201"});

  pf::Value product = json(screen->fetchProductWithProductId("102"));
  EXPECT_EQ(product.get("productName").string(), "Black");
  // An unknown id does not fail; the product number simply reads as empty.
  EXPECT_EQ(json(screen->fetchProductWithProductId("nope")).get("productId").string(), "");
}

TEST_F(PurchaseOperationsTest, PackagesAreReplacedAndSearched) {
  storeCatalogue();
  // The reply's own names change on the way: packageNo 900 comes back as product.productId and
  // packageName as product.productName.
  pf::Value stored = json(call("saveAndLoadProductTemplate", {pf::Value(R"({"resCode":0,"resData":[
    {"packageNo":"900","packageName":"Breakfast 100%","packageFee":12.5,"packagePV":20,
     "productList":[{"productId":"101","count":2}]},
    {"packageNo":"901","packageName":"Lunch","packageFee":8,"packagePV":4,"productList":[]}]})")})
                              .string());
  ASSERT_EQ(stored.get("composeList").count(), 2u);

  EXPECT_EQ(json(screen->fetchProductPackageBySearchKey("")).get("composeList").count(), 2u);
  // Only "Breakfast 100%" contains the character. Read as a wildcard it would return Lunch as
  // well, giving two packages instead of one.
  pf::Value found = json(screen->fetchProductPackageBySearchKey("%")).get("composeList");
  ASSERT_EQ(found.count(), 1u);
  EXPECT_EQ(found.at(0).get("product").get("productId").string(), "900");
  EXPECT_EQ(screen->fetchProductPackageBySearchKey("Supper"), R"({"composeList":[]})");

  pf::Value package = json(screen->fetchProductByPackage("900"));
  EXPECT_EQ(package.get("product").get("productName").string(), "Breakfast 100%");
  ASSERT_EQ(package.get("composeList").count(), 1u);
  // An unknown package number answers an empty text, which is not JSON, while a search without a
  // match answers an empty composeList. Callers have to tell the two apart.
  EXPECT_EQ(screen->fetchProductByPackage("999"), "");

  // A refused reply leaves no packages.
  EXPECT_EQ(screen->saveAndLoadProductTemplate(R"({"resCode":2,"resData":[]})"), R"({"composeList":[]})");
}

TEST_F(PurchaseOperationsTest, DeliveryDetailsArriveInTheBridgesOrder) {
  // Asking for the details does not create them: nothing is returned until a value has been saved.
  EXPECT_EQ(screen->getConsumptionDetailCache(), std::nullopt);

  // Sixteen values as the page passes them; the delivery mode is kept as
  // the whole number its text reads as, the 15th value is the contact.
  std::vector<pf::Value> args;
  // The null entry marks the fourth position, the delivery mode, which is handled apart from the
  // others.
  const char* names[] = {"customerNo", "customerName", "distributionType", nullptr, "address_person",
                         "stationNo", "stationName", "address_station", "city", "picker_province_key",
                         "picker_city_key", "picker_zone_key", "memberTel", "memberMobile",
                         "contactPerson", "postCode"};
  // Each value is its own field name with "-v" added, so two swapped arguments would show up as a
  // wrong name. The mode is sent as " 2x": the leading space is skipped, reading stops at the
  // letter, and 2 remains.
  for (const char* name : names) args.push_back(name ? pf::Value(std::string(name) + "-v") : pf::Value(" 2x"));
  call("saveConsumptionDetail", args);

  pf::Value data = json(screen->getConsumptionDetailCache().value_or("")).get("data");
  for (const char* name : names) {
    if (name) {
      EXPECT_EQ(data.get(name).string(), std::string(name) + "-v") << name;
    }
  }
  EXPECT_TRUE(data.get("deliveryMode").isInteger());
  EXPECT_EQ(data.get("deliveryMode").integerValue(), 2);

  // A value the page leaves out stays unset.
  call("saveConsumptionDetail", {pf::Value("C9")});
  // The second call passes only the first value. The contact saved before is gone, so a save
  // replaces the whole record and does not merge into it.
  data = json(screen->getConsumptionDetailCache().value_or("")).get("data");
  EXPECT_EQ(data.get("customerNo").string(), "C9");
  // A mode that was not given reads as an empty text and not as 0, which could be taken for a real
  // mode.
  EXPECT_EQ(data.get("deliveryMode").string(), "");
  EXPECT_EQ(data.get("contactPerson").string(), "");

  screen->releaseConsumptionDetailModel();
  EXPECT_EQ(screen->getConsumptionDetailCache(), std::nullopt);
  // The record was released just before, so this single update has to create a new one, with all
  // other values unset.
  call("updateConsumptionDetail_addressPerson", {pf::Value("Lane 3")});
  data = json(screen->getConsumptionDetailCache().value_or("")).get("data");
  EXPECT_EQ(data.get("address_person").string(), "Lane 3");
  EXPECT_EQ(data.get("customerNo").string(), "");
}

TEST_F(PurchaseOperationsTest, RegistrationFormArrivesInTheBridgesOrder) {
  const std::vector<std::string> fields = {
      "name", "nickName", "sex", "relativeNo", "relativeName", "serviceareaNo", "serviceareaName",
      "installType", "idCard", "bankType", "bankAccount", "phone", "tel", "city", "address",
      "zipCode", "picker_province_key", "picker_city_key", "picker_zone_key", "serviceId",
      "serviceName"};
  std::vector<pf::Value> args;
  // As with the delivery details, every value carries its field's name, so the loop below finds
  // any argument that lands in the wrong field.
  for (const auto& f : fields) args.push_back(pf::Value(f + "-v"));
  call("setRegisterInfo", args);

  pf::Value form = json(screen->getRegisterModel());
  // The count matches the number of arguments, so a field that is added, dropped or renamed on one
  // side only is noticed.
  ASSERT_EQ(form.keys().size(), 21u);
  for (const auto& f : fields) EXPECT_EQ(form.get(f).string(), f + "-v") << f;

  // After a release the form is made again, empty.
  call("releaseRegisterModel");
  // Reading the form creates it when there is none, with all 21 keys present and empty. The
  // delivery details behave differently and return nothing after a release.
  form = json(screen->getRegisterModel());
  ASSERT_EQ(form.keys().size(), 21u);
  for (const auto& f : fields) EXPECT_EQ(form.get(f).string(), "") << f;
}

TEST_F(PurchaseOperationsTest, SignedInValuesAndDispatchSales) {
  // The two unset values differ: the purchase type is nil, the shipment type is the number 0.
  EXPECT_TRUE(call("getPurchaseType").isNil());
  EXPECT_EQ(call("getShipmentType"), pf::Value(std::int64_t{0}));
  call("savePurchaseType", {pf::Value("7")});
  EXPECT_EQ(call("getPurchaseType"), pf::Value("7"));
  // The shipment type is passed as text and read back as a whole number, while the purchase type
  // above stays the text "7".
  call("saveShipmentType", {pf::Value("2")});
  EXPECT_EQ(call("getShipmentType"), pf::Value(std::int64_t{2}));
  call("setAppModel");
  EXPECT_EQ(Tools::getAppModel(), pf::Value("1"));
  Tools::setLoginUser(pf::Value("dealer-7"));
  EXPECT_EQ(call("getLoginUser"), pf::Value("dealer-7"));

  // Never created: no text.
  EXPECT_TRUE(call("getInstancesCache_DispathSalesjson").isNil());
  call("addDispatchSalesToList", {pf::Value("202601"), pf::Value("150"), pf::Value("D-1")});
  pf::Value list = json(call("getInstancesCache_DispathSalesjson").string());
  ASSERT_EQ(list.count(), 1u);
  EXPECT_EQ(list.at(0).get("period").string(), "202601");
  EXPECT_EQ(list.at(0).get("pv").string(), "150");
  EXPECT_EQ(list.at(0).get("dispatchOrderNo").string(), "D-1");
  call("releaseDispatchSalesList");
  // A released list is an empty list and not nil, so nil is the answer only as long as no list has
  // been created.
  EXPECT_EQ(json(call("getInstancesCache_DispathSalesjson").string()).count(), 0u);
}

TEST_F(PurchaseOperationsTest, CartLineCountsChangeThroughTheBridgeOnly) {
  storeCatalogue();
  screen->fetchProductBySelected(
      R"({"data":[{"custId":"101","custN":2,"custType":0},{"custId":"102","custN":1,"custType":1}]})");
  call("changePackageWithIndex", {pf::Value(0), pf::Value(5)});  // no package lines: nothing changes
  // The index counts from 0, so this changes the second line, product 102, from 1 to 4. The first
  // line keeps its count of 2, which also shows that the package call above did not touch it.
  screen->changeProductWithIndex(1, 4);
  // The answer is not looked at; the lines are read after the call to show that their counts
  // survive it.
  call("getInstancesCache_allForPost");
  pf::Value lines = json(screen->fetchCacheProductList_product()).get("composeList");
  ASSERT_EQ(lines.count(), 2u);
  EXPECT_EQ(lines.at(0).get("select_count").integerValue(), 2);
  EXPECT_EQ(lines.at(1).get("select_count").integerValue(), 4);

  // The product-line twin is not on the page.
  EXPECT_EQ(screen->exportObject().find("changeProductWithIndex"), nullptr);
  // The purchase page's bridge has the stock-check document of every page.
  EXPECT_NE(call("checkstock").string().find(R"("productList":[)"), std::string::npos);
}

TEST_F(PurchaseOperationsTest, ThePageReachesTheOperationsWithItsOwnValues) {
  // Numbers arrive as texts, undefined and null as unset values; answers
  // reach the page as strings and numbers.
  writePage("purchase_dealer.html",
            "<script>"
            "native.savePurchaseType(7);"
            "native.saveConsumptionDetail('CU1', undefined, null, 2, 'Home Rd 1', 'ST1', 'S', 'Station Rd 9');"
            "window.doc = native.confirmBuy();"
            "window.type = typeof native.getPurchaseType() + ':' + native.getPurchaseType();"
            "window.ship = typeof native.getShipmentType();"
            "window.cats = native.fetchCategory();"
            "window.twin = typeof native.changeProductWithIndex;"
            "</script>");
  // The page's script has called the native operations by the time the variables are read, and
  // each answer waits in a window variable for eval.
  auto page = show<DealerPurchaseController>();
  pf::Value doc = json(eval(*page, "window.doc"));
  EXPECT_EQ(doc.get("orderType"), pf::Value("7"));
  // The page passes the number 2, which travels as text and is a whole number again in the
  // document.
  EXPECT_EQ(doc.get("deliveryType"), pf::Value(std::int64_t{2}));
  EXPECT_EQ(doc.get("stockiestId").string(), "ST1");
  EXPECT_EQ(doc.get("address").string(), "Station Rd 9");
  // The script passes eight values and the post code is the sixteenth, so it stays unset and its
  // key is left out.
  EXPECT_FALSE(doc.has("postCode"));
  EXPECT_EQ(eval(*page, "window.type"), "string:7");
  EXPECT_EQ(eval(*page, "window.ship"), "number");
  EXPECT_EQ(json(eval(*page, "window.cats")).get("data").at(0).get("categoryId").string(), "0");
  // Asking for the type of a missing function gives "undefined" without an error, whereas calling
  // it would have stopped the script.
  EXPECT_EQ(eval(*page, "window.twin"), "undefined");
}

}  // namespace
}  // namespace screens_test
