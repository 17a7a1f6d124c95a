// Two product imports on background queues, each in its thread's own context
// and saving through to the store per product, while the main thread keeps
// reading the catalogue: nothing is lost, and every product holds the values
// of its last reply.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/coredata/NSManagedObjectContext+StoreThreading.h"
#include "app/model/CategoryM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "tests/app/model/ModelStoreFixture.h"

using namespace app;

namespace {

using model_test::storedCount;
using pf::Value;

constexpr int kProductsPerImport = 60;

Value productReply(const std::string& category, int n, const char* pvKey, int pv) {
  Value reply = Value::dictionary();
  reply.set("productId", category + "-" + std::to_string(n));
  reply.set("categoryId", category);
  reply.set("productName", "Product " + std::to_string(n));
  reply.set("price", n + 0.5);
  reply.set(pvKey, pv);
  return reply;
}

// The sign-in's import: for each reply, look the product up by id in the
// thread's context, update it or create and fill a new one, then save
// through to the store and wait.
void importProducts(const std::string& category, int pvBase) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int n = 0; n < kProductsPerImport; ++n) {
      const char* pvKey = pass == 0 ? "PV" : "pv";
      Value reply = productReply(category, n, pvKey, pvBase + pass * 1000 + n);
      if (auto found = ProductM::findFirstByAttribute("productId", reply.get("productId"))) {
        found->updateDataInDB(reply);
      } else if (auto created = ProductM::createEntity()) {
        created->initWithAttributes(reply);
      }
      NSManagedObjectContext::SR_saveToPersistentStoreAndWait(
          NSManagedObjectContext::SR_contextForCurrentThread());
    }
  }
}

class EntitiesConcurrency : public model_test::ModelStoreTest {};

TEST_F(EntitiesConcurrency, TwoImportsAndMainThreadReadsLoseNothing) {
  CategoryM::saveInterfaceDataToDB(Value::array({Value::dictionary({{"categoryId", "A"}}),
                                                 Value::dictionary({{"categoryId", "B"}})}));
  // Shared with the imports, which may outlive a failed test body.
  auto finished = std::make_shared<std::atomic<int>>(0);
  pf::dispatch::async(pf::dispatch::globalQueue(), [finished] {
    importProducts("A", 100);
    ++*finished;
  });
  pf::dispatch::async(pf::dispatch::globalQueue(), [finished] {
    importProducts("B", 200);
    ++*finished;
  });

  // The main thread reads while it serves the imports' saves of the default
  // context; a read never sees more products than there are.
  int reads = 0;
  bool done = pf::RunLoop::main().runUntil(
      [&] {
        Value a = ProductM::fetchDataFromDBByAttribute("A");
        Value b = ProductM::fetchDataFromDBByAttribute("B");
        EXPECT_LE(a.count(), static_cast<std::size_t>(kProductsPerImport));
        EXPECT_LE(b.count(), static_cast<std::size_t>(kProductsPerImport));
        EXPECT_EQ(CategoryM::fetchAllDataFromDB().count(), 2u);
        ++reads;
        return finished->load() == 2;
      },
      // 240 saves, each handed between the import's thread and the main
      // thread and waited for: 1 s on an idle machine, 10 s under the
      // sanitizers, and close to two minutes on one with four runnable
      // threads a core, where every hand-off waits for its turn on a core.
      240.0);
  ASSERT_TRUE(done);
  EXPECT_GT(reads, 0);

  EXPECT_EQ(storedCount("ProductM"), 2u * kProductsPerImport);
  for (const char* category : {"A", "B"}) {
    int pvBase = category[0] == 'A' ? 100 : 200;
    Value products = ProductM::fetchDataFromDBByAttribute(category);
    ASSERT_EQ(products.count(), static_cast<std::size_t>(kProductsPerImport));
    for (int n = 0; n < kProductsPerImport; ++n) {
      Value stored = ProductM::getProductMID(std::string(category) + "-" + std::to_string(n));
      EXPECT_EQ(stored.get("productName"), Value("Product " + std::to_string(n)));
      EXPECT_EQ(stored.get("PV").integerValue(), pvBase + 1000 + n) << category << n;
      EXPECT_EQ(stored.get("price").doubleValue(), n + 0.5);
    }
  }
}

}  // namespace
