// The app-server stand-in's catalogue in the store, as the sign-in's
// catalogue sync leaves it: for tests that drive the real pages against the
// stand-in.
#pragma once

#include <gtest/gtest.h>

#include "app/coredata/NSManagedObjectContext+StoreSaves.h"
#include "app/model/CategoryM.h"
#include "app/model/NSObject+Wrapper.h"
#include "app/model/ProductM.h"
#include "sim/appserver/AppServerCatalogue.h"

namespace screens_test {

// Replaces the stored categories in one call with those of the fixture, then builds one product
// per fixture entry in a local context. The products reach the store together through the single
// save at the end.
inline void storeServerCatalogue() {
  namespace fixture = sim::appserver_fixture;
  pf::Value categories = pf::Value::array();
  for (const auto& c : fixture::categories()) {
    categories.push(pf::Value::dictionary({{"categoryId", c.id}, {"categoryName", c.name}}));
  }
  app::CategoryM::replaceAllDataInDB(categories);
  auto context = app::Wrapper::createLocalContext();
  for (const auto& p : fixture::products()) {
    auto product = app::ProductM::createInContext(context);
    // ASSERT_TRUE returns from this function only, which is why it must return void. A failure
    // here skips the save below, while the calling test runs on with the categories already
    // replaced.
    ASSERT_TRUE(product);
    // productType is 1 for every product; the other values come from the fixture entry.
    product->initWithAttributes(pf::Value::dictionary({{"productId", p.id},
                                                       {"productSKUId", p.sku},
                                                       {"productNo", p.no},
                                                       {"productName", p.name},
                                                       {"categoryId", p.categoryId},
                                                       {"productType", 1},
                                                       {"price", p.price},
                                                       {"PV", p.pv}}));
  }
  app::NSManagedObjectContext::SR_saveToPersistentStoreAndWait(context);
}

}  // namespace screens_test
