// Pages write the singletons and the cart while background queues read them:
// every reader must see a whole state, never a half-written one.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/Tools.h"
#include "app/model/NSString+XSX.h"
#include "app/model/ProductCategory.h"
#include "app/model/lx_ConsumptionDetail.h"
#include "app/model/lx_DispathSales.h"
#include "app/model/lx_ProductList.h"
#include "app/model/lx_ProductListAfterCheck.h"
#include "app/model/lx_RegisterInfo.h"
#include "tests/app/model/CatalogueFixture.h"

using namespace app;

namespace {

using model_test::json;
using pf::Value;

class SingletonsConcurrency : public model_test::CatalogueTest {};

TEST_F(SingletonsConcurrency, WritersAndReaders) {
  // A reader recognises a whole cart by its counts: the first gives 1 line and 1 posted entry, the
  // second 2 lines and 4 entries.
  const std::string carts[] = {
      R"({"data":[{"custId":"101","custN":1,"custType":1}]})",
      R"({"data":[{"custId":"101","custN":2,"custType":1},{"custId":"102","custN":1,"custType":1},
                  {"custId":"900","custN":1,"custType":3}]})",
  };
  // The instances are made before any thread starts. The readers treat a missing document as a
  // failure, so they must not run ahead of the first write.
  lx_ProductList::getInstance()->setProductListFromJS(Value(carts[0]));
  lx_DispathSales::getInstance();
  lx_ConsumptionDetail::getInstance();

  constexpr int kRounds = 40;
  std::atomic<bool> failed{false};
  std::atomic<int> writersDone{0};

  // The two writers start on opposite carts, since (i + id) % 2 differs between them in each
  // round. Index 0 exists in both carts, so the change of quantity always has a line to act on.
  auto writer = [&](int id) {
    for (int i = 0; i < kRounds; ++i) {
      auto cart = lx_ProductList::getInstance();
      cart->setProductListFromJS(Value(carts[(i + id) % 2]));
      lx_ProductList::changeProductWithIndex(0, Value(3));
      // A fresh category each round, so no thread changes an object that another one may already
      // be reading.
      auto category = std::make_shared<ProductCategory>();
      category->initWithAttributes(json(R"({"categoryId":"C1","productList":[
          {"productId":"101","price":)" + std::to_string(10 + i % 3) + R"(,"PV":5}]})"));
      lx_ProductListAfterCheck::getInstance()->setCategoryAndProductList(
          Value::array({Value(std::static_pointer_cast<pf::Object>(category))}));
      lx_ConsumptionDetail::getInstance()->setCustomerNo(Value("C" + std::to_string(i)));
      lx_ConsumptionDetail::getInstance()->setDeliveryMode(Value(i));
      lx_DispathSales::getInstance()->addDispatchSalesToList(Value("p"), Value(i), Value("d"));
      // Releases fall between the writes: rounds 0, 10, 20 and 30 here, every seventh round for
      // the register form. lx_ConsumptionDetail is not released, because the readers require its
      // document.
      if (i % 10 == 0) lx_DispathSales::releaseDispatchSalesList();
      lx_RegisterInfo::getInstance()->setName(Value("n" + std::to_string(i)));
      if (i % 7 == 0) lx_RegisterInfo::releaseRegisterInfo();
      Tools::setPurchaseType(Value(std::to_string(i)));
    }
    ++writersDone;
  };
  auto reader = [&] {
    int reads = 0;
    // Runs until both writers are done and at least kRounds reads were made, so fast writers
    // cannot leave a reader without work. The 2 must match the number of writer threads started
    // below.
    while (writersDone.load() < 2 || reads < kRounds) {
      ++reads;
      auto product = lx_ProductList::getInstancesCache_product();
      Value lines = product ? XSX::stringToDictionaryJson(*product).get("composeList") : Value();
      // Lines and posted entries are checked separately, because a writer may swap the cart
      // between the two calls.
      if (lines.count() != 1 && lines.count() != 2) failed = true;
      Value posts = lx_ProductList::getInstancesCache_allForPost();
      if (posts.count() != 1 && posts.count() != 4) failed = true;
      (void)lx_ProductList::getInstance()->totalPrice();
      auto detail = lx_ConsumptionDetail::getInstancesCache_json();
      if (!detail || XSX::stringToDictionaryJson(*detail).get("data").size() != 16) failed = true;
      auto sales = lx_DispathSales::getInstancesCache_DispathSalesjson();
      if (!sales || !XSX::stringToDictionaryJson(*sales).isArray()) failed = true;
      (void)lx_RegisterInfo::getInstance()->toDictionary();
      (void)Tools::getPurchaseType();
    }
  };

  std::vector<std::thread> threads;
  threads.emplace_back(writer, 0);
  threads.emplace_back(writer, 1);
  threads.emplace_back(reader);
  threads.emplace_back(reader);
  // The lambdas hold references to locals of this test, so all threads must be joined before it
  // ends and before the flag is read.
  for (auto& t : threads) t.join();
  EXPECT_FALSE(failed.load());
}

}  // namespace
