#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

namespace pf::dispatch {
namespace {

bool pump(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, 30); }

TEST(DispatchTest, SerialQueueRunsOneTaskAtATimeInOrder) {
  auto q = createSerialQueue("com.brenoxa.test.serial");
  constexpr int kTasks = 300;
  std::atomic<int> inFlight{0};
  std::atomic<bool> overlapped{false};
  std::vector<int> order;  // touched only by the queue's tasks
  Semaphore done;
  auto task = [&](int i) {
    return [&, i] {
      if (inFlight.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      std::this_thread::yield();
      inFlight.fetch_sub(1);
      if (i == kTasks - 1) done.signal();
    };
  };
  // Submitters on other threads and sync callers compete with the drain.
  std::thread syncer([&] {
    for (int i = 0; i < 50; ++i) {
      sync(q, [&] {
        if (inFlight.fetch_add(1) != 0) overlapped = true;
        inFlight.fetch_sub(1);
      });
    }
  });
  for (int i = 0; i < kTasks; ++i) async(q, task(i));
  ASSERT_TRUE(done.wait(30));
  syncer.join();
  sync(q, [] {});
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(order[i], i);
}

// More pool tasks than pool workers, each waiting in sync() on one serial
// queue that also gets async work: the queue must still be handed from one
// waiter to the next without a free worker.
TEST(DispatchTest, SyncWaitersOnEveryWorkerStillGetTheQueue) {
  auto q = createSerialQueue("com.brenoxa.test.handover");
  constexpr int kTasks = 32;
  constexpr int kRounds = 20;
  std::atomic<int> syncBlocks{0};
  std::atomic<int> asyncBlocks{0};
  Group group;
  for (int t = 0; t < kTasks; ++t) {
    group.async(globalQueue(), [&] {
      for (int r = 0; r < kRounds; ++r) {
        sync(q, [&] { syncBlocks.fetch_add(1); });
        async(q, [&] { asyncBlocks.fetch_add(1); });
      }
    });
  }
  ASSERT_TRUE(group.wait(30));
  sync(q, [] {});
  EXPECT_EQ(syncBlocks.load(), kTasks * kRounds);
  EXPECT_EQ(asyncBlocks.load(), kTasks * kRounds);
}

TEST(DispatchTest, GlobalQueueRunsTasksSideBySide) {
  // As many tasks as the pool may have workers, each waiting for all to have
  // started, can only finish when the pool really starts a worker for each
  // and runs them at once.
  const int kTasks = static_cast<int>(globalWorkerCount());
  ASSERT_GE(kTasks, 4);
  std::atomic<int> started{0};
  Semaphore allStarted;
  Semaphore finished;
  for (int i = 0; i < kTasks; ++i) {
    async(globalQueue(), [&] {
      if (started.fetch_add(1) + 1 == kTasks) {
        for (int j = 0; j < kTasks; ++j) allStarted.signal();
      }
      bool ok = allStarted.wait(30);
      EXPECT_TRUE(ok);
      finished.signal();
    });
  }
  for (int i = 0; i < kTasks; ++i) ASSERT_TRUE(finished.wait(30));
}

TEST(DispatchTest, GroupNotifiesOnceEveryTaskHasLeft) {
  Group group;
  std::atomic<int> done{0};
  int seenAtNotify = -1;
  bool notified = false;
  Semaphore gate;
  for (int i = 0; i < 20; ++i) {
    group.async(globalQueue(Priority::Low), [&] {
      gate.wait(30);
      ++done;
    });
  }
  group.enter();  // a manual member, left from another queue
  group.notify(mainQueue(), [&] {
    seenAtNotify = done.load();
    notified = true;
  });
  EXPECT_FALSE(group.wait(0.05)) << "tasks are held at the gate";
  for (int i = 0; i < 20; ++i) gate.signal();
  EXPECT_TRUE(pump([&] { return done.load() == 20; }));
  RunLoop::main().runMode(RunLoop::kDefaultMode, 0);
  EXPECT_FALSE(notified) << "the manual member has not left yet";
  async(createSerialQueue("leaver"), [group]() mutable { group.leave(); });
  EXPECT_TRUE(group.wait(30));
  EXPECT_TRUE(pump([&] { return notified; }));
  EXPECT_EQ(seenAtNotify, 20);

  // With nothing outstanding, notify is submitted at once.
  bool immediate = false;
  group.notify(mainQueue(), [&] { immediate = true; });
  EXPECT_TRUE(pump([&] { return immediate; }));

  LogCapture logs;
  group.leave();
  EXPECT_TRUE(logs.containsFragment("without a matching enter"));
  EXPECT_TRUE(group.wait(0));
}

TEST(DispatchTest, MainQueueDrainsOnlyWhileTheMainLoopRuns) {
  std::atomic<bool> ran{false};
  bool onMainThread = false;
  bool isMainQueue = false;
  std::string label;
  Semaphore submitted;
  async(globalQueue(), [&] {
    async(mainQueue(), [&] {
      onMainThread = RunLoop::isMainThread();
      isMainQueue = isCurrent(mainQueue());
      label = currentQueueLabel();
      ran = true;
    });
    submitted.signal();
  });
  ASSERT_TRUE(submitted.wait(30));
  EXPECT_FALSE(ran) << "nothing drains the main queue while its loop is not running";
  EXPECT_TRUE(pump([&] { return ran.load(); }));
  EXPECT_TRUE(onMainThread);
  EXPECT_TRUE(isMainQueue);
  EXPECT_EQ(label, mainQueue()->label());

  // In order, and also in a mode other than the default one.
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) async(mainQueue(), [&, i] { order.push_back(i); });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return order.size() == 5; }, 30, "custom"));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(DispatchTest, SyncOntoMainQueueFromAWorkerWaitsForTheLoop) {
  std::atomic<bool> returned{false};
  bool ranOnMain = false;
  std::thread worker([&] {
    sync(mainQueue(), [&] { ranOnMain = RunLoop::isMainThread(); });
    returned = true;
  });
  EXPECT_TRUE(pump([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(ranOnMain);
}

TEST(DispatchTest, AfterFiresOnVirtualTime) {
  ScopedVirtualClock clock;
  const double realStart = Clock::realMonotonic();
  std::vector<std::string> fired;
  after(900, mainQueue(), [&] { fired.push_back("900"); });
  after(300, mainQueue(), [&] { fired.push_back("300"); });
  auto serial = createSerialQueue("com.brenoxa.test.after");
  Semaphore serialFired;
  after(600, serial, [&] { serialFired.signal(); });

  // A turn of the main loop at the start time runs none of them: its timers
  // are looked at in every turn.
  ASSERT_TRUE(pf::testing::waitForTurn(RunLoop::main()));
  EXPECT_TRUE(fired.empty());
  EXPECT_FALSE(serialFired.wait(0));

  clock.advance(899);
  EXPECT_TRUE(pump([&] { return fired.size() == 1; }));
  EXPECT_TRUE(serialFired.wait(30));
  clock.advance(1);
  EXPECT_TRUE(pump([&] { return fired.size() == 2; }));
  EXPECT_EQ(fired, (std::vector<std::string>{"300", "900"}));
  // Far less than the 900 s a real wait would take (a guard, not a speed test).
  EXPECT_LT(Clock::realMonotonic() - realStart, 30.0);
}

// Virtual time that another thread keeps moving: every reading made on a
// thread other than the one that made the clock finds it a step further on,
// up to a limit where it stops. Code that reads the clock twice to reckon
// one date sees what it would see were a test advancing the clock meanwhile.
class SteppingClock final : public Clock {
 public:
  SteppingClock(double start, double step, double limit) : now_(start), step_(step), limit_(limit) {}
  double wallNow() const override { return 1'800'000'000.0; }
  double monotonicNow() const override {
    MutexLock lock(mutex_);
    if (std::this_thread::get_id() != owner_) now_ = std::min(limit_, now_ + step_);
    return now_;
  }
  bool isVirtual() const override { return true; }

 private:
  const std::thread::id owner_ = std::this_thread::get_id();
  mutable Mutex mutex_;
  mutable double now_ PF_GUARDED_BY(mutex_);
  const double step_;
  const double limit_;
};

// The delays given before the timer thread is up wait with their dates, and
// the thread takes them over while the clock moves: each still falls due at
// its own date, not at a date counted again from a clock that moved during
// the hand-over. (Each test runs in a process of its own: the timer thread
// starts here.)
TEST(DispatchTest, AfterGivenBeforeTheTimerThreadStartsKeepsItsDate) {
  constexpr double kStart = 1000;
  constexpr double kDelay = 64;
  // The clock stops at the date of the delay: a date reckoned later than
  // that is never reached.
  Clock::install(std::make_shared<SteppingClock>(kStart, 1, kStart + kDelay));
  std::atomic<bool> fired{false};
  after(kDelay, mainQueue(), [&] { fired = true; });
  // The loops look at the clock again and again (each look moves it on),
  // until the delay has fired, for 30 s at most.
  const double guard = Clock::realMonotonic() + 30;
  while (!fired.load() && Clock::realMonotonic() < guard) {
    Clock::notifyAdvanced();
    RunLoop::main().runUntil([&] { return fired.load(); }, 0.01);
  }
  EXPECT_TRUE(fired.load());
  Clock::install(nullptr);
}

TEST(DispatchTest, SemaphoreCountsAndTimesOut) {
  Semaphore sem(2);
  EXPECT_TRUE(sem.wait(0));
  EXPECT_TRUE(sem.wait(0));
  EXPECT_FALSE(sem.wait(0));
  const double start = Clock::realMonotonic();
  EXPECT_FALSE(sem.wait(0.05));
  EXPECT_GE(Clock::realMonotonic() - start, 0.045);

  Semaphore copy = sem;  // a handle on the same semaphore
  std::thread t([copy]() mutable { copy.signal(); });
  EXPECT_TRUE(sem.wait(30));
  t.join();

  // A virtual clock does not stop time-outs from passing.
  ScopedVirtualClock clock;
  EXPECT_FALSE(sem.wait(0.01));
}

TEST(DispatchTest, SemaphoreStartingBelowZeroOwesThatManySignals) {
  Semaphore owed(-1);
  owed.signal();
  EXPECT_FALSE(owed.wait(0));
  Semaphore copy = owed;
  std::thread t([copy]() mutable {
    copy.signal();
    copy.signal();
  });
  EXPECT_TRUE(owed.wait(30));
  EXPECT_TRUE(owed.wait(30));
  t.join();
  EXPECT_FALSE(owed.wait(0));
}

// Waiters whose time runs out while signals arrive: every unit is taken
// exactly once, and a waiter that comes later is still woken.
TEST(DispatchTest, TimedSemaphoreWaitersRacingSignalsLoseNoUnit) {
  constexpr int kSignals = 2000;
  Semaphore sem;
  std::atomic<bool> stop{false};
  std::atomic<int> taken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      while (!stop) {
        if (sem.wait(0.0005)) ++taken;
      }
    });
  }
  for (int i = 0; i < kSignals; ++i) {
    sem.signal();
    if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  stop = true;
  for (auto& t : waiters) t.join();
  int left = 0;
  while (sem.wait(0)) ++left;
  EXPECT_EQ(taken + left, kSignals);

  std::thread late([sem]() mutable { sem.signal(); });
  EXPECT_TRUE(sem.wait(30));
  late.join();
}

// A wait whose length is not a number only looks; one longer than any
// process lives waits for its signal (neither overflows the clock).
TEST(DispatchTest, WaitLengthsBeyondTheClock) {
  Semaphore sem;
  EXPECT_FALSE(sem.wait(std::nan("")));
  Group group;
  group.enter();
  EXPECT_FALSE(group.wait(std::nan("")));
  std::thread later([sem, group]() mutable {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sem.signal();
    group.leave();
  });
  EXPECT_TRUE(sem.wait(1e300));
  EXPECT_TRUE(group.wait(1e300));
  later.join();
}

TEST(DispatchTest, GroupWakesEveryWaiterWhenTheLastTaskLeaves) {
  Group group;
  group.enter();
  std::atomic<int> through{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (group.wait(30)) ++through;
    });
  }
  EXPECT_FALSE(group.wait(0.01));
  group.leave();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(through, 3);
}

TEST(DispatchTest, SyncOntoTheQueueYouAreOnIsLoggedAndRunsInline) {
  auto a = createSerialQueue("com.brenoxa.test.a");
  auto b = createSerialQueue("com.brenoxa.test.b");
  LogCapture logs;
  std::vector<std::string> steps;
  sync(a, [&] {
    EXPECT_TRUE(isCurrent(a));
    EXPECT_EQ(currentQueueLabel(), "com.brenoxa.test.a");
    sync(b, [&] {
      EXPECT_TRUE(isCurrent(b));
      sync(a, [&] { steps.push_back("a again"); });  // would wait for itself
    });
    steps.push_back("a done");
  });
  EXPECT_EQ(steps, (std::vector<std::string>{"a again", "a done"}));
  EXPECT_TRUE(logs.containsFragment("com.brenoxa.test.a\" from code already running on it"));

  logs.clear();
  bool inline_ = false;
  sync(mainQueue(), [&] { inline_ = true; });
  EXPECT_TRUE(inline_);
  EXPECT_TRUE(logs.containsFragment("com.apple.main-thread"));

  // A sync onto a concurrent queue runs on the calling thread, on that queue.
  auto c = createConcurrentQueue("com.brenoxa.test.c");
  std::thread::id ranOn;
  sync(c, [&] {
    ranOn = std::this_thread::get_id();
    EXPECT_TRUE(isCurrent(c));
  });
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(DispatchTest, CurrentQueueOutsideAndInsideQueues) {
  EXPECT_TRUE(isCurrent(mainQueue()));
  EXPECT_EQ(currentQueueLabel(), "com.apple.main-thread");
  std::string label;
  bool onMain = true;
  bool onGlobal = false;
  Semaphore done;
  async(globalQueue(Priority::High), [&] {
    label = currentQueueLabel();
    onMain = isCurrent(mainQueue());
    onGlobal = isCurrent(globalQueue(Priority::High));
    done.signal();
  });
  ASSERT_TRUE(done.wait(30));
  EXPECT_EQ(label, "com.apple.root.user-initiated-qos");
  EXPECT_FALSE(onMain);
  EXPECT_TRUE(onGlobal);
  std::string outside = "unset";
  std::thread t([&] { outside = currentQueueLabel(); });
  t.join();
  EXPECT_EQ(outside, "");
}

TEST(DispatchTest, OnceRunsOnceAcrossThreads) {
  OnceFlag flag;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { once(flag, [&] { ++calls; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(calls.load(), 1);
}

struct Tracked : Object {
  explicit Tracked(std::atomic<int>& c) : counter(c) {}
  ~Tracked() override { ++counter; }
  std::atomic<int>& counter;
};

TEST(DispatchTest, ThreadDictionaryValuesLiveUntilTheThreadEnds) {
  std::atomic<int> destroyed{0};
  Semaphore stored;
  Semaphore finish;
  bool sameOnSecondCall = false;
  std::thread t([&] {
    threadDictionary().set("tracked", Value(std::make_shared<Tracked>(destroyed)));
    sameOnSecondCall = threadDictionary().get("tracked").isObject();
    stored.signal();
    finish.wait(30);
  });
  ASSERT_TRUE(stored.wait(30));
  EXPECT_EQ(destroyed.load(), 0) << "alive while the thread runs";
  EXPECT_FALSE(threadDictionary().has("tracked")) << "each thread has its own";
  finish.signal();
  t.join();
  EXPECT_TRUE(sameOnSecondCall);
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(DispatchDeathTest, ProcessExitsWithPoolAndTimerThreadsAlive) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Semaphore ran;
        async(globalQueue(), [ran]() mutable { ran.signal(); });
        async(createSerialQueue("com.brenoxa.test.exit"), [] {});
        after(3600, globalQueue(), [] {});
        async(mainQueue(), [] {});  // never drained
        if (!ran.wait(30)) std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// The first `after` of a process returns before its timer thread is up;
// what it scheduled is listed among the clock's deadlines all along and
// fires on time.
TEST(DispatchDeathTest, AfterBeforeTheTimerThreadIsUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ScopedVirtualClock clock;
        const double due = Clock::monotonic() + 5;
        Semaphore fired;
        after(5, globalQueue(), [fired]() mutable { fired.signal(); });
        for (int i = 0; i < 1000; ++i) {
          const std::vector<double> dates = Clock::pendingDeadlines();
          if (std::find(dates.begin(), dates.end(), due) == dates.end()) std::exit(3);
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (fired.wait(0)) std::exit(4);
        clock.advance(5);
        if (!fired.wait(30)) std::exit(5);
        std::exit(shutdown(30) ? 0 : 6);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace pf::dispatch
