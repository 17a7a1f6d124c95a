// The server records: their field tables, the dictionary fills and the
// dictionary form.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/model/BaseModel.h"
#include "app/model/H_Inventory.h"
#include "app/model/H_Product.h"
#include "app/model/H_ProductPackage.h"
#include "app/model/LoginInfo.h"
#include "app/model/Member.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/PCategory.h"
#include "app/model/Person.h"
#include "app/model/Product.h"
#include "app/model/ProductCategory.h"
#include "app/model/ProductPackage.h"
#include "app/model/RegisterModels.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/runtime/Runtime.h"

using namespace app;

namespace {

using pf::Value;

// The check is an EXPECT because the fatal ASSERT macros need a function that returns void. On
// unparsable text the test is marked failed and goes on with whatever the reader returned.
Value recordsJson(const std::string& text) {
  pf::ErrorPtr error;
  Value v = pf::JSONSerialization::read(text, &error);
  EXPECT_FALSE(error) << text;
  return v;
}

// ---- Field tables ---------------------------------------------------------------------------

// Short kind names of the table below: T text, N number, A array, D dict,
// Dt date, O object, @X a record of class X, and the native type codes.
std::string typeCode(const std::string& kind) {
  // Case matters here: "D" is a dictionary object, while "d" falls through to the last line and
  // stands for itself, as do q, i, f, B and Q. "Dt" is matched whole, so it is not mistaken for
  // "D".
  if (kind == "T") return "@\"NSString\"";
  if (kind == "N") return "@\"NSNumber\"";
  if (kind == "A") return "@\"NSArray\"";
  if (kind == "D") return "@\"NSDictionary\"";
  if (kind == "Dt") return "@\"NSDate\"";
  if (kind == "O") return "@";
  // The class name is put in quotes behind the at sign, so "@Person" becomes an at sign followed
  // by "Person" in double quotes. A plain "O" has no class name and was already answered above
  // with the bare sign.
  if (kind[0] == '@') return "@\"" + kind.substr(1) + "\"";
  return kind;
}

// One row describes a class by its own fields, in declaration order. Inherited fields are left out
// and found through the superclass name, so a superclass that has fields needs a row of its own.
struct ClassTable {
  const char* name;
  const char* superclass;  // "" for a root class
  const char* fields;      // "name kind, ..." (kind T when left out)
};

// Long field lists are split over adjacent string literals, which the compiler joins. The comma at
// the end of a piece must stay: without it "price f" and "currency" would join into one item, and
// parseFields would drop the third word unnoticed. The order of rows does not matter, but the
// order of fields inside a row does.
const ClassTable kRecordTables[] = {
    {"BaseModel", "", ""},
    {"LoginInfo", "BaseModel", "token, userId, userType"},
    {"PCategory", "BaseModel", "categoryId, categoryName"},
    {"ProductCategory", "BaseModel",
     "category D, categoryId, categoryName, productList A, productListForCheck A"},
    {"Product", "BaseModel",
     "productId, productSKUId, productNo, productName, specification, categoryId, price f, "
     "currency, picURL, thumbnailURL, PV q, quantity q, subQuantity q"},
    {"ProductPackage", "Product", "composeList A"},
    {"H_Product", "BaseModel",
     "productId, productSKUId, productNo, productName, specification, shortDescription, "
     "longDescription, activateFlag q, virtualFlag q, productType q, oweFlag q, oweFinishDate q, "
     "oweDescription, categoryId, price d, currency, picURL, thumbnailURL, PV q, subQuantity q, "
     "composeList A"},
    {"H_ProductPackage", "BaseModel",
     "productId, productSKUId, productName, productNo, productType N, categoryId, currency, "
     "picURL, price N, PV N, specification, subQuantity N, thumbnailURL, composeList A, "
     "oweDescription, oweFinishDate N, oweFlag N, activateFlag N, longDescription, "
     "shDescription, virtualFlag N, totalpv q, totalprice f, totalcount q, select_count q"},
    {"H_ProductSet", "BaseModel",
     "product O, composeList A, total_pv q, total_price f, total_count q, select_count q"},
    {"Inventory", "BaseModel",
     "productPackage @ProductPackage, availableCount q, reservedQuantity q, onthewayCount q"},
    {"H_Inventory", "",
     "product D, availableCount q, reservedCount q, onthewayCount q, inventoryId q"},
    {"ShoppingCart", "BaseModel",
     "cartId, orderType i, deliveryType i, consumer @Person, creator @Person, address @Address, "
     "productArray A, dispatch @Dispatch"},
    {"Order", "ShoppingCart",
     "orderSaleId, orderStatus i, deliverStatus i, paymentStatus i, accountingStatus i, "
     "paymentType i, isRefundable B, isPayByEwallet B, deliverFee d, trackingNo, "
     "ecoinWallet @Ewallet, discountWallet @Ewallet, pointsWallet @Ewallet, offlineAmount d, "
     "onlineAmount d, payer @Person, RefundTransactionId, createDate q"},
    {"OrderByServer", "BaseModel",
     "orderSaleId, orderType q, showOrderStatus, salePerson, salePersonName, createTime, "
     "paymentType, address, freightFee f, totalFee f, totalPV f, actualPayFee f, "
     "totalQuantity f, paymentStatus q, deliveryMode q, orderStatus q, shipmentMethod q, "
     "createDate, createrId, createrName"},
    {"RefundTransaction", "BaseModel",
     "refundTransactionId, oringalOrder @Order, refundOrder @Order, refundAmount d, refundPV d, "
     "exchangeAmount d, exchangePV d"},
    {"Dispatch", "BaseModel", "dispatchId, dispatchArray A"},
    {"DispatchSales", "BaseModel", "dispatchOrderNo, period q, pv"},
    {"Person", "BaseModel", "memberNo, memberName"},
    {"H_Person", "BaseModel", "memberNo, memberName"},
    {"Member", "BaseModel",
     "memberNo, memberName, statues, workStationNo, nickName, age q, gender Q, upline @Person, "
     "server @Person, serverArea Q, ID, bankName, branchBank, bankAccount, address @Address, "
     "email, joinDate Dt"},
    {"H_Member", "BaseModel",
     "memberNo, memberName, statues i, workStationNo, nickName, age q, gender Q, "
     "upline @H_Person, server @H_Person, serverArea Q, ID, bankName, branchBank, bankAccount, "
     "address @H_Address, email, joinDate N"},
    {"Address", "BaseModel",
     "addressId, contractPerson, province, city, district, address, postCode, mobilephone, "
     "telephone, isDefault B"},
    {"H_Address", "BaseModel",
     "addressId, contractPerson, province, city, district, address, postCode, mobilephone, "
     "telephone, isDefault B"},
    {"WorkStation", "BaseModel",
     "stockistNo, stockistName, stockistType, stockistAddress, stockistPostCode, "
     "stockistProvince, stockistCity, stockistDistrict, stockistProvinceDesc, stockistCityDesc, "
     "stockistDistrictDesc, stockistOpenBankName, ownerId, ownerName, ownerMobilephone, "
     "ownerTelephone"},
    {"H_WorkStation", "BaseModel",
     "workStationNo, workStationName, workStationType Q, address @H_Address, owner @H_Person"},
    {"WareHouse", "BaseModel", "warehouseId, userType"},
    {"Ewallet", "BaseModel",
     "eWalletId, eWalletType Q, eWalletStatus Q, amount f, paymentAmount f, "
     "minTransferAmount f, minWithDrawAmount f, transferPerson @Person, chargeFee f"},
    {"H_Ewallet", "BaseModel",
     "eWalletId, eWalletType Q, eWalletStatus Q, amount f, paymentAmount f, "
     "minTransferAmount f, minWithDrawAmount f, transferPerson @H_Person, chargeFee f"},
    {"EwalletDeal", "BaseModel", "dealId, dealType Q, orderNo, dealAmount d, dealDate q"},
    {"H_EwalletDeal", "BaseModel", "dealId, dealType Q, orderNo, dealAmount f, dealDate d"},
    {"Bulletin", "BaseModel", "bulletinId, bulletinTitle, bulletinContent, picURL, createDate q"},
};

// Splits at commas, then takes at most two words per item. For example "price f, currency" gives
// (price, f) and (currency, T). An empty list gives an empty vector, which is what the BaseModel
// row relies on.
std::vector<std::pair<std::string, std::string>> parseFields(const std::string& list) {
  std::vector<std::pair<std::string, std::string>> out;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ',')) {
    std::stringstream words(item);
    std::string name, kind = "T";
    // When an item has just a name, the second extraction fails before it touches the string, so
    // kind keeps its preset "T". Leading blanks after the comma are skipped by the extraction.
    words >> name >> kind;
    // A list that ends in a comma and a blank yields a last item without a word, which is dropped
    // here.
    if (!name.empty()) out.emplace_back(name, kind);
  }
  return out;
}

class Records : public ::testing::Test {
 protected:
  // Classes are looked up and created by name in these tests, so registration has to come first.
  // It runs before each test and is therefore repeated when several tests share a process.
  void SetUp() override { registerModels(); }
};

// Compares the runtime's class information with the rows above. Adding, removing, reordering or
// retyping a field of a listed class therefore needs the same change in its row.
TEST_F(Records, EveryClassHasExactlyItsFieldsInOrderWithTheirTypeCodes) {
  for (const ClassTable& table : kRecordTables) {
    SCOPED_TRACE(table.name);
    const pf::rt::ClassInfo* info = pf::rt::classNamed(table.name);
    ASSERT_NE(info, nullptr);
    // A root class has a null superclass pointer, which is mapped to "" to match the table.
    EXPECT_EQ(info->superclass ? info->superclass->name : "", table.superclass);
    auto expected = parseFields(table.fields);
    // The count must be fatal, since the loop below indexes both lists with one counter and would
    // run past the end of the shorter one.
    ASSERT_EQ(info->fields.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(info->fields[i].name, expected[i].first);
      EXPECT_EQ(info->fields[i].typeCode, typeCode(expected[i].second)) << expected[i].first;
    }
  }
}

// Collects the expected fields of a class by following its superclass pointers and looking up the
// row for each step, then compares them with what a newly created object writes. Equal sizes
// together with a lookup of each name leave no room for extra keys.
TEST_F(Records, AnEmptyRecordWritesEveryFieldOfItsClassAndAncestors) {
  for (const ClassTable& table : kRecordTables) {
    SCOPED_TRACE(table.name);
    auto object = pf::rt::createInstance(table.name);
    ASSERT_TRUE(object);
    std::vector<std::pair<std::string, std::string>> fields;
    for (const pf::rt::ClassInfo* c = pf::rt::classNamed(table.name); c; c = c->superclass) {
      for (const ClassTable& t : kRecordTables) {
        if (c->name != t.name) continue;
        auto own = parseFields(t.fields);
        // Going from the class upwards and inserting at the front puts ancestors first.
        // ProductPackage starts with composeList, then the 13 fields of Product are placed before
        // it, making 14.
        fields.insert(fields.begin(), own.begin(), own.end());
      }
    }
    Value dictionary = Wrapper::toDictionary(*object);
    Value types = Wrapper::propertiesWithEncodedTypes(*object->classInfo());
    ASSERT_EQ(dictionary.size(), fields.size());
    ASSERT_EQ(types.size(), fields.size());
    for (const auto& [name, kind] : fields) {
      EXPECT_EQ(types.get(name), Value(typeCode(kind))) << name;
      Value value = dictionary.get(name);
      // Native kinds have a one-character code and are written as numbers even when untouched. "O"
      // also expands to a single character, the bare at sign, but holds an object, so it is kept
      // out by name and expected to be "".
      if (typeCode(kind).size() == 1 && kind != "O") {
        EXPECT_TRUE(value.isNumber()) << name;  // native numbers and flags
        EXPECT_EQ(value.doubleValue(), 0) << name;
      } else {
        EXPECT_EQ(value, Value("")) << name;  // nothing is written as ""
      }
    }
  }
}

// ProductPackage derives from Product, yet none of Product's fields may appear in its list. The
// order of the names is checked as well, because vectors are compared element by element.
TEST_F(Records, OwnFieldNamesLeaveInheritedFieldsOut) {
  ProductPackage package;
  EXPECT_EQ(package.properties_aps(), std::vector<std::string>{"composeList"});
  LoginInfo login;
  // The extra parentheses are needed because the preprocessor does not treat braces as grouping
  // and would split the macro arguments at the commas in the list.
  EXPECT_EQ(login.properties_aps(), (std::vector<std::string>{"token", "userId", "userType"}));
}

// ---- Base fill ------------------------------------------------------------------------------

struct FillCase {
  const char* what;
  // The class is created by this name and then cast to BaseModel, so a root record such as
  // H_Inventory cannot be used in a case.
  const char* cls;
  const char* input;     // JSON
  const char* expected;  // JSON: the keys to check in toDictionary
};

// Expected numbers are compared by value; a text must stay a text and a
// number a number.
void expectMatches(const Value& dictionary, const Value& expected) {
  // Walks the expected keys alone, so a case may name just the fields it is about; further keys in
  // the dictionary go unchecked.
  for (const auto& key : expected.keys()) {
    Value want = expected.get(key);
    Value got = dictionary.get(key);
    SCOPED_TRACE(key + ": " + got.description());
    // A key that is absent reads as nil. The fatal check leaves this helper and skips the
    // remaining keys, but the calling test carries on.
    ASSERT_FALSE(got.isNil());
    // Flags are kept apart from numbers, so an expected true takes the exact comparison below and
    // an expected number refuses a flag. The numeric comparison allows only a few units in the
    // last place of a double. Single precision fields therefore need test values that a float
    // holds exactly, such as 9.5 or 0.25; 9.9 would fail.
    if (want.isNumber() && !want.isBool()) {
      ASSERT_TRUE(got.isNumber() && !got.isBool());
      EXPECT_DOUBLE_EQ(got.doubleValue(), want.doubleValue());
    } else {
      EXPECT_TRUE(got == want);
    }
  }
}

TEST_F(Records, BaseFillFollowsTheFieldKinds) {
  // The target field's kind decides the result. Text "x" in an integer field gives 0 and 3.7 is
  // cut to 3, while an object field keeps a number or a dictionary as given, even where a record
  // class is declared. A null for an object field comes out as "". That is the work of the fill,
  // since toDictionary writes a null that is really stored as null.
  const FillCase cases[] = {
      {"null token is the empty text, the rest stays empty", "LoginInfo", R"({"token": null})",
       R"({"token": "", "userId": "", "userType": ""})"},
      {"a number for a text field stays a number", "LoginInfo", R"({"userId": 12})",
       R"({"userId": 12, "token": ""})"},
      {"unknown keys are ignored", "LoginInfo", R"({"token": "t", "other": 1})",
       R"({"token": "t"})"},
      {"null in native number fields reads as 0", "Product",
       R"({"price": null, "PV": null, "productId": "P1"})",
       R"({"price": 0, "PV": 0, "productId": "P1"})"},
      {"text in native number fields is read as a number", "Product",
       R"({"price": "9.5", "PV": "12", "quantity": "x", "subQuantity": ""})",
       R"({"price": 9.5, "PV": 12, "quantity": 0, "subQuantity": 0})"},
      {"a container in a native number field gives 0", "Product",
       R"({"PV": [1, 2], "quantity": {"a": 1}})", R"({"PV": 0, "quantity": 0})"},
      {"a fraction in an integer field is cut", "Product", R"({"PV": 3.7})", R"({"PV": 3})"},
      {"a derived record takes only its own fields", "ProductPackage",
       R"({"productId": "P1", "price": 3, "PV": 4, "composeList": [{"productId": "C"}]})",
       R"({"productId": "", "price": 0, "PV": 0, "composeList": [{"productId": "C"}]})"},
      {"a nested object for a record field stays a dictionary", "Member",
       R"({"upline": {"memberNo": "U1"}, "gender": 2, "statues": 5})",
       R"({"upline": {"memberNo": "U1"}, "gender": 2, "statues": 5})"},
      {"flags read text and numbers", "Address", R"({"isDefault": "true"})",
       R"({"isDefault": true})"},
      {"null in a flag is false", "Address", R"({"isDefault": null})", R"({"isDefault": false})"},
      {"a number for a number-object field is kept", "H_ProductPackage",
       R"({"price": 12.5, "PV": null, "select_count": "2"})",
       R"({"price": 12.5, "PV": "", "select_count": 2})"},
      {"single and double precision fields of the deal page shape", "H_EwalletDeal",
       R"({"dealAmount": 1.5, "dealDate": 1700000000123, "dealType": 2})",
       R"({"dealAmount": 1.5, "dealDate": 1700000000123, "dealType": 2})"},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cast gives null both when the name is unknown and when the class is not a BaseModel, and
    // the check after it stops the test in either case.
    auto record = std::dynamic_pointer_cast<BaseModel>(pf::rt::createInstance(c.cls));
    ASSERT_TRUE(record);
    record->initWithAttributes(recordsJson(c.input));
    expectMatches(Wrapper::toDictionary(*record), recordsJson(c.expected));
  }
}

// Every record class through the base fill: each own field given a value of
// its kind (native numbers as text, which they read as numbers), the
// inherited fields given too and left alone.
TEST_F(Records, EveryRecordClassFillsItsOwnFieldsOnly) {
  // Two dictionaries are built side by side for each class: the input for the fill, and what
  // toDictionary should give back afterwards.
  for (const ClassTable& table : kRecordTables) {
    std::string name = table.name;
    // The category records have their own fill; H_Inventory has none.
    if (name == "BaseModel" || name == "PCategory" || name == "ProductCategory" ||
        name == "H_Inventory") {
      continue;
    }
    SCOPED_TRACE(name);
    auto record = std::dynamic_pointer_cast<BaseModel>(pf::rt::createInstance(name));
    ASSERT_TRUE(record);
    Value input = Value::dictionary();
    Value expected = Value::dictionary();
    for (const auto& [field, kind] : parseFields(table.fields)) {
      if (kind == "T") {
        input.set(field, "v-" + field);
        expected.set(field, "v-" + field);
      } else if (kind == "B") {
        // Flags are handled before the general native branch because their code also has one
        // character. "YES" must come back as true, since expectMatches does not accept a flag
        // where a number is expected.
        input.set(field, "YES");
        expected.set(field, true);
      } else if (typeCode(kind).size() == 1 && kind != "O") {
        // Covers the kinds q, i, f, d and Q with the same text. 7 is exact in each of them, so one
        // expected number serves all.
        input.set(field, "7");
        expected.set(field, 7);
      } else {
        // Arrays get a one-element array. Dictionaries, dates, plain objects and record fields all
        // get the same small dictionary, as the fill keeps an object value without checking it
        // against the declared class.
        Value kept = kind == "A" ? Value::array({Value(1)}) : Value::dictionary({{"k", Value(1)}});
        if (kind == "N") kept = Value(5);
        input.set(field, kept);
        expected.set(field, kept);
      }
    }
    // Inherited fields are in the dictionary too, and stay empty.
    const pf::rt::ClassInfo* super = pf::rt::classNamed(name)->superclass;
    // Has an effect for ProductPackage and Order, whose superclasses Product and ShoppingCart have
    // fields; for the others the chain ends at BaseModel, which has none. The inherited names are
    // offered in the input, yet must read as if never given.
    for (; super; super = super->superclass) {
      for (const auto& field : super->fields) {
        input.set(field.name, "inherited");
        expected.set(field.name, field.isNative() ? Value(0) : Value(""));
      }
    }
    record->initWithAttributes(input);
    expectMatches(Wrapper::toDictionary(*record), expected);
  }
}

TEST_F(Records, BaseFillKeepsTheKindOfWhatItIsGiven) {
  LoginInfo login;
  login.initWithAttributes(recordsJson(R"({"userId": 12, "userType": "2"})"));
  // Both fields are declared as text. The number is nevertheless held as an integer and the text
  // is not turned into a number, so readers of these fields have to cope with either kind.
  EXPECT_TRUE(login.userId.isInteger());
  EXPECT_TRUE(login.userType.isString());

  // Fields that the dictionary lacks keep what they held.
  login.token = Value("kept");
  login.initWithAttributes(recordsJson(R"({"userType": "3"})"));
  EXPECT_EQ(login.token, Value("kept"));

  // Anything but a dictionary fills nothing.
  login.initWithAttributes(Value("not a dictionary"));
  // The "3" comes from the fill before, which shows that a value of the wrong kind does not clear
  // the record either.
  EXPECT_EQ(login.userType, Value("3"));

  Product product;
  // price is a single precision field, so the parsed double 9.9 is rounded on the way in. The
  // comparison has to use 9.9f, because the stored value is not equal to the double 9.9.
  product.initWithAttributes(recordsJson(R"({"price": 9.9})"));
  EXPECT_EQ(product.price, 9.9f);
}

// ---- Category fill --------------------------------------------------------------------------

TEST_F(Records, CategoryFillSkipsMissingNullAndTheTextNULL) {
  // Unlike the base fill, this one passes over a value entirely when it is null or the text
  // "NULL". In the last case the setter for productList is thus not reached, and
  // productListForCheck stays unset and is written as "" instead of as an empty array.
  const FillCase cases[] = {
      {"NULL and null leave both empty", "PCategory",
       R"({"categoryId": "NULL", "categoryName": null})",
       R"({"categoryId": "", "categoryName": ""})"},
      {"values are set unchanged", "PCategory", R"({"categoryId": 7, "categoryName": "Tea"})",
       R"({"categoryId": 7, "categoryName": "Tea"})"},
      {"the same rules on ProductCategory", "ProductCategory",
       R"({"categoryId": "NULL", "categoryName": null, "category": "NULL", "productList": null})",
       R"({"categoryId": "", "categoryName": "", "category": "", "productList": "",
           "productListForCheck": ""})"},
  };
  for (const FillCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto record = std::dynamic_pointer_cast<BaseModel>(pf::rt::createInstance(c.cls));
    ASSERT_TRUE(record);
    record->initWithAttributes(recordsJson(c.input));
    expectMatches(Wrapper::toDictionary(*record), recordsJson(c.expected));
  }

  // The skipped values leave what was there.
  PCategory category;
  // On a new record, skipping a value and resetting it would look the same, so the id is set
  // before the fill.
  category.categoryId = Value("C1");
  category.initWithAttributes(recordsJson(R"({"categoryId": "NULL"})"));
  EXPECT_EQ(category.categoryId, Value("C1"));
}

// Filling category and productList does not store them. Their setters take them apart: the first
// sets the id and name, the second builds H_Product records in productListForCheck. The source
// fields themselves stay nil.
TEST_F(Records, ProductCategorySettersBuildTheCheckList) {
  ProductCategory category;
  category.initWithAttributes(recordsJson(R"({
      "category": {"categoryId": "C9", "categoryName": "Drinks"},
      "productList": [{"productId": "P1", "productSKUId": "S1", "price": 9.9, "PV": 3},
                      "not a product"]})"));
  EXPECT_EQ(category.categoryId, Value("C9"));
  EXPECT_EQ(category.categoryName, Value("Drinks"));
  EXPECT_TRUE(category.category.isNil());
  EXPECT_TRUE(category.productList.isNil());
  // Two entries went in and one comes out, because the text entry is no dictionary and is dropped.
  // The check is fatal since the next line reads element 0.
  ASSERT_EQ(category.productListForCheck.count(), 1u);
  auto product = category.productListForCheck.at(0).objectAs<H_Product>();
  ASSERT_TRUE(product);
  EXPECT_EQ(product->productId, Value("P1"));
  EXPECT_EQ(product->productSKUId, Value("S1"));
  // H_Product holds its price as a double, but the value passes through single precision first:
  // 9.9 becomes about 9.8999996 and is then widened. The second check pins this down by ruling out
  // a direct copy of the double.
  EXPECT_EQ(product->price, static_cast<double>(9.9f));  // single precision, widened
  EXPECT_NE(product->price, 9.9);
  EXPECT_EQ(product->PV, 3);
}

TEST_F(Records, ProductCategoryDirectKeysWinByDeclarationOrder) {
  ProductCategory category;
  // The keys are deliberately not in declaration order, since the order of the input must not
  // count. The fields are applied as category, categoryId, categoryName, productList,
  // productListForCheck. The last takes its list as given, so its text entry survives, where the
  // productList setter would have dropped it.
  category.initWithAttributes(recordsJson(R"({
      "productListForCheck": ["given"],
      "categoryName": "Direct",
      "category": {"categoryId": "Inner", "categoryName": "Inner name"},
      "productList": [{"productId": "P1"}]})"));
  // category is applied first, then the direct name; the direct id is absent.
  EXPECT_EQ(category.categoryId, Value("Inner"));
  EXPECT_EQ(category.categoryName, Value("Direct"));
  // productListForCheck is applied after productList and replaces its list.
  EXPECT_EQ(category.productListForCheck, Value::array({Value("given")}));

  // Through the runtime, writes by name go through the setters too.
  ProductCategory other;
  // Calling the setter with something that is no array leaves an empty array, not nil. This
  // differs from a null in the fill, which never gets as far as the setter.
  pf::rt::setValueForKey(other, "productList", Value("not an array"));
  EXPECT_EQ(other.productListForCheck.count(), 0u);
  EXPECT_TRUE(other.productListForCheck.isArray());
}

// The twins share their members and tables but stay two classes: each is made
// by its own name, fills and writes the same JSON, and a field of one side
// never reads an object of the other.
TEST_F(Records, TwinsKeepTheirNamesAndRoundTripThroughJSON) {
  // One JSON text serves both sides of a pair, so its values must survive either set of field
  // types. In Member, statues is a text field and in H_Member an integer, and the number 3 comes
  // back as a number from both. Fractions such as 0.25 are exact in single precision.
  const struct {
    const char* model;
    const char* page;
    const char* json;
  } twins[] = {
      {"Person", "H_Person", R"({"memberNo": "M1", "memberName": "名"})"},
      {"Address", "H_Address",
       R"({"addressId": "A1", "contractPerson": "c", "province": "p", "city": "ci",
           "district": "d", "address": "a", "postCode": "100000", "mobilephone": "138",
           "telephone": "010", "isDefault": true})"},
      {"Ewallet", "H_Ewallet",
       R"({"eWalletId": "E1", "eWalletType": 2, "eWalletStatus": 1, "amount": 1.5,
           "paymentAmount": 2.5, "minTransferAmount": 0.5, "minWithDrawAmount": 10,
           "transferPerson": {"memberNo": "T1", "memberName": "t"}, "chargeFee": 0.25})"},
      {"Member", "H_Member",
       R"({"memberNo": "M1", "memberName": "m", "statues": 3, "workStationNo": "W1",
           "nickName": "n", "age": 30, "gender": 1, "upline": {"memberNo": "U1"},
           "server": {"memberNo": "S1"}, "serverArea": 4, "ID": "id", "bankName": "b",
           "branchBank": "bb", "bankAccount": "ba", "address": {"addressId": "A1"},
           "email": "e@x", "joinDate": 1700000000})"},
  };
  for (const auto& twin : twins) {
    for (const char* name : {twin.model, twin.page}) {
      SCOPED_TRACE(name);
      auto record = std::dynamic_pointer_cast<BaseModel>(pf::rt::createInstance(name));
      ASSERT_TRUE(record);
      EXPECT_EQ(record->className(), name);
      // Compares pointers, so the object must refer to the very class information that the lookup
      // by name returns.
      EXPECT_EQ(record->classInfo(), pf::rt::classNamed(name));
      record->initWithAttributes(recordsJson(twin.json));
      Value written = Wrapper::toDictionary(*record);
      expectMatches(written, recordsJson(twin.json));

      pf::ErrorPtr error;
      // Second half of the round trip: the written dictionary becomes text, is read into a new
      // record of the same class and written again. The two dictionaries are compared whole, which
      // is stricter than expectMatches.
      std::string text = pf::JSONSerialization::write(written, &error);
      ASSERT_FALSE(error);
      auto again = std::dynamic_pointer_cast<BaseModel>(pf::rt::createInstance(name));
      again->initWithAttributes(recordsJson(text));
      EXPECT_EQ(Wrapper::toDictionary(*again), written);
    }
    auto model = pf::rt::createInstance(twin.model);
    auto page = pf::rt::createInstance(twin.page);
    EXPECT_NE(model->classInfo(), page->classInfo());
    // The field names exist on both sides, but an accessor is bound to its own class. Used on the
    // twin it reads nil, and a write is refused with false.
    for (const auto& field : pf::rt::classNamed(twin.model)->fields) {
      EXPECT_TRUE(field.get(*page).isNil()) << field.name;
      EXPECT_FALSE(field.set(*page, Value("x"))) << field.name;
    }
  }
}

// ---- Dictionary form ------------------------------------------------------------------------

TEST_F(Records, ToDictionaryWritesNativeKindsAndNestedRecords) {
  H_ProductPackage package;
  package.totalprice = 2.5f;
  package.totalpv = 7;
  Value d = Wrapper::toDictionary(package);
  // 25 is the number of fields in the H_ProductPackage row, so adding a field there changes this
  // figure too.
  EXPECT_EQ(d.size(), 25u);
  // The native widths are kept: an f field is written as Float and a q field as Int64, not both as
  // a general double. price is an unset number object, so it is written as "", where an unset
  // native number would be 0.
  EXPECT_EQ(d.get("totalprice").kind(), Value::Kind::Float);
  EXPECT_EQ(d.get("totalpv").kind(), Value::Kind::Int64);
  EXPECT_EQ(d.get("price"), Value(""));

  // A record held in a field is written as its own dictionary; arrays are
  // written as they are; null stays null.
  auto upline = std::make_shared<Person>();
  upline->memberNo = Value("U1");
  Member member;
  member.upline = Value(std::static_pointer_cast<pf::Object>(upline));
  member.ID = Value::null();
  auto self = std::make_shared<Member>();
  member.server = Value(std::static_pointer_cast<pf::Object>(self));
  self->server = Value(std::static_pointer_cast<pf::Object>(self));  // a cycle
  Value m = Wrapper::toDictionary(member);
  // The nested record is written with its unset fields as well, hence the empty memberName.
  EXPECT_EQ(m.get("upline"), recordsJson(R"({"memberNo": "U1", "memberName": ""})"));
  EXPECT_TRUE(m.get("ID").isNull());
  // While self is being written, its server field leads back to self. That inner reference is
  // written as "", which ends the recursion; the outer server is still a full dictionary.
  EXPECT_EQ(m.get("server").get("server"), Value(""));
  self->server = Value();  // break the cycle for the leak checker
  EXPECT_TRUE(pf::JSONSerialization::isValidJSONObject(Wrapper::toDictionary(package)));
}

// toDictionary needs no BaseModel, just an object with class information. H_Inventory has no fill
// from a dictionary here, so its fields are set directly.
TEST_F(Records, ARootRecordIsNoBaseModelButConverts) {
  H_Inventory row;
  row.inventoryId = 4;
  row.product = recordsJson(R"({"productId": "P"})");
  Value d = Wrapper::toDictionary(row);
  EXPECT_EQ(d.get("inventoryId"), Value(std::int64_t{4}));
  EXPECT_EQ(d.get("product").get("productId"), Value("P"));
  // The row has five fields; the three counts that were not set are written too.
  EXPECT_EQ(d.size(), 5u);
  // A plain pf::Object has no fields to write, so the result is an empty dictionary.
  EXPECT_EQ(Wrapper::toDictionary(pf::Object()).size(), 0u);
}

}  // namespace
