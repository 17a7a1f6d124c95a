// The runtime's parts used from several threads at once (run under
// ThreadSanitizer with the label "concurrency").
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatEvents.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatSharedUDID.h"
#include "analytics/YWStatStore.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Pasteboard.h"
#include "tests/analytics/AnalyticsFixture.h"

namespace analytics {
namespace {

using testing::AnalyticsEnvironment;
using testing::MemoryUserStore;

TEST(AnalyticsConcurrencyTest, TextsAreReadWholeWhileAnotherThreadSetsThem) {
  YWStatRuntime::reset();
  YWStatConfig& config = YWStatConfig::getInstance();
  // Two lengths, both too long to be kept inside the string object, make the setter change size
  // and storage, so a read without locking could see a mix of the two.
  const std::string a(200, 'a');
  const std::string b(3000, 'b');
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) {
      config.setChannel(i % 2 ? a : b);
      config.setStatReportURL(i % 3 ? Text(a) : std::nullopt);
      // Readers discard this value, as no single number would be wrong; the call is there for
      // ThreadSanitizer to watch.
      config.setReportStrategy(i);
    }
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        Text channel = config.channel();
        // "appstore" is the value before the writer's first call and is therefore a valid answer
        // too.
        if (!channel || (*channel != a && *channel != b && *channel != "appstore")) ++bad;
        Text url = config.statReportURL();
        if (url && *url != a) ++bad;
        (void)config.reportStrategy();
      }
    });
  }
  writer.join();
  for (auto& t : readers) t.join();
  EXPECT_EQ(0, bad);
}

TEST(AnalyticsConcurrencyTest, UserUpdateOnThreeThreadsAcrossADayChange) {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  // 2027-01-15 23:59:50 in Asia/Shanghai.
  const double start = 1'800'000'000.0 + 8 * 3600 - 10;
  // 1,800,000,000 is 08:00 UTC, or 16:00 in Shanghai; eight hours more less ten seconds gives
  // 23:59:50. Advancing by 20 later lands at 00:00:10 of the next day.
  pf::ScopedVirtualClock clock(start);
  AnalyticsEnvironment env;
  // The bundle version equals the one in the stored record, so the day change is the one thing
  // left that can alter the user type.
  env.useBundle(pf::Value::dictionary({{"CFBundleShortVersionString", pf::Value("2.0")}}));
  auto store = std::make_shared<MemoryUserStore>(std::make_shared<YWStatUser>(
      YWStatUser{"device-1", YWStatUser::kAppVersionChanged, "2.0", static_cast<std::uint32_t>(start)}));
  YWStatRuntime::current().setUserStore(store);
  YWStatHelper& helper = YWStatHelper::getInstance();

  std::atomic<int> started{0};
  std::atomic<bool> advanced{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      ++started;
      // Runs at least 2000 rounds and goes on until the clock has moved, so a fast thread cannot
      // finish before midnight.
      for (int i = 0; i < 2000 || !advanced; ++i) {
        // The flag is read before the call. Read afterwards, it could be true for a user that was
        // fetched before midnight, and a correct answer would be counted as bad.
        const bool after = advanced;
        auto user = helper.getUser();
        if (!user) {
          ++bad;
          continue;
        }
        // Before midnight the type stays 2; once the clock is past it, 1.
        if (user->userType != YWStatUser::kAppVersionChanged && user->userType != YWStatUser::kNewDay) ++bad;
        if (after && user->userType != YWStatUser::kNewDay) ++bad;
      }
    });
  }
  while (started < 3) std::this_thread::yield();
  // The clock moves first and the flag follows. The other way round, a thread could see the flag
  // while the clock still showed the old day.
  clock.advance(20);
  advanced = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, bad);
  std::vector<YWStatUser> stored = store->stored();
  // Three threads cross midnight, yet the changed record is stored once, stamped with the time
  // after the jump.
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ(YWStatUser::kNewDay, stored[0].userType);
  EXPECT_EQ(static_cast<std::uint32_t>(start + 20), stored[0].tagTime);
  // Later calls are answered from the record held in memory, not by loading again.
  EXPECT_EQ(1, store->loads());
}

// A store whose load, on one thread, cannot finish before a caller that may
// not wait (as the store's own queue) has had its answer.
class GatedUserStore : public MemoryUserStore {
 public:
  using MemoryUserStore::MemoryUserStore;
  std::shared_ptr<YWStatUser> loadUser() override {
    if (std::this_thread::get_id() == blockedLoader) {
      // Tells the other thread that a load is now in progress. The wait ends after about 60
      // seconds at the latest, so a broken helper fails the test instead of hanging it.
      loadStarted = true;
      for (int i = 0; i < 60000 && !released; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return MemoryUserStore::loadUser();
  }
  // The answer depends on the calling thread, which lets one store play both roles.
  bool mayWaitForLoad() const override { return std::this_thread::get_id() != mayNotWait; }

  // These two ids are plain fields: they must be set before the threads start using the store,
  // which the go flag in the test ensures.
  std::thread::id blockedLoader;
  std::thread::id mayNotWait;
  std::atomic<bool> loadStarted{false};
  std::atomic<bool> released{false};
};

TEST(AnalyticsConcurrencyTest, ACallerThatMayNotWaitLoadsBesideARunningLoad) {
  AnalyticsEnvironment env;
  auto store = std::make_shared<GatedUserStore>(
      std::make_shared<YWStatUser>(YWStatUser{"device-1", 0, "", 0}));
  YWStatRuntime::current().setUserStore(store);
  YWStatHelper& helper = YWStatHelper::getInstance();
  std::shared_ptr<const YWStatUser> first;
  std::atomic<bool> go{false};
  std::thread loader([&] {
    while (!go) std::this_thread::yield();
    first = helper.getUser();
  });
  std::thread other([&] {
    while (!go) std::this_thread::yield();
    // Waits until the loader is inside loadUser, so that the next call really overlaps a running
    // load.
    for (int i = 0; i < 60000 && !store->loadStarted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(helper.getUser());
    // Set after the answer has arrived. If getUser had waited for the running load, both threads
    // would be stuck until the time limit.
    store->released = true;
  });
  // A thread's id is known once the thread exists, so both threads spin on go until their ids are
  // in the store.
  store->blockedLoader = loader.get_id();
  store->mayNotWait = other.get_id();
  go = true;
  other.join();
  loader.join();
  ASSERT_TRUE(first);
  EXPECT_EQ("device-1", first->uid);
  // One load from each thread; a count of 1 would mean that the second caller had waited for the
  // first.
  EXPECT_EQ(2, store->loads());
}

TEST(AnalyticsConcurrencyTest, FirstUseOfEachPartFromThreeThreads) {
  AnalyticsEnvironment env;
  struct Seen {
    YWStatConfig* config = nullptr;
    YWStatHelper* helper = nullptr;
    std::string udid;
    std::string deviceid;
  };
  std::vector<Seen> seen(3);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      // Holds the threads back until all three are running, so their first uses fall close
      // together.
      ++ready;
      while (ready < 3) std::this_thread::yield();
      // Each thread writes to its own element of a vector that is already full size, so no lock is
      // needed; the results are read after the joins.
      Seen& s = seen[t];
      s.config = &YWStatConfig::getInstance();
      s.udid = YWStatSharedUDID::value();
      s.helper = &YWStatHelper::getInstance();
      s.deviceid = s.helper->getEnv()->deviceid;
    });
  }
  for (auto& t : threads) t.join();
  for (const Seen& s : seen) {
    EXPECT_EQ(seen[0].config, s.config);
    EXPECT_EQ(seen[0].helper, s.helper);
    EXPECT_EQ(seen[0].udid, s.udid);
    EXPECT_EQ(seen[0].udid, s.deviceid);
  }
  EXPECT_EQ(40u, seen[0].udid.size());
  // Computed once: one slot claimed.
  EXPECT_TRUE(pf::Pasteboard::withName(YWStatSharedUDID::slotName(0), false));
  EXPECT_FALSE(pf::Pasteboard::withName(YWStatSharedUDID::slotName(1), false));
}

TEST(AnalyticsConcurrencyTest, StoreInsertsWhileRecordsAreReadOnTwoThreads) {
  AnalyticsEnvironment env;
  YWStatConfig& config = YWStatConfig::getInstance();
  // Far above the 200 events stored below, so the count limit does not come into play.
  config.setMaxStoreEventCount(100000);
  config.setMaxReportEventLength(100000);
  YWStatStore& store = YWStatStore::getInstance();
  std::shared_ptr<YWStatUser> user = store.loadUser();
  ASSERT_TRUE(user);
  store.storeConfig({1, "{\"rs\":1}", "", 1});
  constexpr int kEvents = 200;
  std::atomic<int> done{0};
  for (int i = 0; i < kEvents; ++i) {
    auto event = std::make_shared<YWStatCustomEvent>();
    event->eventID = "e" + std::to_string(i);
    // The callback refers to the local counter, so it must have run before the test returns.
    store.storeEvent(event, [&done] { ++done; });
  }
  std::atomic<bool> wrong{false};
  std::thread configs([&] {
    for (int i = 0; i < 100; ++i) {
      store.loadConfig([&](const YWStatDataConfigRecord& r) {
        if (r.type != 1) wrong = true;
      });
    }
  });
  std::thread udids([&] {
    for (int i = 0; i < 100; ++i) {
      if (store.getYWStatSharedUDID() != user->uid) wrong = true;
    }
  });
  configs.join();
  udids.join();
  // An empty block run synchronously on the task queue returns after the blocks queued before it.
  // Without it the counts below could be read too early.
  pf::dispatch::sync(store.taskQueue(), [] {});
  EXPECT_FALSE(wrong.load());
  EXPECT_EQ(kEvents, done.load());
  // The running count and the number asked of the store must agree with the completed callbacks.
  EXPECT_EQ(static_cast<std::uint32_t>(kEvents), store.storedEventCount());
  EXPECT_EQ(static_cast<std::uint32_t>(kEvents), store.getStoredEventsNum());
}

TEST(AnalyticsConcurrencyTest, CountedEncodingsOnThreeThreadsGetDistinctIndexes) {
  AnalyticsEnvironment env;
  YWStatRuntime::current().setUserStore(std::make_shared<MemoryUserStore>(
      std::make_shared<YWStatUser>(YWStatUser{"u", 0, "", 0})));
  constexpr int kEach = 200;
  std::vector<std::vector<std::int64_t>> seen(3);
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&seen, t] {
      // Each thread has its own event, so the index counter is what the encodings share.
      YWStatGameUserEvent event;
      event.uid = "g";
      for (int i = 0; i < kEach; ++i) {
        const std::string text = event.toJsonString();
        const auto at = text.find("\"idx\":");
        // The text "idx": is six characters long, so at + 6 points to the first digit. A missing
        // index is recorded as -1, which the check for the smallest value would catch.
        seen[t].push_back(at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 6));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::int64_t> all;
  for (const auto& list : seen) all.insert(list.begin(), list.end());
  // A set drops duplicates, so 600 entries mean that no index was given out twice.
  EXPECT_EQ(static_cast<std::size_t>(3 * kEach), all.size());
  EXPECT_EQ(2, *all.begin());
  // 600 distinct values running from 2 to 601 leave no gap, so no index was skipped either.
  EXPECT_EQ(3 * kEach + 1, *all.rbegin());
}

}  // namespace
}  // namespace analytics
