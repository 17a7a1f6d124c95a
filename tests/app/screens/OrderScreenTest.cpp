// The order change and return screen: its category list, the change-order
// document, and its page's selections, product reads and app model.
#include <gtest/gtest.h>

#include "app/Tools.h"
#include "app/model/CategoryM.h"
#include "app/screens/BaseOrderViewController.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

// Checks the order screen at two levels. The first two tests call the C++ methods of the fixture's
// own screen, which they never show, and parse the JSON it returns. The last one shows a separate
// screen and goes through the page's `native` object, so script arguments and answers are covered
// too. Stored categories, the selected products and the warehouse choice are set up before the
// call that reads them.
class OrderScreenTest : public ScreensTest {
 protected:
  std::shared_ptr<BaseOrderViewController> screen = std::make_shared<BaseOrderViewController>();
};

// Keeps the order of the answer's `data` array, so comparing the result checks sorting as well as
// membership.
std::vector<std::string> categoryIds(const std::string& answer) {
  std::vector<std::string> ids;
  pf::Value data = json(answer).get("data");
  for (std::size_t i = 0; i < data.count(); ++i) ids.push_back(data.at(i).get("categoryId").string());
  return ids;
}

TEST_F(OrderScreenTest, CategoriesSortByIdAsTextWithTheOwnPackagesEntry) {
  struct Case {
    const char* stored;
    std::vector<std::string> ids;
  };
  // Ids compare as text: "10" comes before "2" because '1' sorts before '2'. The "0" entry is
  // expected even with nothing stored.
  const Case cases[] = {
      {R"([])", {"0"}},
      {R"([{"categoryId":"2","categoryName":"B"},{"categoryId":"1","categoryName":"A"}])", {"0", "1", "2"}},
      {R"([{"categoryId":"10","categoryName":"B"},{"categoryId":"2","categoryName":"A"}])", {"0", "10", "2"}},
  };
  for (const auto& c : cases) {
    CategoryM::replaceAllDataInDB(json(c.stored));
    const std::string answer = screen->fetchCategory();
    EXPECT_EQ(categoryIds(answer), c.ids) << c.stored;
    // Matches the raw text, so key order and spacing count here, unlike in the parsed id check.
    EXPECT_NE(answer.find(R"({"categoryId":"0","categoryName":"我的套餐"})"), std::string::npos) << answer;
  }
}

TEST_F(OrderScreenTest, ChangeOrderDocumentFromTheCartAndWarehouses) {
  storeCatalogue();
  // Empty cart, no warehouses: an empty change list and no warehouse keys.
  auto empty = screen->getSubmitChangeOrder();
  ASSERT_TRUE(empty);
  EXPECT_EQ(json(*empty), json(R"({"changeProductList":[]})"));

  // The return value is ignored; what matters is the selection the screen keeps for the next
  // document. `custId` comes out as `productId` and `custN` as `quantity`.
  screen->fetchProductBySelected(
      R"({"data":[{"custId":"101","custN":2,"custType":1},{"custId":"201","custN":1,"custType":1}]})");
  screen->saveWareHouse(
      R"({"seller":{"warehouseId":"WH-HQ","userType":"0"},"buyers":{"warehouseId":"M1","userType":"2"}})");
  auto text = screen->getSubmitChangeOrder();
  ASSERT_TRUE(text);
  EXPECT_NE(text->find('\n'), std::string::npos) << "pretty-printed";
  pf::Value doc = json(*text);
  // Compares the whole list, so a `custType` carried into an entry would fail.
  EXPECT_EQ(doc.get("changeProductList"),
            json(R"([{"productId":"101","quantity":2},{"productId":"201","quantity":1}])"));
  EXPECT_EQ(doc.get("buyerUserType").string(), "2");
  EXPECT_EQ(doc.get("sellerUserType").string(), "0");
  EXPECT_EQ(doc.get("sellerWarehouseId").string(), "WH-HQ");
  // The buyer's warehouse M1 was saved above, yet only the buyer's user type goes into the
  // document.
  EXPECT_FALSE(doc.has("buyerWarehouseId"));

  // A seller without a user type sends only its warehouse; no seller at all, neither.
  screen->saveWareHouse(R"({"seller":{"warehouseId":"WH-2"},"buyers":{"userType":"2"}})");
  doc = json(*screen->getSubmitChangeOrder());
  EXPECT_EQ(doc.get("sellerWarehouseId").string(), "WH-2");
  EXPECT_FALSE(doc.has("sellerUserType"));
  // Each save replaces the one before: WH-2 must not survive a save that names no seller.
  screen->saveWareHouse(R"({"buyers":{"userType":"2"}})");
  doc = json(*screen->getSubmitChangeOrder());
  EXPECT_FALSE(doc.has("sellerWarehouseId"));
  EXPECT_FALSE(doc.has("sellerUserType"));
  EXPECT_EQ(doc.get("buyerUserType").string(), "2");
}

TEST_F(OrderScreenTest, PageSelectsReadsProductsAndSetsTheAppModel) {
  storeCatalogue();
  // Starts from a value other than the expected "3", so the read below proves that showing the
  // screen changed it.
  Tools::setAppModel(pf::Value("1"));
  writePage("order_changeandreturn_item.html", "<script>window.ready = true;</script>");
  auto page = show<BaseOrderViewController>();
  EXPECT_EQ(eval(*page, "native.getAppModel()"), "3");
  // The screen's own list answers the page.
  EXPECT_EQ(categoryIds(eval(*page, "native.fetchCategory()")), std::vector<std::string>({"0", "C1", "C2"}));

  EXPECT_EQ(json(eval(*page, "native.fetchProductWithProductId('101')")).get("productName").string(), "Green");
  EXPECT_EQ(eval(*page, "native.fetchProductWithProductId('nope')"), "{}");

  pf::Value returned = json(eval(*page, R"(native.selectReturnProduce('[{"productId":"102"}]'))"));
  ASSERT_EQ(returned.get("composeList").count(), 1u);
  EXPECT_EQ(returned.get("composeList").at(0).get("product").get("productId").string(), "102");

  // The exchange list answers nothing; the page reads it back, the return
  // selection stays as it was.
  EXPECT_EQ(eval(*page, R"(typeof native.selectReturnProduceList('{"data":[{"productId":"201"},{"productId":"101"}]}'))"),
            "undefined");
  // The `typeof` check above also made the call, so the list now holds 201 then 101, in the order
  // passed.
  pf::Value exchange = json(eval(*page, "native.getEditProductListStr()")).get("composeList");
  ASSERT_EQ(exchange.count(), 2u);
  EXPECT_EQ(exchange.at(0).get("product").get("productId").string(), "201");
  EXPECT_EQ(exchange.at(1).get("select_count").string(), "4");
  // `returned` was captured before the exchange call, so equality shows the two selections are
  // kept apart.
  EXPECT_EQ(json(eval(*page, "native.getReturnProductListStr()")), returned);
}

}  // namespace
}  // namespace screens_test
