// Captures while threads start and end, the frame cache used from two
// threads, and captures of a thread that waits in its run loop. Runs under
// ThreadSanitizer too (label concurrency).
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "Zod/crash/ZodBinaryImageCollector.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodStackCollector.h"
#include "platform/foundation/RunLoop.h"
#include "platform/system/Threads.h"
#include "ZodParkedThreads.h"

namespace zod {
namespace {

// A thread that waits on a condition variable until told to end.
class Waiter {
 public:
  Waiter() : thread_([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return done_; });
  }) {}
  ~Waiter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

TEST(ZodCaptureConcurrencyTest, CollectionsWhileThreadsStartAndEnd) {
  ZodBinaryImageCollector images;
  images.loadBinarys();
  ZodStackCollector stacks(images);
  // Short waits: a thread that ends meanwhile never answers.
  stacks.setCaptureTimeout(std::chrono::milliseconds(100));
  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::thread churn([&] {
    while (!stop.load()) {
      std::vector<std::thread> batch;
      for (int i = 0; i < 4; ++i) {
        batch.emplace_back([&] {
          started.fetch_add(1);
          volatile int sink = 0;
          for (int k = 0; k < 1000; ++k) sink = sink + k;
        });
      }
      for (auto& t : batch) t.join();
    }
  });
  Waiter w1, w2;
  for (int round = 0; round < 20; ++round) {
    ZodCrashData record;
    stacks.collectThreads(nullptr, 0, nullptr, 0, record);
    const auto threads = record.allThreadInfos();
    ASSERT_GE(threads.size(), 4u);  // this one, the churn and two waiters at least
    for (std::size_t i = 0; i < threads.size(); ++i) EXPECT_EQ(static_cast<int>(i), threads[i]->threadIndex);
  }
  stop.store(true);
  churn.join();
  EXPECT_GT(started.load(), 0);
}

TEST(ZodCaptureConcurrencyTest, TheFrameCacheFromTwoThreads) {
  ZodBinaryImageCollector images;
  images.loadBinarys();
  ZodStackCollector stacks(images);
  std::vector<std::uint64_t> addresses;
  const auto base = reinterpret_cast<std::uint64_t>(&::testing::UnitTest::GetInstance);
  for (std::uint64_t i = 0; i < 200; ++i) addresses.push_back(base + i * 16);
  std::vector<ZodStackCollector::Frames> results(2);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) results[static_cast<std::size_t>(t)] = stacks.createAddrInfos(addresses);
    });
  }
  // A collection (which writes the cache as thread dumps do) at the same time.
  Waiter waiter;
  ZodCrashData record;
  stacks.collectThreads(nullptr, 0, nullptr, 0, record);
  for (auto& t : threads) t.join();
  ASSERT_EQ(results[0].size(), results[1].size());
  ASSERT_EQ(addresses.size(), results[0].size());
  for (std::size_t i = 0; i < results[0].size(); ++i) {
    EXPECT_EQ(results[0][i]->lineStr, results[1][i]->lineStr);
    EXPECT_EQ(results[0][i]->offset, results[1][i]->offset);
  }
}

TEST(ZodCaptureConcurrencyTest, ARunLoopWaitsOnThroughCaptures) {
  ASSERT_TRUE(pf::system::installThreadCapture());
  std::atomic<pid_t> tid{0};
  std::atomic<pf::RunLoop*> loop{nullptr};
  std::atomic<int> wakeUps{0};
  pf::RunLoop::RunResult result = pf::RunLoop::RunResult::TimedOut;
  std::thread looper([&] {
    pf::RunLoop& own = pf::RunLoop::current();
    own.addObserver(pf::RunLoop::AfterWaiting, [&](pf::RunLoop::Activity) { wakeUps.fetch_add(1); });
    tid.store(pf::system::currentThreadTid());
    loop.store(&own);
    result = own.runMode(pf::RunLoop::kDefaultMode, 60, true);
  });
  while (loop.load() == nullptr) std::this_thread::yield();
  testing::waitUntilInSyscall(tid.load(), SYS_ppoll);
  const int before = wakeUps.load();
  int captured = 0;
  for (int i = 0; i < 20; ++i) {
    pf::system::ThreadSnapshot snapshot;
    if (pf::system::captureThread(tid.load(), &snapshot, std::chrono::seconds(30))) ++captured;
  }
  EXPECT_EQ(20, captured);
  // Each capture ended one ppoll with EINTR; the loop waited on instead of
  // counting a pass.
  EXPECT_EQ(before, wakeUps.load()) << "before " << before;
  loop.load()->perform([] {});
  looper.join();
  EXPECT_EQ(pf::RunLoop::RunResult::HandledSource, result);
}

}  // namespace
}  // namespace zod
