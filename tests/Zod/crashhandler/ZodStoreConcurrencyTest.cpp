// The crash store under several threads saving, updating and deleting while
// its background writer runs; the next run finds a consistent store.
#include <gtest/gtest.h>

#include <thread>

#include "Zod/protocol/ZodSummaryInfo.h"
#include "tests/Zod/crashhandler/ZodStoreTestSupport.h"

namespace zod {
namespace {

::testing::Environment* const kHome = ::testing::AddGlobalTestEnvironment(new testing::StoreHome);

// Four threads each take twelve records with hashes of their own through save, update and
// sometimes delete, and store one summary per round. Joining the threads and then waiting for the
// pending jobs has to come before the second store opens the directory, or it could load a
// half-written state. That second store knows only what reached the disk, so its contents are
// compared with what each round number predicts.
TEST(ZodStoreConcurrencyTest, ThreadsSaveUpdateAndDelete) {
  pf::testing::TempDir dir;
  constexpr int kThreads = 4;
  constexpr int kPerThread = 12;
  {
    auto store = testing::openStore(dir.path());
    store->loadAllDatas();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kPerThread; ++i) {
          const std::string hash = "h" + std::to_string(t) + "-" + std::to_string(i);
          auto r = testing::record(hash, 1 + i, 1700000000000 + i * 1000);
          store->saveOneCrash(r);
          r->dcount = 1;
          store->updateOneCrash(r, i % 2 == 0);
          // Rounds 0, 3, 6 and 9 are deleted, which leaves 8 of 12 records per thread and 32 in
          // all.
          if (i % 3 == 0) store->deleteCrash(r);
          store->saveOneData(std::make_shared<ZodSummaryInfo>());
          store->getAllCrashed(3);
        }
      });
    }
    for (auto& th : threads) th.join();
    store->waitForPendingJobs();
  }
  auto next = testing::openStore(dir.path());
  next->loadAllDatas();
  // The 48 expected here match the one summary stored per round, and the 16 deleted crash records
  // take nothing off.
  EXPECT_EQ(next->getCurrSize(), kThreads * kPerThread);
  int kept = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      const std::string hash = "h" + std::to_string(t) + "-" + std::to_string(i);
      auto meta = next->metaFor(hash);
      EXPECT_EQ(static_cast<bool>(meta), i % 3 != 0) << hash;
      if (!meta) continue;
      ++kept;
      auto r = next->getCrashWithMd5(hash);
      ASSERT_TRUE(r) << hash;
      EXPECT_EQ(r->hash.string(), hash);
      EXPECT_EQ(meta->uplaoded, i % 2 == 0);
    }
  }
  EXPECT_EQ(static_cast<int>(next->getAllCrashed(1000).size()), kept);
  next->waitForPendingJobs();
}

}  // namespace
}  // namespace zod
