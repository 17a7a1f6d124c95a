// The shopping cart: cart text -> priced product and package lines, the
// stock-check prices, line dictionaries, order lines and count changes.
#include <gtest/gtest.h>

#include <string>

#include "app/model/H_Product.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductCategory.h"
#include "app/model/ProductM.h"
#include "app/model/lx_ProductList.h"
#include "app/model/lx_ProductListAfterCheck.h"
#include "tests/app/model/CatalogueFixture.h"

using namespace app;

namespace {

using model_test::json;
using pf::Value;

// Checks how cart text turns into priced lines, package contents, order lines and edited counts.
// The text is handed to one shared cart, and the static readers then parse it, look up the ids in
// the fixture's catalogue and return JSON or values. The stock check is shared state as well: its
// result overrides catalogue prices when lines are built. The cart also remembers the entries it
// has visited and the sums of the last package it resolved, so the order of calls matters in
// several tests.
class Cart : public model_test::CatalogueTest {
 protected:
  // Returns the shared cart itself, so a test can read its totals and sums after using the static
  // readers.
  static std::shared_ptr<lx_ProductList> handOver(const std::string& text) {
    auto cart = lx_ProductList::getInstance();
    cart->setProductListFromJS(Value(text));
    return cart;
  }
  // Needs a shared cart to exist: without one the reader returns an empty optional, which must not
  // be dereferenced.
  static Value productDoc() { return json(*lx_ProductList::getInstancesCache_product()); }
  static Value packageDoc() { return json(*lx_ProductList::getInstancesCache_package()); }
  // The stock check's result: one category with the given checked rows.
  static void stockCheck(const std::string& categoryId, const std::string& rows) {
    // rows goes into the text as raw JSON, so callers pass a complete array, while categoryId gets
    // its quotes here.
    auto category = std::make_shared<ProductCategory>();
    category->initWithAttributes(
        json(R"({"categoryId":")" + categoryId + R"(","productList":)" + rows + "}"));
    lx_ProductListAfterCheck::getInstance()->setCategoryAndProductList(
        Value::array({Value(std::static_pointer_cast<pf::Object>(category))}));
  }
};

TEST_F(Cart, NoSharedCartOrNoEntries) {
  // Built directly, so it does not become the shared cart, and the static readers below still find
  // none.
  lx_ProductList stray;
  EXPECT_TRUE(stray.productList().empty());
  EXPECT_TRUE(stray.productPackageList().empty());
  EXPECT_EQ(stray.totalPrice(), 0.0f);
  EXPECT_EQ(stray.totalPV(), 0);
  // No shared cart gives no text, unlike a cart without entries, which gives an empty composeList.
  EXPECT_FALSE(lx_ProductList::getInstancesCache_product());
  EXPECT_FALSE(lx_ProductList::getInstancesCache_package());
  EXPECT_EQ(lx_ProductList::getInstancesCache_allForPost().count(), 0u);

  // An empty list, an empty text, text that is not JSON and JSON without "data" all end as a cart
  // without lines.
  for (const char* text : {R"({"data":[]})", "", "not json", R"({"other":[]})"}) {
    handOver(text);
    EXPECT_EQ(*lx_ProductList::getInstancesCache_product(), R"({"composeList":[]})") << text;
    EXPECT_EQ(*lx_ProductList::getInstancesCache_package(), R"({"composeList":[]})") << text;
    EXPECT_EQ(lx_ProductList::getInstancesCache_allForPost().count(), 0u) << text;
  }
  lx_ProductList::releaseProductListModel();
  EXPECT_FALSE(lx_ProductList::getInstancesCache_product());
}

TEST_F(Cart, ProductLines) {
  // Three of the six entries give product lines. AB3 is dropped for its type 2, "missing" is not
  // in the catalogue, and 900 is a package. An absent custType and a 0 count as products, a custN
  // given as text is read as a number, and the number 102 serves as an id.
  auto cart = handOver(R"({"data":[
      {"custId":"101","custN":2,"custType":1},
      {"custId":"0102","custN":"3"},
      {"custId":"AB3","custN":1,"custType":2},
      {"custId":"missing","custN":1,"custType":1},
      {"custId":"900","custN":1,"custType":3},
      {"custId":102,"custN":4,"custType":0}]})");
  Value lines = productDoc().get("composeList");
  ASSERT_EQ(lines.count(), 3u);
  struct Expected {
    const char* id;
    std::int64_t select;
    double price;
    std::int64_t pv;
  };
  // Price and PV are unit values times the count: 101 gives 2 x 12.5 = 25 and 2 x 10 = 20, and
  // 0102 gives 3 x 3 = 9 and 3 x 2 = 6.
  const Expected expected[] = {{"101", 2, 25, 20}, {"0102", 3, 9, 6}, {"102", 4, 4, 4}};
  for (std::size_t i = 0; i < 3; ++i) {
    Value line = lines.at(i);
    EXPECT_EQ(line.get("product").get("productId").string(), expected[i].id);
    EXPECT_EQ(line.get("select_count").integerValue(), expected[i].select);
    EXPECT_EQ(line.get("total_count").integerValue(), 1);
    EXPECT_DOUBLE_EQ(line.get("total_price").doubleValue(), expected[i].price);
    EXPECT_EQ(line.get("total_pv").integerValue(), expected[i].pv);
    // A product line has an empty text here, not an empty array; package lines have an array.
    EXPECT_EQ(line.get("composeList"), Value(""));
  }
  EXPECT_EQ(lines.at(0).get("product").get("productName").string(), "Tea");
  // Totals over the product lines and the package line (900 once: 12.5, PV 20).
  EXPECT_FLOAT_EQ(cart->totalPrice(), 25 + 9 + 4 + 12.5f);
  EXPECT_EQ(cart->totalPV(), 20 + 6 + 4 + 20);
}

TEST_F(Cart, PackageLinesAndOrderLines) {
  auto cart = handOver(R"({"data":[
      {"custId":"900","custN":4,"custType":3},
      {"custId":"101","custN":2,"custType":1},
      {"custId":"gone","custN":1,"custType":3},
      {"custId":"901","custN":2,"custType":"3"}]})");
  Value lines = packageDoc().get("composeList");
  ASSERT_EQ(lines.count(), 2u);  // the package missing from the store has no line
  Value breakfast = lines.at(0);
  EXPECT_EQ(breakfast.get("product").get("productId").string(), "900");
  EXPECT_EQ(breakfast.get("product").get("productName").string(), "Breakfast");
  EXPECT_EQ(breakfast.get("product").get("totalprice").doubleValue(), 0);
  EXPECT_EQ(breakfast.get("select_count").integerValue(), 4);
  EXPECT_EQ(breakfast.get("total_count").integerValue(), 1);
  EXPECT_DOUBLE_EQ(breakfast.get("total_price").doubleValue(), 50);  // 12.5 x 4, not 12 x 4
  EXPECT_EQ(breakfast.get("total_pv").integerValue(), 80);
  Value components = breakfast.get("composeList");
  ASSERT_EQ(components.count(), 2u);
  EXPECT_EQ(components.at(0).get("product").get("productId").string(), "101");
  EXPECT_EQ(components.at(0).get("total_count").integerValue(), 2);
  // A component shows its unit price and PV, not multiplied by its count: 12.5 and 10 although
  // total_count is 2.
  EXPECT_DOUBLE_EQ(components.at(0).get("total_price").doubleValue(), 12.5);
  EXPECT_EQ(components.at(0).get("total_pv").integerValue(), 10);
  EXPECT_EQ(components.at(1).get("product").get("productId").string(), "AB3");
  EXPECT_EQ(components.at(1).get("total_count").integerValue(), 3);

  // A component the catalogue lacks keeps its id and count only.
  Value lunch = lines.at(1).get("composeList");
  ASSERT_EQ(lunch.count(), 2u);
  EXPECT_EQ(lunch.at(1).get("product").get("productId").string(), "999");
  EXPECT_EQ(lunch.at(1).keys(), (std::vector<std::string>{"product", "total_count"}));

  // Sums of the package resolved last (901: 0102 x1; 999 is not stored).
  EXPECT_EQ(cart->pv(), 2);
  // The sums cover one package only, so 900, resolved earlier, leaves no trace: 0102 once is 3.
  EXPECT_FLOAT_EQ(cart->price(), 3);
  EXPECT_EQ(cart->count(), 0);
  // Resolving another component list starts the sums again: 2 x 12.5 + 3 x 7.25 = 46.75. Product
  // 102 has no count, so it adds nothing and gets no total_count.
  Value resolved = lx_ProductList::fetchProductFromDB(json(R"([{"productId":"101","count":2},
      {"productId":"AB3","count":3},{"productId":"102"}])"));
  ASSERT_EQ(resolved.count(), 3u);
  EXPECT_EQ(resolved.at(2).keys(), (std::vector<std::string>{"product"}));
  EXPECT_EQ(cart->pv(), 23);
  EXPECT_FLOAT_EQ(cart->price(), 46.75f);

  // Order lines: the product line, then every component of every package,
  // with the component count times the packages selected.
  Value posts = lx_ProductList::getInstancesCache_allForPost();
  // One product line plus two components for each of the two packages makes 5; the unknown package
  // "gone" adds none.
  ASSERT_EQ(posts.count(), 5u);
  const char* keys[] = {"ID", "skuID", "code", "name", "typeFlag", "bundleFlag",
                        "spec", "unitPrice", "pv", "quantity", "inventoryCheckFlag", "oweFlag"};
  for (std::size_t i = 0; i < posts.count(); ++i) {
    ASSERT_EQ(posts.at(i).size(), 12u);
    for (const char* key : keys) EXPECT_TRUE(posts.at(i).has(key)) << key;
  }
  Value product = posts.at(0);
  EXPECT_EQ(product.get("ID").string(), "101");
  EXPECT_EQ(product.get("code").string(), "N101");
  EXPECT_EQ(product.get("name").string(), "Tea");
  EXPECT_EQ(product.get("spec").string(), "500g");
  EXPECT_EQ(product.get("typeFlag").integerValue(), 1);
  EXPECT_EQ(product.get("pv").integerValue(), 10);
  EXPECT_EQ(product.get("quantity").integerValue(), 2);
  for (const char* empty : {"skuID", "bundleFlag", "unitPrice", "inventoryCheckFlag", "oweFlag"}) {
    EXPECT_EQ(product.get(empty), Value("")) << empty;
  }
  // Component count times packages selected: 2 x 4 = 8 and 3 x 4 = 12 for package 900, then 1 x 2
  // = 2 and 5 x 2 = 10 for 901. Product 999 is ordered although the catalogue lacks it.
  const std::pair<const char*, std::int64_t> components2[] = {
      {"101", 8}, {"AB3", 12}, {"0102", 2}, {"999", 10}};
  for (std::size_t i = 0; i < 4; ++i) {
    Value line = posts.at(i + 1);
    EXPECT_EQ(line.get("ID").string(), components2[i].first);
    EXPECT_EQ(line.get("quantity").integerValue(), components2[i].second);
    EXPECT_EQ(line.get("name"), Value(""));
    EXPECT_EQ(line.get("pv"), Value(""));
  }

  Value all = lx_ProductList::getInstancesCache_all();
  ASSERT_EQ(all.count(), 2u);
  EXPECT_EQ(all.at(0).count(), 2u);  // packages first
  EXPECT_EQ(all.at(1).count(), 1u);
}

TEST_F(Cart, StockCheckPricesStayOutOfTheStore) {
  handOver(R"({"data":[{"custId":"101","custN":2,"custType":1},
                      {"custId":"0102","custN":1,"custType":1}]})");
  struct Case {
    const char* rows;
    double price;  // of product 101
    std::int64_t pv;
  };
  // Checked prices are rounded to two decimals, so 10.456 becomes 10.46. In the last case "0101"
  // does not match "101", and the catalogue's 12.5 and 10 apply.
  const Case cases[] = {
      {R"([{"productId":"101","price":10.456,"PV":5}])", 10.46, 5},
      {R"([{"productId":"101","price":10.0,"PV":7}])", 10, 7},
      {R"([{"productId":"101","price":9.25,"PV":1},{"productId":"101","price":8.5,"PV":3}])",
       8.5, 3},                                               // the last match wins
      {R"([{"productId":"0101","price":1,"PV":1}])", 12.5, 10},  // ids compared as text
  };
  for (const auto& c : cases) {
    // Each check replaces the one before; otherwise the last case would still show 8.5.
    stockCheck("C1", c.rows);
    Value lines = productDoc().get("composeList");
    ASSERT_EQ(lines.count(), 2u);
    EXPECT_DOUBLE_EQ(lines.at(0).get("product").get("price").doubleValue(), c.price) << c.rows;
    EXPECT_NEAR(lines.at(0).get("total_price").doubleValue(), 2 * c.price, 1e-4) << c.rows;
    EXPECT_EQ(lines.at(0).get("total_pv").integerValue(), 2 * c.pv) << c.rows;
    // Product 0102 is in none of the checks and keeps its catalogue price.
    EXPECT_DOUBLE_EQ(lines.at(1).get("product").get("price").doubleValue(), 3);
  }
  // Another category's check does not apply.
  stockCheck("C2", R"([{"productId":"101","price":1,"PV":1}])");
  EXPECT_DOUBLE_EQ(productDoc().get("composeList").at(0).get("product").get("price").doubleValue(),
                   12.5);
  // The store still holds the catalogue's own price and PV.
  stockCheck("C1", R"([{"productId":"101","price":10.456,"PV":5}])");
  // The result is ignored: the lines are built only so that the checked price is applied once
  // before the store is read.
  productDoc();
  Value stored = ProductM::getProductMID(Value("101"));
  EXPECT_DOUBLE_EQ(stored.get("price").doubleValue(), 12.5);
  EXPECT_EQ(stored.get("PV").integerValue(), 10);
}

TEST_F(Cart, VisitedEntries) {
  auto cart = handOver(R"({"data":[{"custId":"101","custN":1,"custType":1},
                                  {"custId":"900","custN":1,"custType":3}]})");
  cart->productList();
  // Reading the product lines records both entries as visited, the package included, though it
  // gives no product line.
  EXPECT_EQ(cart->productListForPost().count(), 2u);
  cart->productPackageList();
  EXPECT_EQ(cart->productListForPost().count(), 3u);  // the package entry only
  cart->productList();
  // Visits add up and repeats are not removed: 2 + 1 + 2 = 5, while the cart itself still has 2
  // entries.
  EXPECT_EQ(cart->productListForPost().count(), 5u);
  EXPECT_EQ(cart->list().count(), 2u);
  // Merely fetching the shared cart clears the visited entries, so a caller has to read them
  // before fetching it again.
  lx_ProductList::getInstance();
  EXPECT_EQ(cart->productListForPost().count(), 0u);
}

TEST_F(Cart, CountChanges) {
  const char* text = R"({"data":[
      {"custId":"101","custN":1},
      {"custId":"0102","custN":1,"custType":1},
      {"custId":"AB3","custN":1,"custType":2},
      {"custId":"102","custN":1,"custType":1},
      {"custId":"900","custN":1,"custType":3},
      {"custId":"901","custN":1,"custType":3}]})";
  struct Case {
    bool package;
    // Counts lines of the chosen kind, not cart entries: product index 2 is 102, the fourth entry,
    // because AB3 has no line.
    std::int64_t index;
    const char* changedId;  // nullptr: nothing changes
  };
  // Product lines: 101 (no custType), 0102, 102 — AB3 (type 2) has no line.
  const Case cases[] = {
      {false, 0, nullptr},   // an entry without custType is never matched
      {false, 1, "0102"},    // matched as text, leading zero and all
      {false, 2, "102"},
      {false, 3, nullptr},   // no such line
      {false, -1, nullptr},
      {true, 1, "901"},
      {true, 2, nullptr},
  };
  for (const auto& c : cases) {
    // The text is handed over anew for each case, as the previous change was written into the
    // cart's text.
    handOver(text);
    lx_ProductList::getInstance();
    if (c.package) {
      lx_ProductList::changePackageWithIndex(c.index, Value(5));
    } else {
      lx_ProductList::changeProductWithIndex(c.index, Value(5));
    }
    // The change is kept in the cart text, so every later read shows it.
    Value entries = XSX::stringToDictionaryJson(
        lx_ProductList::getInstance()->productListFromJS().string()).get("data");
    ASSERT_EQ(entries.count(), 6u);
    for (std::size_t i = 0; i < entries.count(); ++i) {
      Value entry = entries.at(i);
      // The null test comes first, since comparing a string with a null pointer is undefined.
      bool changed = c.changedId && entry.get("custId").string() == c.changedId;
      EXPECT_EQ(entry.get("custN").integerValue(), changed ? 5 : 1)
          << entry.get("custId").string() << " index " << c.index;
    }
  }
  // A type-2 entry is matched by the product change through a line with its id.
  handOver(R"({"data":[{"custId":"AB3","custN":1,"custType":1},
                      {"custId":"AB3","custN":1,"custType":2}]})");
  lx_ProductList::changeProductWithIndex(0, Value(3));
  Value entries = XSX::stringToDictionaryJson(
      lx_ProductList::getInstance()->productListFromJS().string()).get("data");
  EXPECT_EQ(entries.at(0).get("custN").integerValue(), 3);
  EXPECT_EQ(entries.at(1).get("custN").integerValue(), 3);
  Value lines = productDoc().get("composeList");
  // The type 2 entry took the new count but still has no line of its own.
  ASSERT_EQ(lines.count(), 1u);
  EXPECT_EQ(lines.at(0).get("select_count").integerValue(), 3);
  // 3 x 7.25 = 21.75: the new count is used the next time the lines are built.
  EXPECT_DOUBLE_EQ(lines.at(0).get("total_price").doubleValue(), 21.75);
}

}  // namespace
