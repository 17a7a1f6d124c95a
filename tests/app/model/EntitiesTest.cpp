// The catalogue, account and order entities on the app's model: fills, the
// class-level store operations, the page dictionaries, and round trips
// through the store file.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/model/AddressM.h"
#include "app/model/CategoryM.h"
#include "app/model/DispatchM.h"
#include "app/model/DispatchSalesM.h"
#include "app/model/EwalletDealM.h"
#include "app/model/EwalletM.h"
#include "app/model/H_Product.h"
#include "app/model/H_ProductPackage.h"
#include "app/model/MemberM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/OrderM.h"
#include "app/model/PersonM.h"
#include "app/model/ProductM.h"
#include "app/model/ProductPackageM.h"
#include "app/model/WorkStationM.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Log.h"
#include "platform/runtime/Runtime.h"
#include "tests/app/model/ModelStoreFixture.h"

using namespace app;

namespace {

using model_test::json;
using model_test::storedCount;
using pf::Value;

// The helpers ask for the calling thread's context at each call. Objects made with createEntity
// are pending there, so a test has to call saveThreadContext before it can expect them in the file
// or in a context of its own.
class Entities : public model_test::ModelStoreTest {
 protected:
  static pf::ManagedObjectContextPtr threadContext() {
    return NSManagedObjectContext::SR_contextForCurrentThread();
  }
  // Waits for the write, so the next statement may read the store.
  static void saveThreadContext() {
    NSManagedObjectContext::SR_saveToPersistentStoreAndWait(threadContext());
  }
  // The sign-in's product import: look the product up, update it or create
  // and fill a new one, save through to the store.
  static void importProduct(const Value& reply) {
    // Looking the id up first keeps a repeated import at one row. The two branches read different
    // keys: a first import takes PV, an update takes pv, so importing the same reply twice does
    // not give the same product.
    if (auto found = ProductM::findFirstByAttribute("productId", reply.get("productId"))) {
      found->updateDataInDB(reply);
    } else if (auto created = ProductM::createEntity()) {
      created->initWithAttributes(reply);
    }
    saveThreadContext();
  }
};

// ---- Field tables against the model --------------------------------------------------------

struct EntityTable {
  // Serves both as the runtime class name and as the entity name in the model, so the two have to
  // match.
  const char* name;
  // Entries are separated by commas and their order counts, because the test compares them with
  // the class's fields by position.
  const char* fields;  // "name kind" with T text, N number, Bin data, @X to-one of X
};

// A field added to, removed from or moved within an entity class needs the same change here.
// Relationships are listed with the attributes: OrderM has 18 attributes and 8 to-one
// relationships, 26 entries in all.
const EntityTable kEntityTables[] = {
    {"CategoryM", "categoryId T, categoryName T"},
    {"ProductM",
     "activateFlag N, categoryId T, composeList Bin, currency T, longDescription T, "
     "oweDescription T, oweFinishDate N, oweFlag N, picURL T, price N, productId T, "
     "productName T, productNo T, productSKUId T, productType N, pv N, shDescription T, "
     "specification T, subQuantity N, thumbnailURL T, virtualFlag N"},
    {"ProductPackageM",
     "categoryId T, composeList Bin, currency T, picURL T, price N, productId T, productName T, "
     "productNo T, productSKUId T, productType N, pv N, quantity N, specification T, "
     "subQuantity N, thumbnailURL T"},
    {"MemberM",
     "activeStatues T, address T, age N, bankAccount T, bankName T, birthday T, branchBank T, "
     "city T, district T, email T, gender N, honorRank T, honorRankName T, identifyNo T, "
     "joinDate N, memberno T, mobilePhone T, name T, nickName T, postCode T, province T, rank N, "
     "rankName T, serverArea N, serverId T, serverName T, telephone T, uplineId T, "
     "uplineName T, workStationNo T"},
    {"WorkStationM",
     "ownerId T, ownerMobilephone T, ownerName T, ownerTelephone T, stockistAddress T, "
     "stockistCity T, stockistCityDesc T, stockistDistrict T, stockistDistrictDesc T, "
     "stockistOpenBankName T, stockistPostCode T, stockistProvince T, stockistProvinceDesc T, "
     "stockistName T, stockistNo T, stockistType T"},
    {"OrderM",
     "orderNo T, orderStatus N, deliveryStatus N, paymentStatus N, accountingStatus N, "
     "paymentType N, isExchangeable N, isRefundable N, isPayByEwallet N, deliveryFee N, "
     "trackingNo T, offlineAmount N, onlineAmount N, refundTransationId T, createDate N, "
     "orderType N, deliveryType N, productArray Bin, ecoinWallet @EwalletM, "
     "discountWallet @EwalletM, pointWallet @EwalletM, payer @PersonM, consumer @PersonM, "
     "creator @PersonM, address @AddressM, dispatch @DispatchM"},
    {"EwalletM",
     "eWalletId T, eWalletType N, eWalletStatus N, amount N, availableAmount N, "
     "minTransferAmount N, minWithDrawAmount N, chargeFee N"},
    {"EwalletDealM", "dealId T, dealType N, orderNo T, dealAmount N, dealDate N"},
    {"PersonM", "memberNO T, memberName T"},
    {"AddressM",
     "address T, addressId T, city T, cityDesc T, contractPerson T, district T, districtDesc T, "
     "isDefault N, mobilephone T, postCode T, province T, provinceDesc T, telephone T"},
    {"DispatchM", "dispatchId T, dispatchSales Bin"},
    {"DispatchSalesM", "orderNo T, period T, pv N"},
};

// Gives the type code the runtime should report for a table kind. Whatever is not T, N or Bin is
// taken as a relationship and loses its first character, so @PersonM becomes the code for class
// PersonM. The kind must not be empty.
std::string expectedTypeCode(const std::string& kind) {
  if (kind == "T") return "@\"NSString\"";
  if (kind == "N") return "@\"NSNumber\"";
  if (kind == "Bin") return "@\"NSData\"";
  return "@\"" + kind.substr(1) + "\"";
}

// Checks one table entry against the store's model, as expectedTypeCode does for the class. A name
// the model does not know under the expected sort, attribute or relationship, does not fit.
bool modelKindFits(const pf::EntityDescription& entity, const std::string& name,
                   const std::string& kind) {
  if (kind[0] == '@') {
    auto r = entity.relationshipNamed(name);
    return r && !r->isToMany() && r->destinationEntityName() == kind.substr(1);
  }
  auto a = entity.attributeNamed(name);
  if (!a) return false;
  // The class holds every number as NSNumber, so the integer, floating, decimal and boolean
  // storage types all count as N. An attribute type not listed here, such as a date, fits no kind
  // and fails the test.
  switch (a->attributeType()) {
    case pf::AttributeType::String: return kind == "T";
    case pf::AttributeType::BinaryData: return kind == "Bin";
    case pf::AttributeType::Integer16:
    case pf::AttributeType::Integer32:
    case pf::AttributeType::Integer64:
    case pf::AttributeType::Double:
    case pf::AttributeType::Float:
    case pf::AttributeType::Decimal:
    case pf::AttributeType::Boolean: return kind == "N";
    default: return false;
  }
}

TEST_F(Entities, EveryEntityClassHasExactlyItsFieldsAndTheModelHoldsThem) {
  auto entity = CategoryM::entityDescription();
  ASSERT_TRUE(entity);
  auto model = entity->managedObjectModel();
  for (const EntityTable& table : kEntityTables) {
    SCOPED_TRACE(table.name);
    const pf::rt::ClassInfo* info = pf::rt::classNamed(table.name);
    ASSERT_NE(info, nullptr);
    auto description = model->entityNamed(table.name);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->managedObjectClassName(), table.name);
    std::vector<std::pair<std::string, std::string>> fields;
    std::stringstream items(table.fields);
    std::string item;
    // Splitting at commas leaves a leading space on later items, which the word extraction skips:
    // " categoryName T" still gives the name categoryName and the kind T.
    while (std::getline(items, item, ',')) {
      std::stringstream words(item);
      std::string name, kind;
      words >> name >> kind;
      fields.emplace_back(name, kind);
    }
    // Fatal because the loop below indexes the class's fields by table position and would run past
    // the end if the class had fewer.
    ASSERT_EQ(info->fields.size(), fields.size());
    // With the sizes equal and each table name found in the model, the model cannot hold a further
    // field that the table lacks.
    EXPECT_EQ(description->attributeCount() + description->relationshipCount(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const auto& [name, kind] = fields[i];
      EXPECT_EQ(info->fields[i].name, name);
      EXPECT_EQ(info->fields[i].typeCode, expectedTypeCode(kind)) << name;
      EXPECT_TRUE(modelKindFits(*description, name, kind)) << name;
    }
    // The store makes objects of the class, and its dictionary has exactly
    // the fields.
    auto object = std::dynamic_pointer_cast<pf::ManagedObject>(
        threadContext()->insertNewObject(table.name));
    ASSERT_TRUE(object);
    // Compares the class record itself, so an object of a general managed class with the same
    // attributes would not pass.
    EXPECT_EQ(object->classInfo(), info);
    EXPECT_EQ(Wrapper::toDictionary(*object).size(), fields.size());
  }
}

// ---- Categories -----------------------------------------------------------------------------

TEST_F(Entities, CategoriesSaveFetchAndDelete) {
  // Opened before the save, so that it catches the lines the save writes for the categories.
  pf::LogCapture log;
  // Four entries go in and three come out: the plain string is skipped without stopping the
  // import. The number 7 is stored as text, a null name reads back as empty text, and the fetch
  // sorts ids as text, so 7 comes before C10 and C10 before C2.
  CategoryM::saveInterfaceDataToDB(json(R"([
      {"categoryId": "C2", "categoryName": "Tea"},
      {"categoryId": "C10", "categoryName": null},
      {"categoryId": 7, "categoryName": "Numbered"},
      "not a category"])"));
  EXPECT_TRUE(log.contains("categoryId === C2"));
  EXPECT_TRUE(log.contains("categoryId === 7"));
  // The save reached the file before the fetch opened its own context.
  EXPECT_EQ(CategoryM::fetchAllDataFromDB(), json(R"([
      {"categoryId": "7", "categoryName": "Numbered"},
      {"categoryId": "C10", "categoryName": ""},
      {"categoryId": "C2", "categoryName": "Tea"}])"));

  // The delete reaches the store by itself; no save by the caller follows it.
  CategoryM::deleteAllDataFromDB();
  EXPECT_EQ(storedCount("CategoryM"), 0u);
  EXPECT_EQ(CategoryM::fetchAllDataFromDB(), Value::array());
}

TEST_F(Entities, CategoriesAreReplacedInOneSave) {
  CategoryM::saveInterfaceDataToDB(json(R"([{"categoryId": "Old"}])"));
  // One call has to remove Old and store both new categories. If the delete were left out, three
  // categories would come back.
  CategoryM::replaceAllDataInDB(json(R"([{"categoryId": "N1"}, {"categoryId": "N2"}])"));
  Value all = CategoryM::fetchAllDataFromDB();
  ASSERT_EQ(all.count(), 2u);
  EXPECT_EQ(all.at(0).get("categoryId"), Value("N1"));
  EXPECT_EQ(all.at(1).get("categoryId"), Value("N2"));
}

// ---- Products -------------------------------------------------------------------------------

struct ProductFillCase {
  const char* what;
  const char* first;   // reply of the first import (initWithAttributes)
  const char* update;  // reply of an update (updateDataInDB), or null
  // Only the keys named here are compared, so a case says nothing about the product's other
  // attributes.
  const char* stored;  // expected attribute values; "<nil>" for empty
};

// Each case takes one product through create, first fill, optional update, save and reading back.
// An update does not merge: a key its reply lacks empties the attribute, as when activateFlag goes
// from 1 to empty after an update that carries only the product id.
TEST_F(Entities, ProductFillsFollowTheirKeyRules) {
  const ProductFillCase cases[] = {
      {"PV null stores pv 0", R"({"productId": "A", "PV": null})", nullptr, R"({"pv": 0})"},
      {"PV is read on first import", R"({"productId": "A", "PV": 12.5, "pv": 3})", nullptr,
       R"({"pv": 12.5})"},
      {"an update reads pv, not PV", R"({"productId": "A", "PV": 5})",
       R"({"productId": "A", "PV": 9})", R"({"pv": "<nil>"})"},
      {"an update with pv", R"({"productId": "A"})", R"({"productId": "A", "pv": null})",
       R"({"pv": 0})"},
      {"shortDescription goes to shDescription",
       R"({"productId": "A", "shortDescription": "short"})", nullptr,
       R"({"shDescription": "short"})"},
      {"price null stores 0", R"({"productId": "A", "price": null})", nullptr,
       R"({"price": 0})"},
      {"missing and null keys leave attributes empty",
       R"({"productId": "A", "productName": null, "activateFlag": 1})",
       R"({"productId": "A"})",
       R"({"productName": "<nil>", "activateFlag": "<nil>", "price": "<nil>"})"},
      {"a number for a text attribute is stored as its text",
       R"({"productId": 123, "productName": 4.5})", nullptr,
       R"({"productId": "123", "productName": "4.5"})"},
      {"text for a number attribute is read as a number",
       R"({"productId": "A", "subQuantity": "12", "price": "3.5"})", nullptr,
       R"({"subQuantity": 12, "price": 3.5})"},
      {"a value the store cannot hold leaves the attribute empty",
       R"({"productId": "A", "price": [1], "categoryId": {"x": 1}})", nullptr,
       R"({"price": "<nil>", "categoryId": "<nil>"})"},
  };
  for (const ProductFillCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto product = ProductM::createEntity();
    ASSERT_TRUE(product);
    product->initWithAttributes(json(c.first));
    // The update runs on the unsaved object, so the file only ever sees the combined result of
    // both fills.
    if (c.update) product->updateDataInDB(json(c.update));
    saveThreadContext();
    // Read back from the file through a context of its own.
    auto context = Wrapper::createLocalContext();
    // The object ID is taken after the save, when the row exists in the file and another context
    // can find it.
    auto stored = context->existingObjectWithID(product->objectID());
    ASSERT_TRUE(stored);
    Value expected = json(c.stored);
    for (const auto& key : expected.keys()) {
      Value want = expected.get(key);
      Value got = stored->valueForKey(key);
      // Has to be tested first: the marker is itself text and would otherwise be compared
      // literally in the last branch.
      if (want == Value("<nil>")) {
        EXPECT_TRUE(got.isNil()) << key << ": " << got.description();
      } else if (want.isNumber()) {
        // The kind is checked apart from the amount, so that the text "12" given for subQuantity
        // has to have become a number in the store.
        EXPECT_TRUE(got.isNumber()) << key << ": " << got.description();
        EXPECT_DOUBLE_EQ(got.doubleValue(), want.doubleValue()) << key;
      } else {
        EXPECT_EQ(got, want) << key << ": " << got.description();
      }
    }
    // Most cases use the product id A. Deleting and saving here keeps a case's product from
    // lingering into the next one.
    product->deleteEntity();
    saveThreadContext();
  }
}

TEST_F(Entities, ProductDictionaryShape) {
  importProduct(json(R"({"productId": "P1", "categoryId": "C", "productName": "Green tea",
      "PV": null, "price": 9.9, "shortDescription": "short", "longDescription": "long",
      "activateFlag": 1, "oweFlag": 1, "productType": 2, "subQuantity": 4,
      "composeList": [{"productId": "X", "count": 2}]})"));
  // Reads the product back by id as the dictionary the pages use, whose keys follow the replies:
  // the pv attribute appears as PV.
  Value d = ProductM::getProductMID("P1");
  EXPECT_EQ(d.size(), 21u);
  EXPECT_EQ(d.get("productId"), Value("P1"));
  EXPECT_EQ(d.get("productName"), Value("Green tea"));
  EXPECT_EQ(d.get("PV"), Value(std::int64_t{0}));
  // The price passes through a float on its way out. 9.9 as a float widens to about 9.8999996, so
  // comparing with the double 9.9 would fail.
  EXPECT_EQ(d.get("price").doubleValue(), static_cast<double>(9.9f));
  EXPECT_EQ(d.get("productType"), Value(std::int64_t{2}));
  EXPECT_EQ(d.get("subQuantity"), Value(std::int64_t{4}));
  // The list is kept as binary data in the store and is unpacked to an array again for the
  // dictionary.
  EXPECT_EQ(d.get("composeList"), json(R"([{"productId": "X", "count": 2}])"));
  // Not copied from the stored product: always "" or 0.
  EXPECT_EQ(d.get("shortDescription"), Value(""));
  EXPECT_EQ(d.get("longDescription"), Value(""));
  EXPECT_EQ(d.get("activateFlag"), Value(std::int64_t{0}));
  EXPECT_EQ(d.get("oweFlag"), Value(std::int64_t{0}));

  // An update with only PV leaves pv empty: the dictionary shows 0.
  importProduct(json(R"({"productId": "P1", "categoryId": "C", "PV": 8})"));
  EXPECT_EQ(ProductM::getProductMID("P1").get("PV"), Value(std::int64_t{0}));
  // The second import found P1 by its id and updated it instead of adding a row.
  EXPECT_EQ(storedCount("ProductM"), 1u);

  // A product that is not stored: every field empty.
  Value none = ProductM::getProductMID("nope");
  // An unknown id gives a dictionary of the full 21 keys and not nil, so a caller has to look at
  // productId to tell that nothing was found.
  EXPECT_EQ(none.size(), 21u);
  EXPECT_EQ(none.get("productId"), Value(""));
  EXPECT_EQ(none.get("price").doubleValue(), 0.0);
  // A missing composeList key archives nothing, which reads back as nothing.
  importProduct(json(R"({"productId": "P2", "categoryId": "C"})"));
  EXPECT_EQ(ProductM::getProductMID("P2").get("composeList"), Value(""));
}

TEST_F(Entities, ProductSearchesMatchSubstringsAndSortAsText) {
  for (const char* reply : {
           R"({"productId": "9", "categoryId": "C", "productName": "Black Tea"})",
           R"({"productId": "10", "categoryId": "C", "productName": "tea 100%"})",
           R"({"productId": "2", "categoryId": "C", "productName": "Teapot"})",
           R"({"productId": "3", "categoryId": "D", "productName": "Tea"})",
       }) {
    importProduct(json(reply));
  }
  auto ids = [](const Value& list) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < list.count(); ++i) {
      out.push_back(list.at(i).get("productId").stringValue());
    }
    return out;
  };
  // Ids sort as text: 10, 2, 9, where a numeric sort would give 2, 9, 10. Product 3 is in category
  // D and stays out.
  EXPECT_EQ(ids(ProductM::fetchDataFromDBByAttribute("C")),
            (std::vector<std::string>{"10", "2", "9"}));
  // The name search respects case: Black Tea and Teapot match, while "tea 100%" does not.
  EXPECT_EQ(ids(ProductM::fetchDataFromDBByAttribute("C", "Tea")),
            (std::vector<std::string>{"2", "9"}));
  EXPECT_EQ(ids(ProductM::fetchDataFromDBByAttribute("C", "0%")),
            (std::vector<std::string>{"10"}));
  // No name in the category holds an underscore, so nothing matches. Taken as a single-character
  // wildcard, it would match all three names.
  EXPECT_EQ(ids(ProductM::fetchDataFromDBByAttribute("C", "_")), std::vector<std::string>{});
  EXPECT_EQ(ProductM::fetchDataFromDBByAttribute("none"), Value::array());

  // This variant returns record objects with fields in place of dictionaries.
  auto records = ProductM::fetchDataFromDBByAttribute_obj("D");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->productName, Value("Tea"));
}

// ---- Packages -------------------------------------------------------------------------------

TEST_F(Entities, PackagesAreStoredWithTheirDictionaries) {
  // P1 has to be in the store for the package's components to resolve; the id "gone" is left out
  // on purpose to cover the other path.
  importProduct(json(R"({"productId": "P1", "categoryId": "C", "productName": "Cup",
                         "price": 20, "PV": 6})"));
  pf::LogCapture log;
  ProductPackageM::saveInterfaceDataToDB(json(R"([
      {"packageNo": "K1", "packageName": "Meal", "packageFee": 100, "packagePV": 30,
       "productList": [{"productId": "P1", "count": 2}, {"productId": "gone", "count": 1},
                       {"productId": "P1"}]},
      {"packageNo": "K2", "packageName": "No PV", "packageFee": 5}])"));
  EXPECT_TRUE(log.contains("产品套餐从接口获取数据并转化为ProductPackageM完成"));
  EXPECT_EQ(storedCount("ProductPackageM"), 2u);

  auto context = Wrapper::createLocalContext();
  // The reply's packageNo is stored under productId, so packages are looked up by that attribute.
  // Likewise packageFee becomes price and packageName becomes productName.
  auto stored = ProductPackageM::findFirstByAttribute("productId", "K1", context);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->price().doubleValue(), 100);
  // The reply carries no product type; the fill itself marks a package with 3.
  EXPECT_EQ(stored->productType().integerValue(), 3);
  EXPECT_EQ(stored->productName(), Value("Meal"));
  EXPECT_TRUE(stored->categoryId().isNil());

  Value k1 = ProductPackageM::fetchDataFromDBByAttribute("K1");
  // The keys are compared as a sequence, so a change in the order in which the dictionary is built
  // also fails here.
  EXPECT_EQ(k1.keys(), (std::vector<std::string>{"composeList", "product", "total_pv",
                                                 "total_price", "total_count"}));
  EXPECT_EQ(k1.get("total_count"), Value(1));
  EXPECT_EQ(k1.get("total_price").doubleValue(), 100);
  EXPECT_EQ(k1.get("total_pv").doubleValue(), 30);
  Value product = k1.get("product");
  // The product part has 25 keys, more than the 15 attributes of the stored package. An attribute
  // without a value, such as productSKUId, shows as empty text.
  EXPECT_EQ(product.size(), 25u);
  EXPECT_EQ(product.get("productId"), Value("K1"));
  EXPECT_EQ(product.get("productType").integerValue(), 3);
  EXPECT_EQ(product.get("productSKUId"), Value(""));

  Value components = k1.get("composeList");
  // Components are neither merged nor dropped: P1 is listed twice and the unknown product keeps
  // its place.
  ASSERT_EQ(components.count(), 3u);
  Value first = components.at(0);
  EXPECT_EQ(first.keys(),
            (std::vector<std::string>{"product", "total_count", "total_price", "total_pv"}));
  EXPECT_EQ(first.get("product").get("productName"), Value("Cup"));
  EXPECT_EQ(first.get("total_count"), Value(std::int64_t{2}));
  // Despite its name, the component's total_price is the price of one unit: 20 with a count of 2,
  // not 40. The same goes for total_pv, which stays 6.
  EXPECT_EQ(first.get("total_price").doubleValue(), 20);
  EXPECT_EQ(first.get("total_pv").doubleValue(), 6);
  // A component whose product is not stored: empty product fields and the count.
  Value missing = components.at(1);
  // The price and PV keys are absent, not zero, so code that adds up components has to allow for
  // their absence.
  EXPECT_EQ(missing.keys(), (std::vector<std::string>{"product", "total_count"}));
  EXPECT_EQ(missing.get("product").get("productId"), Value(""));
  EXPECT_EQ(missing.get("product").size(), 21u);
  // A component without a count ends after its product.
  EXPECT_EQ(components.at(2).keys(), std::vector<std::string>{"product"});

  // Without a PV the dictionary stops after the product.
  Value k2 = ProductPackageM::fetchDataFromDBByAttribute("K2");
  EXPECT_EQ(k2.keys(), (std::vector<std::string>{"composeList", "product"}));
  // A reply without a productList still gives an empty array, which a page can loop over without a
  // nil check.
  EXPECT_EQ(k2.get("composeList"), Value::array());

  // An unknown package number gives nil, unlike the search below, which answers with an empty
  // array.
  EXPECT_TRUE(ProductPackageM::fetchDataFromDBByAttribute("K3").isNil());
  EXPECT_EQ(ProductPackageM::fetchAllDataFromDB().count(), 2u);
  Value found = ProductPackageM::fetchDataFromDBBySearchKey("No");
  ASSERT_EQ(found.count(), 1u);
  EXPECT_EQ(found.at(0).get("product").get("productId"), Value("K2"));
  // The package search respects case as well: "meal" does not find Meal.
  EXPECT_EQ(ProductPackageM::fetchDataFromDBBySearchKey("meal"), Value::array());

  // K9 has no name, PV or component list and is stored all the same, while K1 and K2 are gone.
  ProductPackageM::replaceAllDataInDB(json(R"([{"packageNo": "K9", "packageFee": 1}])"));
  Value all = ProductPackageM::fetchAllDataFromDB();
  ASSERT_EQ(all.count(), 1u);
  EXPECT_EQ(all.at(0).get("product").get("productId"), Value("K9"));
  ProductPackageM::deleteAllDataFromDB();
  EXPECT_EQ(storedCount("ProductPackageM"), 0u);
}

TEST_F(Entities, PackageRecordsFromStoredProducts) {
  // The product type arrives as text, so the record checks below also cover a value that the store
  // has converted.
  importProduct(json(R"({"productId": "P1", "productName": "Cup", "price": 2.5, "PV": 3,
                         "productType": "4", "subQuantity": 1, "productSKUId": "S"})"));
  auto product = ProductM::findFirstByAttribute("productId", "P1");
  ASSERT_TRUE(product);
  H_ProductPackage fromProduct;
  fromProduct.initWithProductM(*product);
  EXPECT_EQ(fromProduct.productName, Value("Cup"));
  // Compared with the entity's own getters and not with literals: the record has to take over the
  // value just as the entity holds it.
  EXPECT_EQ(fromProduct.PV, product->pv());
  EXPECT_EQ(fromProduct.productType, product->productType());
  EXPECT_TRUE(fromProduct.productSKUId.isNil());  // not copied
  EXPECT_TRUE(fromProduct.composeList.isNil());

  // The package is never saved. The record is filled from the pending object, so this part covers
  // the copying alone.
  auto package = ProductPackageM::createEntity();
  package->initWithAttributes(json(R"({"packageNo": "K", "productList": [{"productId": "P1"}]})"));
  H_ProductPackage fromPackage;
  fromPackage.initWithProductPackageM(*package);
  EXPECT_EQ(fromPackage.productType.kind(), Value::Kind::Int64);
  EXPECT_EQ(fromPackage.productType.integerValue(), 3);
  // The entity holds this list as binary data; the record gets it unpacked.
  EXPECT_EQ(fromPackage.composeList, json(R"([{"productId": "P1"}])"));
  // The reply has no packageFee, so the price is empty and the dictionary shows empty text, not 0.
  EXPECT_EQ(Wrapper::toDictionary(fromPackage).get("price"), Value(""));
}

// ---- Member and station ---------------------------------------------------------------------

TEST_F(Entities, MemberFillAndReplacement) {
  // Covers the odd inputs together: the text "NULL", a real null, a number for a text attribute
  // and a key that the entity does not have.
  const char* reply = R"({"memberno": "M1", "name": "Wang", "birthday": 631152000000,
      "gender": 2, "nickName": "NULL", "age": 40, "email": null, "mobilePhone": 13800000000,
      "unknown": "x"})";
  auto first = MemberM::replaceLoginUserInfo(json(reply));
  ASSERT_TRUE(first);
  EXPECT_EQ(storedCount("MemberM"), 1u);

  auto member = MemberM::fetchLoginUserInfo();
  ASSERT_TRUE(member);
  Value d = Wrapper::toDictionary(*member);
  EXPECT_EQ(d.size(), 30u);
  // The fill does not take these two from the reply: the birthday given is dropped and gender 2 is
  // stored as 1. The second reply below, which has neither key, ends with the same values.
  EXPECT_EQ(d.get("birthday"), Value(""));
  EXPECT_EQ(d.get("gender").integerValue(), 1);
  // The text "NULL" counts as no value and is not shown to the user as a name.
  EXPECT_EQ(d.get("nickName"), Value(""));
  EXPECT_EQ(d.get("email"), Value(""));
  EXPECT_EQ(d.get("memberno"), Value("M1"));
  EXPECT_EQ(d.get("mobilePhone"), Value("13800000000"));  // text attribute
  EXPECT_EQ(d.get("age").integerValue(), 40);

  // A second sign-in replaces the member; the reply without birthday and
  // gender is stored the same way.
  MemberM::replaceLoginUserInfo(json(R"({"memberno": "M2", "nickName": null})"));
  EXPECT_EQ(storedCount("MemberM"), 1u);
  auto context = Wrapper::createLocalContext();
  auto stored = MemberM::findFirstInContext(context);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->memberno(), Value("M2"));
  // Read through the accessors, the two kinds of empty differ: birthday is set to empty text,
  // while the null nickName stays nil. The dictionary above shows both as empty text.
  EXPECT_EQ(stored->birthday(), Value(""));
  EXPECT_EQ(stored->gender().integerValue(), 1);
  EXPECT_TRUE(stored->nickName().isNil());

  // The same through the separate steps of the sign-in.
  MemberM::deleteAllDataFromDB();
  EXPECT_EQ(storedCount("MemberM"), 0u);
  // With no member stored the result is a null pointer, which a caller has to check before use.
  EXPECT_FALSE(MemberM::fetchLoginUserInfo());
  MemberM::createEntity()->initWithAttributes(json(R"({"memberno": "M3"})"));
  saveThreadContext();
  // M3 has to go before M4 is created, since the fetch takes the first member it finds and relies
  // on there being only one.
  MemberM::deleteAllDataFromDB();
  MemberM::createEntity()->initWithAttributes(json(R"({"memberno": "M4"})"));
  saveThreadContext();
  EXPECT_EQ(storedCount("MemberM"), 1u);
  EXPECT_EQ(MemberM::fetchLoginUserInfo()->memberno(), Value("M4"));
}

TEST_F(Entities, StationIsCopiedKeyForKeyAndReadInALocalContext) {
  // Before any sign-in there is no station, and the fetch returns a null pointer.
  EXPECT_FALSE(WorkStationM::fetchLoginStationInfo());
  WorkStationM::replaceLoginStationInfo(json(R"({"stockistNo": "S1", "stockistName": "East",
      "ownerMobilephone": 139, "stockistType": null, "other": 1})"));
  // Replaces S1 outright, so a value that only the first reply carried would not survive.
  WorkStationM::replaceLoginStationInfo(json(R"({"stockistNo": "S2", "stockistName": "West",
      "ownerMobilephone": 139, "stockistType": null})"));
  EXPECT_EQ(storedCount("WorkStationM"), 1u);
  // The context it was read in is gone; the values are still there.
  auto station = WorkStationM::fetchLoginStationInfo();
  ASSERT_TRUE(station);
  Value d = Wrapper::toDictionary(*station);
  EXPECT_EQ(d.size(), 16u);
  EXPECT_EQ(d.get("stockistNo"), Value("S2"));
  EXPECT_EQ(d.get("ownerMobilephone"), Value("139"));
  // A key sent as null and a key never sent, as with ownerName, look the same in the dictionary.
  EXPECT_EQ(d.get("stockistType"), Value(""));
  EXPECT_EQ(d.get("ownerName"), Value(""));

  WorkStationM::deleteAllDataFromDB();
  EXPECT_EQ(storedCount("WorkStationM"), 0u);
}

// ---- Order group ----------------------------------------------------------------------------

TEST_F(Entities, OrderFillNestsItsPartsAndRoundTrips) {
  auto order = OrderM::createEntity();
  ASSERT_TRUE(order);
  // The reply names no payer, address or wallets; the fill creates these parts itself. That is why
  // the setters below may go through payer() and address() straight away, but only after this
  // call.
  order->initWithAttributes(json(R"({"orderNo": "O1", "orderStatus": 2, "deliveryFee": 8.5,
      "refundTransationId": "R1", "isRefundable": true, "createDate": 1700000000000,
      "orderType": 5, "trackingNo": null})"));
  order->payer()->setMemberNO("M1");
  order->address()->setCity("Hangzhou");
  // One save of the thread's context stores the order together with its parts.
  saveThreadContext();
  // Three wallets for ecoin, discount and point, and three persons for payer, consumer and
  // creator. No dispatch is created.
  EXPECT_EQ(storedCount("EwalletM"), 3u);
  EXPECT_EQ(storedCount("PersonM"), 3u);
  EXPECT_EQ(storedCount("AddressM"), 1u);

  auto context = Wrapper::createLocalContext();
  auto stored = OrderM::findFirstInContext(context);
  ASSERT_TRUE(stored);
  Value d = Wrapper::toDictionary(*stored);
  // 18 attributes and 8 relationships, each under its own key.
  EXPECT_EQ(d.size(), 26u);
  EXPECT_EQ(d.get("orderNo"), Value("O1"));
  EXPECT_EQ(d.get("refundTransationId"), Value("R1"));
  EXPECT_EQ(d.get("deliveryFee").doubleValue(), 8.5);
  EXPECT_EQ(d.get("isRefundable").integerValue(), 1);
  EXPECT_EQ(d.get("orderType"), Value(""));  // not set by the fill
  EXPECT_EQ(d.get("trackingNo"), Value(""));
  EXPECT_EQ(d.get("dispatch"), Value(""));   // an empty relationship
  // A filled relationship is expanded to a dictionary of its own, with all fields of the part: 13
  // for the address and 8 for a wallet, set or not.
  EXPECT_EQ(d.get("payer").get("memberNO"), Value("M1"));
  EXPECT_EQ(d.get("address").get("city"), Value("Hangzhou"));
  EXPECT_EQ(d.get("address").size(), 13u);
  EXPECT_EQ(d.get("ecoinWallet").size(), 8u);
  // The wallets must still be separate objects after the round trip, or a change to one balance
  // would show in the other.
  EXPECT_TRUE(stored->ecoinWallet() != stored->discountWallet());
}

TEST_F(Entities, OrderGroupFillsAndPageDictionaries) {
  auto wallet = EwalletM::createEntity();
  wallet->initWithAttributes(json(R"({"eWalletId": "W1", "eWalletType": "2", "eWalletStatus": 1,
      "amount": 80, "availableAmount": 50, "minTransferAmount": 1.25, "chargeFee": 0.5})"));
  Value w = wallet->dictionaryWithValuesForKeysForHtmlObj();
  EXPECT_EQ(w.size(), 9u);
  // The payment amount starts from the available 50 and not from the full balance of 80.
  EXPECT_EQ(w.get("paymentAmount"), Value(50.0f));
  EXPECT_EQ(w.get("amount"), Value(80.0f));
  // The type was sent as the text "2"; the page gets a number.
  EXPECT_EQ(w.get("eWalletType"), Value(std::uint64_t{2}));
  EXPECT_EQ(w.get("minTransferAmount"), Value(1.25f));
  EXPECT_EQ(w.get("minWithDrawAmount"), Value(0.0f));
  EXPECT_EQ(w.get("transferPerson"), Value(""));

  pf::LogCapture log;
  // Returns the wallet as the text of a single JSON object, not an array. The test has made no
  // save of its own yet, and W1 is found all the same.
  std::string text = EwalletM::fetchAllDataFromDB();
  Value parsed = json(text);
  EXPECT_EQ(parsed.get("eWalletId"), Value("W1"));
  EXPECT_EQ(parsed.get("paymentAmount").doubleValue(), 50);
  // The text has to stay on one line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_TRUE(log.containsFragment("paymentAmount"));

  auto deal = EwalletDealM::createEntity();
  deal->initWithAttributes(json(R"({"dealId": "D1", "dealType": 3, "orderNo": "O1",
      "dealAmount": 12.3, "dealDate": 1700000000123})"));
  Value dd = deal->dictionaryWithValuesForKeysForHtmlObj();
  EXPECT_EQ(dd.get("dealAmount"), Value(12.3f));
  // The date goes out as a double, which holds 1700000000123 exactly; a float, as used for the
  // amount above, would lose the last digits.
  EXPECT_EQ(dd.get("dealDate"), Value(1700000000123.0));
  EXPECT_EQ(dd.get("dealType"), Value(std::uint64_t{3}));
  EXPECT_EQ(dd.get("orderNo"), Value("O1"));

  auto person = PersonM::createEntity();
  person->setMemberNO("M9");
  person->setMemberName("Li");
  // The page key is memberNo, while the attribute is memberNO.
  EXPECT_EQ(person->dictionaryWithValuesForKeysForHtmlObj(),
            json(R"({"memberNo": "M9", "memberName": "Li"})"));

  auto address = AddressM::createEntity();
  address->setCity("C");
  address->setCityDesc("City");
  address->setIsDefault(1);
  Value a = address->dictionaryWithValuesForKeysForHtmlObj();
  // Ten keys for thirteen attributes: cityDesc is among those left out, and the page gets the
  // plain city value.
  EXPECT_EQ(a.size(), 10u);
  EXPECT_FALSE(a.has("cityDesc"));
  EXPECT_EQ(a.get("city"), Value("C"));
  EXPECT_EQ(a.get("isDefault"), Value(true));

  auto dispatch = DispatchM::createEntity();
  // The fill reads the id under the key dispathchId. The second reply uses dispatchId, which is
  // not read, and so empties the X1 set before.
  dispatch->initWithAttributes(json(R"({"dispathchId": "X1"})"));
  EXPECT_EQ(dispatch->dispatchId(), Value("X1"));
  dispatch->initWithAttributes(json(R"({"dispatchId": "X2"})"));
  EXPECT_TRUE(dispatch->dispatchId().isNil());

  auto sales = DispatchSalesM::createEntity();
  // With both spellings present the sales fill takes PV, 7, and not pv, 1. The numeric period is
  // stored as text.
  sales->initWithAttributes(json(R"({"orderNo": "O", "period": 202401, "PV": 7, "pv": 1})"));
  EXPECT_EQ(sales->period(), Value("202401"));
  EXPECT_EQ(sales->pv().doubleValue(), 7);
  // Writes the pending sales record, which the count below reads from the store.
  saveThreadContext();
  EXPECT_EQ(storedCount("DispatchSalesM"), 1u);
}

// With no wallet the result is an empty string, so a caller has to check for that before parsing
// it as JSON.
TEST_F(Entities, WalletPageWithNoWalletIsEmpty) { EXPECT_EQ(EwalletM::fetchAllDataFromDB(), ""); }

}  // namespace
