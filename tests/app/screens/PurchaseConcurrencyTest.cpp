// The purchase page's background category loads run on the global queues
// while the page keeps replacing the stock-check result and the main thread
// replaces the catalogue: every load answers the page once, with its own
// index and a whole product list. Run under ThreadSanitizer as well.
#include <gtest/gtest.h>

#include <set>

#include "app/model/CategoryM.h"
#include "app/screens/BasePurchaseViewController.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

class PurchaseConcurrencyTest : public ScreensTest {};

TEST_F(PurchaseConcurrencyTest, ManyLoadsWhileTheStockCheckAndCatalogueChange) {
  storeCatalogue();
  writePage("purchase_dealer.html",
            "<script>window.got = [];"
            "function refreshProductTab(products, index) { window.got.push({products: products, index: index}); }"
            "function stockReply(price) {"
            "  return JSON.stringify({resCode: 0, resData: [{categoryId: 'C1', productListForCheck: ["
            "    {productId: '101', price: price, PV: 1}, {productId: '102', price: price, PV: 1}]}]}); }"
            "</script>");
  auto screen = show<DealerPurchaseController>();

  constexpr int kLoads = 40;
  eval(*screen,
       "for (var i = 0; i < " + std::to_string(kLoads) + "; ++i) {"
       "  native.fetchProductByCategory(i % 2 ? 'C1' : 'C2', String(i));"
       "  if (i % 4 === 0) native.checkProductResult(stockReply(i % 8 ? 12.5 : 7));"
       "} 1");
  for (int i = 0; i < 10; ++i) {
    CategoryM::replaceAllDataInDB(json(R"([{"categoryId":"C1","categoryName":"Tea )" + std::to_string(i) +
                                       R"("},{"categoryId":"C2","categoryName":"Rice"}])"));
  }
  ASSERT_TRUE(until([&] { return eval(*screen, "window.got.length") == std::to_string(kLoads); }));

  pf::Value got = json(eval(*screen, "JSON.stringify(window.got)"));
  std::set<std::string> indexes;
  for (std::size_t i = 0; i < got.count(); ++i) {
    const std::string index = got.at(i).get("index").string();
    indexes.insert(index);
    pf::Value products = json(got.at(i).get("products").string()).get("productList");
    ASSERT_TRUE(products.isArray()) << index;
    if (std::stoi(index) % 2 == 0) {
      EXPECT_EQ(products.count(), 0u) << "C2 was never stock-checked, load " << index;
      continue;
    }
    // C1: both teas, at one of the two prices the page handed over.
    ASSERT_EQ(products.count(), 2u) << index;
    for (std::size_t j = 0; j < products.count(); ++j) {
      const double price = products.at(j).get("price").doubleValue();
      EXPECT_TRUE(price == 12.5 || price == 7) << index << ": " << price;
    }
  }
  EXPECT_EQ(indexes.size(), static_cast<std::size_t>(kLoads));
}

}  // namespace
}  // namespace screens_test
