// Monotonic time across changes of the clock in force: whatever a virtual
// clock starts at and whatever the machine's uptime, what was armed under one
// clock falls due under the next after the time it had left.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"

namespace pf {
namespace {

constexpr double kGuard = 30;

// A clock of a test's own whose readings start at `start` and move when told.
class OwnClock final : public Clock {
 public:
  explicit OwnClock(double start) : mono_(start) {}
  double wallNow() const override { return 1'800'000'000.0; }
  double monotonicNow() const override { return mono_.load(); }
  bool isVirtual() const override { return true; }
  void advance(double seconds) {
    mono_.store(mono_.load() + seconds);
    Clock::notifyAdvanced();
  }

 private:
  std::atomic<double> mono_;
};

// One of each thing that waits for monotonic time, all armed `delay` from
// now: a run-loop timer, a delayed perform, a delayed dispatch and a marked
// wait. What fires counts into a counter of its own, which a dispatch that
// outlives the object still finds.
struct Armed {
  explicit Armed(double delay)
      : timer(RunLoop::main().addTimer(delay, false, [f = fired](RunLoop::Timer&) { ++*f; })),
        perform(RunLoop::main().perform([f = fired] { ++*f; }, delay)),
        deadline(std::make_unique<ScopedDeadline>(Clock::monotonic() + delay)) {
    dispatch::after(delay, dispatch::mainQueue(), [f = fired] { ++*f; });
  }
  ~Armed() {
    timer->invalidate();
    RunLoop::main().cancelPerform(perform);
  }
  Armed(const Armed&) = delete;
  Armed& operator=(const Armed&) = delete;

  // The dates still pending, less now: what each has left.
  static std::vector<double> left() {
    std::vector<double> out;
    const double now = Clock::monotonic();
    for (double d : Clock::pendingDeadlines()) out.push_back(d - now);
    return out;
  }
  // Pumps the main loop until the three that fire have fired.
  bool allFire() {
    return RunLoop::main().runUntil([f = fired] { return f->load() == 3; }, kGuard);
  }

  std::shared_ptr<std::atomic<int>> fired = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<RunLoop::Timer> timer;
  std::uint64_t perform;
  std::unique_ptr<ScopedDeadline> deadline;
};

// Every pending date is `expected` away, give or take `slack`.
void expectLeft(double expected, double slack, const char* where) {
  const std::vector<double> left = Armed::left();
  ASSERT_EQ(left.size(), 4u) << where;
  for (double l : left) EXPECT_NEAR(l, expected, slack) << where;
}

TEST(ClockTest, MonotonicTimeGoesOnWhenTheClockInForceChanges) {
  auto made = std::make_shared<VirtualClock>();
  const double before = Clock::monotonic();
  auto first = std::make_shared<VirtualClock>();
  Clock::install(first);
  const double underFirst = Clock::monotonic();
  EXPECT_GE(underFirst, before);
  EXPECT_LT(underFirst - before, kGuard);
  first->advance(7.5);
  EXPECT_DOUBLE_EQ(Clock::monotonic(), underFirst + 7.5);

  // Clocks whose own readings start far above and far below.
  for (double start : {50'000'000.0, 0.0}) {
    const double reached = Clock::monotonic();
    auto next = std::make_shared<OwnClock>(start);
    Clock::install(next);
    EXPECT_NEAR(Clock::monotonic(), reached, 1e-6) << start;
    next->advance(2);
    EXPECT_NEAR(Clock::monotonic(), reached + 2, 1e-6) << start;
  }
  // A virtual clock made before time moved on: its time is set where the
  // process's has got to.
  Clock::install(made);
  EXPECT_DOUBLE_EQ(made->monotonicNow(), Clock::monotonic());
  made->advance(0.25);
  EXPECT_DOUBLE_EQ(made->monotonicNow(), Clock::monotonic());

  const double last = Clock::monotonic();
  Clock::install(nullptr);
  const double after = Clock::monotonic();
  EXPECT_GE(after, last);
  EXPECT_LT(after - last, kGuard);
  // Real time again: it moves on its own, at the real clock's pace.
  const double realStart = Clock::realMonotonic();
  while (Clock::realMonotonic() - realStart < 0.01) {
  }
  EXPECT_GT(Clock::monotonic(), after);
}

// What was armed under the system clock keeps the time it had left when a
// virtual clock takes over; a timer, perform, delayed dispatch and marked
// wait armed under a virtual clock keep it when another virtual clock (whose
// own readings start elsewhere) takes over, and when the system clock does.
TEST(ClockTest, WhatWasArmedUnderOneClockFallsDueAfterTheTimeItHadLeft) {
  {
    Armed armed(3600);
    auto clock = std::make_shared<VirtualClock>();
    Clock::install(clock);
    // A long delay, so that the real time the test takes is small beside it.
    expectLeft(3600, kGuard, "armed under the system clock, under a virtual one");
    clock->advance(3600 - kGuard - 1);
    RunLoop::main().runMode(RunLoop::kDefaultMode, 0);
    EXPECT_EQ(armed.fired->load(), 0);
    clock->advance(kGuard + 1);
    EXPECT_TRUE(armed.allFire());
    Clock::install(nullptr);
  }
  {
    auto first = std::make_shared<VirtualClock>();
    Clock::install(first);
    Armed armed(10);
    first->advance(4);
    for (double start : {50'000'000.0, 0.0}) {
      Clock::install(std::make_shared<OwnClock>(start));
      expectLeft(6, 1e-6, start == 0 ? "under a clock starting at 0" : "under a clock starting at 5e7");
    }
    auto last = std::make_shared<VirtualClock>();
    Clock::install(last);
    last->advance(5.9);
    RunLoop::main().runMode(RunLoop::kDefaultMode, 0);
    EXPECT_EQ(armed.fired->load(), 0) << "due 0.1 s later";
    last->advance(0.1);
    EXPECT_TRUE(armed.allFire());
    Clock::install(nullptr);
  }
  {
    auto clock = std::make_shared<VirtualClock>();
    Clock::install(clock);
    Armed armed(3600);
    clock->advance(600);
    Clock::install(nullptr);
    expectLeft(3000, kGuard, "under the system clock");
  }
}

// Threads reading monotonic time over and over, each counting the readings
// below the one it made before.
class Readers {
 public:
  explicit Readers(int count) : readers_(count) {
    for (Reader& r : readers_) {
      r.thread = std::thread([this, &r] {
        double last = Clock::monotonic();
        while (!stop_.load(std::memory_order_relaxed)) {
          const double now = Clock::monotonic();
          if (now < last) {
            ++r.wentBack;
            r.furthestBack = std::max(r.furthestBack, last - now);
          }
          last = now;
          r.readings.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
  }
  ~Readers() { stop(); }
  Readers(const Readers&) = delete;
  Readers& operator=(const Readers&) = delete;

  // Until every reader has made `more` readings past those made so far.
  bool read(long more) {
    const double start = Clock::realMonotonic();
    for (Reader& r : readers_) {
      const long target = r.readings.load() + more;
      while (r.readings.load() < target) {
        if (Clock::realMonotonic() - start > kGuard) return false;
        std::this_thread::yield();
      }
    }
    return true;
  }
  void stop() {
    stop_ = true;
    for (Reader& r : readers_) {
      if (r.thread.joinable()) r.thread.join();
    }
  }
  // After stop(): what went back, reader by reader ("" when nothing did).
  std::string wentBack() const {
    std::string out;
    for (std::size_t i = 0; i < readers_.size(); ++i) {
      const Reader& r = readers_[i];
      if (r.wentBack == 0) continue;
      out += "reader " + std::to_string(i) + ": " + std::to_string(r.wentBack) + " readings back, up to " +
             std::to_string(r.furthestBack * 1e6) + " us; ";
    }
    return out;
  }

 private:
  struct Reader {
    std::atomic<long> readings{0};
    long wentBack = 0;
    double furthestBack = 0;
    std::thread thread;
  };
  std::atomic<bool> stop_{false};
  std::vector<Reader> readers_;
};

// Threads reading monotonic time while clocks come and go: a virtual clock
// installed, advanced a millisecond and removed, and a clock of a test's own
// (shifted to go on where time had got to) likewise, round after round. No
// thread ever reads a time below one it read before: a date it arms is never
// given the time the clock went back by on top.
TEST(ClockTest, MonotonicTimeNeverGoesBackOnAnyThreadWhileClocksComeAndGo) {
  Readers readers(3);
  ASSERT_TRUE(readers.read(1));
  // Up to 20,000 rounds, fewer on a slow machine: a few seconds at most.
  const double roundsStart = Clock::realMonotonic();
  int rounds = 0;
  for (; rounds < 20'000 && Clock::realMonotonic() - roundsStart < 3; ++rounds) {
    if (rounds % 2 == 0) {
      auto clock = std::make_shared<VirtualClock>();
      Clock::install(clock);
      clock->advance(0.001);
    } else {
      auto clock = std::make_shared<OwnClock>(rounds % 4 == 1 ? 50'000'000.0 : 0.0);
      Clock::install(clock);
      clock->advance(0.001);
    }
    Clock::install(nullptr);
  }
  EXPECT_TRUE(readers.read(1));
  readers.stop();
  EXPECT_EQ(readers.wentBack(), "") << "over " << rounds << " rounds";
}

// The first clock a process installs replaces the system clock read as it
// is, with no lock: threads reading it then go on from where it had got to.
// Each try is a child process of the case's own process (each case runs in
// one of its own), where no clock was installed yet.
TEST(ClockTest, TheFirstClockInstalledGoesOnWhereEveryThreadHadGot) {
  constexpr int kTries = 100;
  int wentBack = 0;
  for (int i = 0; i < kTries; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Readers readers(2);
      if (!readers.read(100)) _exit(2);
      auto clock = std::make_shared<VirtualClock>();
      Clock::install(clock);
      if (!readers.read(100)) _exit(2);
      readers.stop();
      _exit(readers.wentBack().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "try " << i << ": " << status;
    ASSERT_NE(WEXITSTATUS(status), 2) << "try " << i << ": the readers did not read within " << kGuard << " s";
    if (WEXITSTATUS(status) == 1) ++wentBack;
  }
  EXPECT_EQ(wentBack, 0) << "a thread read a time below one it had read, in " << wentBack << " tries of " << kTries;
}

}  // namespace
}  // namespace pf
