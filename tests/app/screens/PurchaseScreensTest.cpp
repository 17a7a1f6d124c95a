// The station and dealer purchase screens' own fetchProductByCategory: the
// call returns at once, the category's stock-checked products come back to
// the page's refreshProductTab with the index as the page passed it.
#include <gtest/gtest.h>

#include <map>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "app/screens/BaseOrderViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "tests/app/screens/ScreensFixture.h"

using namespace app;

namespace screens_test {
namespace {

// A name that a script text built by splicing would break.
const std::string kTricky = "O'Neil \"x\" \\ line\nbreak \u2028 end";

// Records every refreshProductTab call: the arguments and their script types.
constexpr const char* kRecordingPage =
    "<script>window.got = [];"
    "function refreshProductTab(products, index) {"
    "  window.got.push({products: products, index: index, types: typeof products + ',' + typeof index}); }"
    "</script>";

class PurchaseScreensTest : public ScreensTest {
 protected:
  void SetUp() override {
    ScreensTest::SetUp();
    storeCatalogue();
    // A third tea whose name holds what a script text must keep intact.
    auto context = Wrapper::createLocalContext();
    auto product = ProductM::createInContext(context);
    ASSERT_TRUE(product);
    product->initWithAttributes(pf::Value::dictionary({{"productId", "103"},
                                                       {"categoryId", "C1"},
                                                       {"productName", kTricky},
                                                       {"productType", 1},
                                                       {"price", 3},
                                                       {"PV", 1}}));
    NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
    // The last stock check priced 101 at 12.5 and 103 at 12.0, and left 102 out.
    std::make_shared<BaseOrderViewController>()->checkProductResult(
        R"({"resCode":0,"resData":[{"categoryId":"C1","productListForCheck":[
            {"productId":"101","price":12.5,"PV":10},{"productId":"103","price":12.0,"PV":3}]}]})");
  }

  // The page calls of `screen` once `count` have come, by index.
  std::map<std::string, pf::Value> pageCalls(const BaseVController& screen, int count) {
    EXPECT_TRUE(until([&] { return eval(screen, "window.got.length") == std::to_string(count); }));
    pf::Value got = json(eval(screen, "JSON.stringify(window.got)"));
    std::map<std::string, pf::Value> calls;
    for (std::size_t i = 0; i < got.count(); ++i) calls[got.at(i).get("index").stringValue()] = got.at(i);
    return calls;
  }

  template <class S>
  void checkScreen(const std::string& page) {
    SCOPED_TRACE(page);
    writePage(page, kRecordingPage);
    auto screen = show<S>();
    // Returns nothing at once; a number index and a text index.
    EXPECT_EQ(eval(*screen, "String(native.fetchProductByCategory('C1', 3))"), "undefined");
    eval(*screen, "native.fetchProductByCategory('C2', 'tab-2'); 1");
    auto calls = pageCalls(*screen, 2);
    ASSERT_EQ(calls.size(), 2u);

    // Both arguments are texts; the products are the base's priced read.
    const std::string tea = BaseVController::productsPricedByStockCheck("C1");
    EXPECT_EQ(calls["3"].get("types").string(), "string,string");
    EXPECT_EQ(calls["3"].get("index").string(), "3");
    EXPECT_EQ(calls["3"].get("products").string(), tea);
    EXPECT_EQ(calls["tab-2"].get("types").string(), "string,string");
    EXPECT_EQ(calls["tab-2"].get("products").string(), R"({"productList":[]})");

    pf::Value products = json(tea).get("productList");
    ASSERT_EQ(products.count(), 2u) << tea;
    EXPECT_EQ(products.at(0).get("productId").string(), "101");
    EXPECT_EQ(products.at(0).get("price").doubleValue(), 12.5);
    EXPECT_EQ(products.at(1).get("productName").string(), kTricky);
    EXPECT_EQ(products.at(1).get("PV").integerValue(), 3);
    EXPECT_NE(tea.find(R"("price":12,)"), std::string::npos) << tea;
  }
};

TEST_F(PurchaseScreensTest, CategoryProductsReachThePageWithTheIndexAsText) {
  checkScreen<StationPurchaseController>("purchase_station.html");
  checkScreen<DealerPurchaseController>("purchase_dealer.html");
}

TEST_F(PurchaseScreensTest, ScreenStaysAliveUntilThePageCallHasRun) {
  writePage("purchase_dealer.html", kRecordingPage);
  auto screen = show<DealerPurchaseController>();
  auto webView = screen->webOne();
  std::weak_ptr<DealerPurchaseController> weak = screen;
  screen->fetchProductByCategory(std::string("C1"), std::string("1"));
  screen.reset();
  // The web view lives on in the view tree of the screen held by the work.
  ASSERT_TRUE(until([&] { return weak.expired(); }));
  auto result = std::make_shared<std::optional<std::string>>();
  webView->stringByEvaluatingJavaScriptFromString("String(window.got.length)",
                                                  [result](std::string text) { *result = text; });
  ASSERT_TRUE(until([&] { return result->has_value(); }));
  EXPECT_EQ(**result, "1");
}

}  // namespace
}  // namespace screens_test
