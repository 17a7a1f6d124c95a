// Primary keys handed out by several coordinators on one file at once: keys
// taken from blocks reserved ahead (ids obtained before a save) and keys
// reserved inside a save's own transaction must never meet.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "tests/platform/coredata/CoreDataFixtures.h"

namespace pf {
namespace {

using testing::insertItem;
using testing::openStore;
using testing::rootContext;

TEST(KeyAllocationConcurrencyTest, CoordinatorsOnOneFileNeverShareAPrimaryKey) {
  testing::TempDir dir;
  auto model = testing::testModel();
  std::string path = dir.file("store.sqlite");
  openStore(model, path);  // create the file first

  constexpr int kWriters = 4;
  constexpr int kRounds = 60;
  std::atomic<int> failures{0};
  std::vector<std::vector<std::int64_t>> keys(kWriters);
  auto writer = [&](int w) {
    auto ctx = rootContext(openStore(model, path));
    for (int i = 0; i < kRounds; ++i) {
      ctx->performAndWait([&] {
        // Mixed batches: some take ids ahead of the save, some in it.
        std::vector<ManagedObjectPtr> made;
        for (int k = 0; k <= i % 3; ++k) {
          made.push_back(insertItem(ctx, "w" + std::to_string(w) + "-" + std::to_string(i) +
                                             "-" + std::to_string(k)));
        }
        ErrorPtr error;
        if ((w + i) % 2 == 0 && !ctx->obtainPermanentIDsForObjects(made, &error)) ++failures;
        if (!ctx->save(&error)) {
          ADD_FAILURE() << (error ? error->description() : "");
          ++failures;
          return;
        }
        for (const auto& o : made) keys[w].push_back(o->objectID()->primaryKey());
      });
    }
  };
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) threads.emplace_back(writer, w);
  for (auto& t : threads) t.join();

  EXPECT_EQ(failures, 0);
  std::set<std::int64_t> distinct;
  std::size_t total = 0;
  for (const auto& list : keys) {
    total += list.size();
    distinct.insert(list.begin(), list.end());
  }
  EXPECT_EQ(distinct.size(), total);
  auto check = rootContext(openStore(model, path));
  EXPECT_EQ(testing::count(check, "Item"), static_cast<std::uint64_t>(total));
  // Every saved object is found under the key it was given.
  for (const auto& list : keys) {
    for (std::int64_t pk : list) {
      auto id = ManagedObjectID::makePermanent(model->entitiesByName().at("Item"),
                                               check->persistentStoreCoordinator()
                                                   ->persistentStores()[0]
                                                   ->identifier(),
                                               pk);
      ErrorPtr error;
      EXPECT_TRUE(check->existingObjectWithID(id, &error)) << pk;
    }
  }
}

}  // namespace
}  // namespace pf
