// The crash reporter's shared state under many threads: loggers see each
// thread's messages in order, a caller past 1000 waiting messages waits for
// a delivery, concurrent whole-file writes end with the last state, and
// reachability subscribers come and go while the state changes.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Zod/RuzarLog.h"
#include "Zod/VURLog.h"
#include "Zod/VURReachability.h"
#include "Zod/ZodModelBase.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Reachability.h"
#include "tests/Zod/ZodLogTestSupport.h"
#include "tests/Zod/ZodTestHome.h"

namespace zod {
namespace {

// Seconds to wait for the producer, so that a stall becomes a failed check instead of an endless
// loop.
constexpr double kGuard = 60.0;

// Eight threads log 150 messages each, 1200 in all, with the thread and a running number as the
// text. Order is promised within one thread only; how the threads interleave is open, but it must
// be the same for both loggers.
TEST(ZodConcurrencyTest, EachLoggerSeesEveryThreadInOrder) {
  auto first = std::make_shared<testing::CaptureLogger>();
  auto second = std::make_shared<testing::CaptureLogger>();
  VURLog::addLogger(first);
  VURLog::addLogger(second);
  constexpr int kThreads = 8, kEach = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) RuzarLog::levelLog(4, "%d %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  // Drained after the joins: by then every message has been queued, so the texts read below are
  // complete.
  VURLog::drain();
  for (const auto& logger : {first, second}) {
    const auto texts = logger->texts();
    ASSERT_EQ(static_cast<std::size_t>(kThreads * kEach), texts.size());
    // Holds the number expected next from each thread, starting at 0. After "3 0" only "3 1" fits
    // for thread 3, so a lost, doubled or swapped message shows up here.
    std::map<int, int> next;
    for (const auto& text : texts) {
      int t = 0, i = 0;
      ASSERT_EQ(2, std::sscanf(text.c_str(), "%d %d", &t, &i));
      EXPECT_EQ(next[t], i);
      next[t] = i + 1;
    }
  }
  EXPECT_EQ(first->texts(), second->texts());  // one order for every logger
}

// Holds the first message until the test lets it go.
class GateLogger : public DOZAzidodDelegate {
 public:
  // Counts the message, wakes waitForFirst and then blocks the delivery. Waiting on the condition
  // releases the mutex, so open() can still get in. open_ stays true afterwards, so later messages
  // pass without stopping.
  void logMessage(const std::shared_ptr<const VURLogMessage>&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++delivered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Gives up after 60 seconds without reporting it; the count checked later in the test decides.
  void waitForFirst() {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return delivered_ > 0; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int delivered_ = 0;
  bool open_ = false;
};

TEST(ZodConcurrencyTest, CallerPastAThousandWaitingMessagesWaitsForADelivery) {
  RuzarLog::initLogger(4, false);
  auto gate = std::make_shared<GateLogger>();
  VURLog::addLogger(gate);
  std::atomic<int> returned{0};
  std::thread producer([&] {
    // Two calls more than the limit, so the producer has to block before its loop ends.
    for (int i = 0; i < 1002; ++i) {
      RuzarLog::log("m%d", i);
      // Counted after log() returns, so a call that is still blocked is not included.
      ++returned;
    }
  });
  gate->waitForFirst();
  // The first message holds its permit while it is being delivered; 999 more
  // take the rest, so the producer stops at 1000 calls.
  const double start = pf::Clock::realMonotonic();
  while (returned.load() < 1000 && pf::Clock::realMonotonic() - start < kGuard) std::this_thread::yield();
  // An EXPECT on purpose: an ASSERT would leave the test with the producer still joinable, and
  // destroying such a thread ends the program.
  EXPECT_EQ(1000, returned.load());
  // Has to come before the join, since the producer is blocked until a delivery frees a permit.
  gate->open();
  producer.join();
  EXPECT_EQ(1002, returned.load());
  VURLog::drain();
}

// Each thread writes one key of its own and one that all of them share. The file must end up with
// all 100 own keys, so no write based on an older state may land last.
TEST(ZodConcurrencyTest, ConcurrentPersistsEndWithTheLastState) {
  testing::ZodTestHome home;
  ZodModelBase model;
  std::vector<std::thread> threads;
  for (int t = 0; t < 100; ++t) {
    threads.emplace_back([&model, t] {
      model.persistKey("key" + std::to_string(t), pf::Value("v" + std::to_string(t)));
      model.persistKey("shared", pf::Value("by " + std::to_string(t)));
    });
  }
  for (auto& th : threads) th.join();
  // The file is complete only once the queued writes are done.
  model.waitForPendingWrites();
  auto bytes = pf::FileManager::readFile(model.settingsFilePath());
  ASSERT_TRUE(bytes);
  pf::Value file = pf::PropertyList::read(*bytes);
  for (int t = 0; t < 100; ++t) {
    EXPECT_EQ("v" + std::to_string(t), file.get("key" + std::to_string(t)).string());
  }
  // Which thread wrote "shared" last is not known, so the file is compared with the model's value
  // in memory.
  EXPECT_EQ(model.getKey("shared").string(), file.get("shared").string());
}

class CountingSubscriber : public VURReachabilitySubscription {
 public:
  void reachabilityDidChangeReachabilityState(VURReachability&, std::uint64_t) override { ++calls; }
  // Atomic because the callback and the test's reads can happen on different threads.
  std::atomic<int> calls{0};
};

TEST(ZodConcurrencyTest, SubscribersComeAndGoWhileTheStateChanges) {
  auto source = std::make_shared<pf::net::FakeReachabilitySource>(0x2u);
  auto reachability = VURReachability::initWithTarget(pf::net::NetworkReachability::createWithSource(source));
  auto steady = std::make_shared<CountingSubscriber>();
  reachability->addSubscriber(steady);
  std::atomic<bool> stop{false};
  std::vector<std::thread> churn;
  for (int t = 0; t < 4; ++t) {
    churn.emplace_back([&] {
      while (!stop.load()) {
        auto s = std::make_shared<CountingSubscriber>();
        reachability->addSubscriber(s);
        // A subscriber with an even number of calls, zero included, is removed; the others stay
        // subscribed when their local pointer goes away, so both ways of leaving meet the state
        // changes.
        if (s->calls.load() % 2 == 0) reachability->removeSubscriber(s);
      }
    });
  }
  // Starts with 0x40002 and then alternates with 0x2. The source began at 0x2, so each of the 50
  // calls is a real change and the steady subscriber must hear of it.
  for (int i = 0; i < 50; ++i) reachability->setFlags(i % 2 ? 0x2u : 0x40002u);
  // Waits for the notifications still queued, before the count is read.
  reachability->drain();
  stop = true;
  // The churn threads must be finished before removeAllSubscribers, or one could subscribe again
  // and the final count would not be 0.
  for (auto& th : churn) th.join();
  EXPECT_GE(steady->calls.load(), 50);
  reachability->removeAllSubscribers();
  EXPECT_EQ(0u, reachability->subscriberEntryCount());
}

}  // namespace
}  // namespace zod
