// Reported crashes saved from several threads at once, while the settings
// and the shared record's values are changed and re-published.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "platform/foundation/Text.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

// Checks that no crash report is lost when four threads save while a fifth keeps changing the
// handler's settings and republishing the shared values. The savers and the changer meet only in
// the shared handler, which passes the records on to a store local to the test. The listener is
// told from several threads, hence its atomic counter, and both it and the store must end with the
// same count.
struct CountingListener : ZodCrashListener {
  std::atomic<int> told{0};
  void onCrashHappened(const std::shared_ptr<ZodExpObj>&) override { ++told; }
};

TEST(ZodCrashConcurrency, SavesFromSeveralThreadsAreAllStored) {
  pf::testing::ScopedHome home;
  pf::testing::TempDir dir;
  ZodFilePersistHandler store(dir.path());
  store.setVersionChangedSource([] { return false; });
  store.loadAllDatas();
  ZodCrashHandler& handler = ZodCrashHandler::sharedInstance();
  handler.setStoreForTesting(&store);
  auto listener = std::make_shared<CountingListener>();
  handler.registCrashListerner(listener);

  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; !stop.load(); ++i) {
      handler.setAttachLog(pf::text::format("log %d", i));
      handler.setIncludeShortNames(std::nullopt);
      ZodCrashData::expData().appendSessionEvent(pf::text::format("event %d", i));
      handler.publishCrashValues();
    }
  });
  std::vector<std::thread> savers;
  for (int t = 0; t < kThreads; ++t) {
    savers.emplace_back([&handler, t] {
      for (int i = 0; i < kEach; ++i) {
        ZodCrashData record;
        // Times and types are unique: thread 3, save 4 gives 1700000000304 and E3_4, so no two of
        // the 20 records are alike.
        record.setTime(1700000000000 + t * 100 + i);
        record.setType(pf::text::format("E%d_%d", t, i));
        EXPECT_TRUE(handler.crashHapped(record));
      }
    });
  }
  for (auto& s : savers) s.join();
  // Stopped only after the savers are joined, so changes can overlap every save.
  stop.store(true);
  changer.join();
  store.waitForPendingJobs();
  // Detached before the local store goes out of scope.
  handler.setStoreForTesting(nullptr);
  EXPECT_EQ(store.getAllCrashed(100).size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(listener->told.load(), kThreads * kEach);
}

}  // namespace
}  // namespace zod
