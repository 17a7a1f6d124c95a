#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace pf {
namespace {

const RunLoop::Mode kCustom = "com.brenoxa.test.custom";

// One turn of the main loop that does not wait.
void turn(const RunLoop::Mode& mode = RunLoop::kDefaultMode) { RunLoop::main().runMode(mode, 0); }

TEST(RunLoopTest, MainLoopBelongsToTheMarkedThread) {
  EXPECT_TRUE(RunLoop::isMainThread());
  EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
  RunLoop* other = nullptr;
  bool otherIsMain = true;
  std::thread t([&] {
    other = &RunLoop::current();
    otherIsMain = RunLoop::isMainThread();
  });
  t.join();
  EXPECT_NE(other, &RunLoop::main());
  EXPECT_FALSE(otherIsMain);
}

TEST(RunLoopTest, DelayZeroPerformRunsOnTheNextTurnNeverInline) {
  auto& loop = RunLoop::main();
  std::vector<std::string> order;
  loop.perform([&] {
    order.push_back("outer");
    loop.perform([&] { order.push_back("inner"); });
    order.push_back("outer done");
  });
  EXPECT_TRUE(order.empty()) << "queued, not run inline";
  turn();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "outer done"}));
  turn();
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "outer done", "inner"}));

  // Work queued by a timer of this turn also waits for the next turn.
  order.clear();
  ScopedVirtualClock clock;
  loop.addTimer(1, false, [&](RunLoop::Timer&) {
    order.push_back("timer");
    loop.perform([&] { order.push_back("from timer"); });
  });
  clock.advance(1);
  turn();
  EXPECT_EQ(order, (std::vector<std::string>{"timer"}));
  turn();
  EXPECT_EQ(order, (std::vector<std::string>{"timer", "from timer"}));
}

TEST(RunLoopTest, PerformsRunInDueOrderThenQueueOrder) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  std::vector<int> order;
  loop.perform([&] { order.push_back(3); }, 20);
  loop.perform([&] { order.push_back(2); }, 10);
  loop.perform([&] { order.push_back(0); });
  loop.perform([&] { order.push_back(1); });
  turn();
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  clock.advance(30);
  turn();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(RunLoopTest, CancelledPerformNeverRuns) {
  auto& loop = RunLoop::main();
  bool cancelledRan = false;
  bool keptRan = false;
  auto cancelled = loop.perform([&] { cancelledRan = true; });
  auto kept = loop.perform([&] { keptRan = true; });
  EXPECT_TRUE(loop.cancelPerform(cancelled));
  EXPECT_FALSE(loop.cancelPerform(cancelled)) << "already cancelled";
  EXPECT_TRUE(loop.runUntil([&] { return keptRan; }, 30));
  turn();
  EXPECT_FALSE(cancelledRan);
  EXPECT_FALSE(loop.cancelPerform(kept)) << "already ran";

  // Cancelled by an earlier perform of the same turn.
  bool victimRan = false;
  std::uint64_t victim = 0;
  loop.perform([&] { EXPECT_TRUE(loop.cancelPerform(victim)); });
  victim = loop.perform([&] { victimRan = true; });
  turn();
  turn();
  EXPECT_FALSE(victimRan);
}

TEST(RunLoopTest, LongTimerFiresUnderVirtualClockWithoutSleeping) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  const double realStart = Clock::realMonotonic();
  int fired = 0;
  auto timer = loop.addTimer(900, false, [&](RunLoop::Timer&) { ++fired; });
  EXPECT_EQ(timer->interval(), 0);
  turn();
  clock.advance(899);
  turn();
  EXPECT_EQ(fired, 0);
  clock.advance(1);
  EXPECT_TRUE(loop.runUntil([&] { return fired == 1; }, 30));
  EXPECT_FALSE(timer->isValid()) << "a one-shot timer ends after firing";
  clock.advance(900);
  turn();
  EXPECT_EQ(fired, 1);
  // Far less than the 900 s a real wait would take (a guard, not a speed test).
  EXPECT_LT(Clock::realMonotonic() - realStart, 30.0);
}

// What tests wait for before they move a virtual clock: the dates of every
// loop's valid timers and delayed performs, and of marked waits, while they
// are pending and no longer.
TEST(RunLoopTest, PendingDeadlinesListWhatWaitsForTheClock) {
  ScopedVirtualClock clock;
  const double now = Clock::monotonic();
  auto listed = [](double date) {
    for (double d : Clock::pendingDeadlines()) {
      if (d == date) return true;
    }
    return false;
  };
  auto& loop = RunLoop::main();
  auto timer = loop.addTimer(5, false, [](RunLoop::Timer&) {});
  const std::uint64_t perform = loop.perform([] {}, 7);
  loop.perform([] {});  // due at once: no date to wait for
  std::atomic<bool> armed{false}, release{false};
  std::thread other([&] {
    // Another thread's loop counts as well.
    auto otherTimer = RunLoop::current().addTimer(9, false, [](RunLoop::Timer&) {});
    armed = true;
    while (!release) std::this_thread::yield();
    otherTimer->invalidate();
  });
  while (!armed) std::this_thread::yield();
  {
    ScopedDeadline wait(now + 11);
    const std::vector<double> dates = Clock::pendingDeadlines();
    EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
    for (double d : {5.0, 7.0, 9.0, 11.0}) EXPECT_TRUE(listed(now + d)) << d;
  }
  EXPECT_FALSE(listed(now + 11));
  release = true;
  other.join();
  EXPECT_FALSE(listed(now + 9)) << "an invalidated timer";
  EXPECT_TRUE(loop.cancelPerform(perform));
  EXPECT_FALSE(listed(now + 7)) << "a cancelled perform";
  clock.advance(5);
  turn();
  EXPECT_FALSE(timer->isValid());
  EXPECT_FALSE(listed(now + 5)) << "a fired one-shot timer";
}

TEST(RunLoopTest, AdvancingTheClockFromAnotherThreadWakesAWaitingLoop) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  bool fired = false;
  loop.addTimer(900, false, [&](RunLoop::Timer&) {
    fired = true;
    loop.stop();
  });
  std::thread advancer([&] { clock.advance(900); });
  // Virtual deadline far away: only the timer's stop() can end this run, and
  // the loop only sees the timer due if the advance woke it.
  const double realStart = Clock::realMonotonic();
  EXPECT_EQ(loop.runMode(RunLoop::kDefaultMode, 1e6), RunLoop::RunResult::Stopped);
  advancer.join();
  EXPECT_TRUE(fired);
  // Far less than the 900 s a real wait would take (a guard, not a speed test).
  EXPECT_LT(Clock::realMonotonic() - realStart, 30.0);
}

TEST(RunLoopTest, RepeatingTimerFiresOnItsGridAndStopsWhenInvalidated) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  const double start = Clock::monotonic();
  int fired = 0;
  auto timer = loop.addTimer(10, true, [&](RunLoop::Timer& t) {
    if (++fired == 4) t.invalidate();
  });
  EXPECT_EQ(timer->interval(), 10);
  EXPECT_EQ(timer->fireDate(), start + 10);
  clock.advance(10);
  turn();
  EXPECT_EQ(fired, 1);
  clock.advance(10);
  turn();
  EXPECT_EQ(fired, 2);
  // Far behind: one firing, then the next date on the grid still ahead.
  clock.advance(35);
  turn();
  turn();
  EXPECT_EQ(fired, 3);
  EXPECT_EQ(timer->fireDate(), start + 60);
  clock.advance(5);
  turn();
  EXPECT_EQ(fired, 4);
  EXPECT_FALSE(timer->isValid());
  clock.advance(100);
  turn();
  EXPECT_EQ(fired, 4);
}

TEST(RunLoopTest, RepeatingTimerOnRealTime) {
  auto& loop = RunLoop::main();
  int fired = 0;
  auto timer = loop.addTimer(0.005, true, [&](RunLoop::Timer&) { ++fired; });
  EXPECT_TRUE(loop.runUntil([&] { return fired >= 3; }, 30));
  timer->invalidate();
  int seen = fired;
  loop.runMode(RunLoop::kDefaultMode, 0.02);
  EXPECT_EQ(fired, seen);
}

TEST(RunLoopTest, TimerCallbackCanReArmAOneShotTimerAndInvalidationReleasesIt) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  int fired = 0;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  auto timer = loop.addTimer(5, false, [&, token](RunLoop::Timer& t) {
    if (++fired == 1) t.setFireDate(Clock::monotonic() + 5);
  });
  token.reset();
  clock.advance(5);
  turn();
  EXPECT_TRUE(timer->isValid()) << "re-armed from its own callback";
  clock.advance(5);
  turn();
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(timer->isValid());
  EXPECT_TRUE(watch.expired()) << "the callback is released once the timer is invalid";
}

TEST(RunLoopTest, FdSourceFiresOnReadiness) {
  auto& loop = RunLoop::main();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string got;
  short seen = 0;
  auto id = loop.addFdSource(fds[0], POLLIN, [&](short revents) {
    seen = revents;
    char buf[16];
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  turn();
  EXPECT_TRUE(got.empty());
  std::thread writer([&] { ASSERT_EQ(write(fds[1], "ab", 2), 2); });
  EXPECT_TRUE(loop.runUntil([&] { return got == "ab"; }, 30));
  writer.join();
  EXPECT_TRUE(seen & POLLIN);

  loop.removeFdSource(id);
  ASSERT_EQ(write(fds[1], "c", 1), 1);
  turn();
  EXPECT_EQ(got, "ab") << "a removed source is not served";
  close(fds[0]);
  close(fds[1]);
}

// A source's events change in place: the same callback is then served for
// the new events only, and a loop already waiting on the old ones (changed
// from another thread) looks again.
TEST(RunLoopTest, FdSourceEventsChangeInPlace) {
  auto& loop = RunLoop::main();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  std::atomic<int> calls{0};
  std::atomic<short> seen{0};
  auto id = loop.addFdSource(fds[0], 0, [&](short revents) {
    seen = revents;
    ++calls;
  });
  turn();
  EXPECT_EQ(calls.load(), 0) << "no events asked for: a readable pipe is not reported";

  std::thread changer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(loop.setFdSourceEvents(id, POLLIN));
  });
  // A run that waits for one source to be served, and looks at nothing
  // else: only the change's own wake-up ends its wait (the guard is for a
  // loop that stays asleep).
  EXPECT_EQ(loop.runMode(RunLoop::kDefaultMode, 30, true), RunLoop::RunResult::HandledSource);
  changer.join();
  EXPECT_EQ(calls.load(), 1);
  EXPECT_TRUE(seen.load() & POLLIN);

  EXPECT_TRUE(loop.setFdSourceEvents(id, 0));
  const int before = calls.load();
  turn();
  EXPECT_EQ(calls.load(), before) << "back to no events: not served";

  loop.removeFdSource(id);
  EXPECT_FALSE(loop.setFdSourceEvents(id, POLLIN)) << "a removed source cannot be changed";
  close(fds[0]);
  close(fds[1]);
}

TEST(RunLoopTest, ClosedDescriptorIsReportedOnceThenDropped) {
  auto& loop = RunLoop::main();
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int calls = 0;
  short last = 0;
  LogCapture logs;
  loop.addFdSource(fds[0], POLLIN, [&](short revents) {
    ++calls;
    last = revents;
  });
  close(fds[0]);
  turn();
  turn();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last & POLLNVAL);
  EXPECT_TRUE(logs.containsFragment("closed while watched"));
  close(fds[1]);
}

TEST(RunLoopTest, ObserversSeeActivitiesInOrder) {
  auto& loop = RunLoop::main();
  std::vector<RunLoop::Activity> seen;
  auto id =
      loop.addObserver(RunLoop::AllActivities, [&](RunLoop::Activity a) { seen.push_back(a); });
  bool otherModeCalled = false;
  const std::uint64_t otherId = loop.addObserver(
      RunLoop::AllActivities, [&](RunLoop::Activity) { otherModeCalled = true; }, kCustom);
  loop.runMode(RunLoop::kDefaultMode, 0);
  EXPECT_EQ(seen, (std::vector<RunLoop::Activity>{RunLoop::Entry, RunLoop::BeforeTimers,
                                                  RunLoop::BeforeSources, RunLoop::BeforeWaiting,
                                                  RunLoop::AfterWaiting, RunLoop::Exit}));
  EXPECT_FALSE(otherModeCalled);

  // A mask selects activities; a removed observer hears nothing more.
  seen.clear();
  loop.removeObserver(id);
  std::vector<RunLoop::Activity> edges;
  const std::uint64_t edgesId = loop.addObserver(RunLoop::Entry | RunLoop::Exit,
                                                 [&](RunLoop::Activity a) { edges.push_back(a); });
  bool done = false;
  loop.perform([&] { done = true; });
  EXPECT_TRUE(loop.runUntil([&] { return done; }, 30));
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(edges, (std::vector<RunLoop::Activity>{RunLoop::Entry, RunLoop::Exit}));
  loop.removeObserver(edgesId);
  loop.removeObserver(otherId);
}

TEST(RunLoopTest, ObserverChangesDuringANotificationAndNestedRunsInOtherModes) {
  auto& loop = RunLoop::main();
  std::vector<std::string> heard;
  std::uint64_t second = 0;
  std::uint64_t third = 0;
  std::uint64_t custom = 0;
  bool nested = false;
  // The first observer, at BeforeSources, removes itself and the second (due
  // later in the same notification), adds a third and runs the loop nested in
  // another mode, where only that mode's observer hears anything.
  std::uint64_t first = 0;
  first = loop.addObserver(RunLoop::BeforeSources, [&](RunLoop::Activity) {
    heard.push_back("first");
    loop.removeObserver(first);
    loop.removeObserver(second);
    third = loop.addObserver(RunLoop::BeforeWaiting | RunLoop::BeforeSources,
                             [&](RunLoop::Activity a) {
                               heard.push_back(a == RunLoop::BeforeWaiting ? "third waiting" : "third sources");
                             },
                             RunLoop::kDefaultMode);
    nested = true;
    loop.runMode(kCustom, 0);
    nested = false;
  });
  second = loop.addObserver(RunLoop::BeforeSources, [&](RunLoop::Activity) { heard.push_back("second"); });
  custom = loop.addObserver(
      RunLoop::Entry, [&](RunLoop::Activity) { heard.push_back(nested ? "custom nested" : "custom"); }, kCustom);
  turn();
  // The outer run's own mode is served again once the nested run is over.
  EXPECT_EQ(heard, (std::vector<std::string>{"first", "custom nested", "third waiting"}));
  heard.clear();
  turn();
  EXPECT_EQ(heard, (std::vector<std::string>{"third sources", "third waiting"}));
  loop.removeObserver(third);
  loop.removeObserver(custom);

  // Removed on the loop's own thread, a callback is released at once.
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> weak = token;
  const std::uint64_t holder = loop.addObserver(RunLoop::AllActivities, [token](RunLoop::Activity) {});
  token.reset();
  turn();
  EXPECT_FALSE(weak.expired());
  loop.removeObserver(holder);
  EXPECT_TRUE(weak.expired());
}

TEST(RunLoopTest, ActivityTimeIsTheTimeTheTurnWorksWith) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  std::vector<std::pair<RunLoop::Activity, double>> times;
  const std::uint64_t id = loop.addObserver(RunLoop::AllActivities, [&](RunLoop::Activity a) {
    times.emplace_back(a, loop.activityTime());
  });
  bool fired = false;
  loop.addTimer(5, false, [&](RunLoop::Timer&) { fired = true; });
  const double start = Clock::monotonic();
  clock.advance(5);
  turn();
  loop.removeObserver(id);
  EXPECT_TRUE(fired);
  ASSERT_EQ(times.size(), 6u);
  for (const auto& [activity, at] : times) EXPECT_DOUBLE_EQ(at, start + 5) << activity;
}

// The time is read again after any work the loop calls out to, so an
// activity never reports a time from before work that ran ahead of it. Each
// case moves a virtual clock by one second from one kind of work.
TEST(RunLoopTest, ActivityTimeIsReadAgainAfterWork) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  using Times = std::vector<std::pair<RunLoop::Activity, double>>;
  Times times;
  const std::uint64_t recorder = loop.addObserver(
      RunLoop::AllActivities,
      [&](RunLoop::Activity a) {
        if (a != RunLoop::Entry && a != RunLoop::Exit) times.emplace_back(a, loop.activityTime());
      },
      RunLoop::kDefaultMode);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct Case {
    const char* work;
    std::function<void()> arrange;  // queues work that advances the clock by 1 s
    Times expected;                 // seconds after the start of the turn
  };
  const auto advance = [&] { clock.advance(1); };
  std::vector<std::uint64_t> extras;
  std::uint64_t source = 0;
  const Case cases[] = {
      {"perform",
       [&] { loop.perform(advance); },
       {{RunLoop::BeforeTimers, 0}, {RunLoop::BeforeSources, 0}, {RunLoop::BeforeWaiting, 1},
        {RunLoop::AfterWaiting, 1}}},
      {"timer",
       [&] { loop.addTimer(0, false, [&](RunLoop::Timer&) { advance(); }); },
       {{RunLoop::BeforeTimers, 0}, {RunLoop::BeforeSources, 1}, {RunLoop::BeforeWaiting, 1},
        {RunLoop::AfterWaiting, 1}}},
      // An observer that does not ask for the time may have worked.
      {"observer",
       [&] {
         extras.push_back(loop.addObserver(RunLoop::BeforeWaiting, [&](RunLoop::Activity) { advance(); }));
       },
       {{RunLoop::BeforeTimers, 0}, {RunLoop::BeforeSources, 0}, {RunLoop::BeforeWaiting, 0},
        {RunLoop::AfterWaiting, 1}}},
      // One that runs the loop nested, whose own observer asks, and works
      // afterwards: the nested run's asking does not count as its own.
      {"observer with a nested run",
       [&] {
         extras.push_back(loop.addObserver(
             RunLoop::BeforeWaiting,
             [&](RunLoop::Activity) {
               loop.runMode(kCustom, 0);
               advance();
             },
             RunLoop::kDefaultMode));
         extras.push_back(loop.addObserver(
             RunLoop::AllActivities, [&](RunLoop::Activity) { loop.activityTime(); }, kCustom));
       },
       {{RunLoop::BeforeTimers, 0}, {RunLoop::BeforeSources, 0}, {RunLoop::BeforeWaiting, 0},
        {RunLoop::AfterWaiting, 1}}},
      // A descriptor is served after AfterWaiting: the run's next turn sees
      // its work.
      {"descriptor",
       [&] {
         ASSERT_EQ(write(fds[1], "x", 1), 1);
         source = loop.addFdSource(fds[0], POLLIN, [&](short) {
           char byte;
           if (read(fds[0], &byte, 1) == 1) advance();
           loop.removeFdSource(source);
         });
       },
       {{RunLoop::BeforeTimers, 0}, {RunLoop::BeforeSources, 0}, {RunLoop::BeforeWaiting, 0},
        {RunLoop::AfterWaiting, 0}, {RunLoop::BeforeTimers, 1}, {RunLoop::BeforeSources, 1},
        {RunLoop::BeforeWaiting, 1}, {RunLoop::AfterWaiting, 1}}},
  };
  for (const Case& c : cases) {
    c.arrange();
    const double start = Clock::monotonic();
    times.clear();
    if (c.expected.size() == 4) {
      turn();
    } else {
      // Later turns of the same run (a new run reads the time afresh).
      EXPECT_TRUE(loop.runUntil([&] { return times.size() >= c.expected.size(); }, 30)) << c.work;
    }
    for (const std::uint64_t id : extras) loop.removeObserver(id);
    extras.clear();
    ASSERT_EQ(times.size(), c.expected.size()) << c.work;
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_EQ(times[i].first, c.expected[i].first) << c.work << " #" << i;
      EXPECT_DOUBLE_EQ(times[i].second, start + c.expected[i].second) << c.work << " #" << i;
    }
  }
  loop.removeObserver(recorder);
  close(fds[0]);
  close(fds[1]);
}

// Time can move while the loop calls out to no work (another thread, or
// here the run's predicate, advances the clock): a turn that finds a timer
// due by then must not keep looking at the earlier reading.
TEST(RunLoopTest, ATimerDueWhileTheTimeWasSharedStillFires) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  const std::uint64_t observer = loop.addObserver(
      RunLoop::AllActivities, [&](RunLoop::Activity) { loop.activityTime(); }, RunLoop::kDefaultMode);
  bool fired = false;
  loop.addTimer(1, false, [&](RunLoop::Timer&) { fired = true; });
  // Asked before the run, then in the first turn after BeforeWaiting: the
  // clock moves there, after the turn's time was read.
  int asked = 0;
  EXPECT_TRUE(loop.runUntil(
      [&] {
        if (++asked == 2) clock.advance(1);
        return fired;
      },
      30));
  loop.removeObserver(observer);
}

// An idle loop reads the time again after each wait, so what it announces
// after waking is never a time from before it slept.
TEST(RunLoopTest, AnIdleLoopSeesTheTimeMoveWhileItWaits) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  const double start = Clock::monotonic();
  std::atomic<bool> announced{false};
  double latest = 0;
  const std::uint64_t observer = loop.addObserver(
      RunLoop::AllActivities,
      [&](RunLoop::Activity) {
        latest = loop.activityTime();
        announced = true;
      },
      RunLoop::kDefaultMode);
  std::thread mover([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!announced && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    clock.advance(1);
  });
  EXPECT_TRUE(loop.runUntil([&] { return latest >= start + 1; }, 30));
  mover.join();
  loop.removeObserver(observer);
}

// A clock that counts its monotonic readings.
class CountingClock final : public Clock {
 public:
  double wallNow() const override { return SystemClock().wallNow(); }
  double monotonicNow() const override {
    reads.fetch_add(1);
    return Clock::realMonotonic();
  }
  mutable std::atomic<long> reads{0};
};

// Watching the loop costs a turn no reading of the clock of its own: the
// time of each activity of a turn is one the turn reads anyway. Only the
// first turn of a run reads once more (before its first perform, which the
// loop reads afterwards). Counted over busy turns (a perform every turn) and
// idle ones, with an observer that asks at every activity of a turn.
TEST(RunLoopTest, WatchingTheLoopAddsNoClockReadToATurn) {
  auto counting = std::make_shared<CountingClock>();
  Clock::install(counting);
  auto& loop = RunLoop::main();
  const auto readsFor = [&](bool watched) {
    std::uint64_t observer = 0;
    if (watched) {
      observer = loop.addObserver(RunLoop::BeforeTimers | RunLoop::BeforeSources | RunLoop::BeforeWaiting |
                                      RunLoop::AfterWaiting,
                                  [&](RunLoop::Activity) { loop.activityTime(); });
    }
    const long before = counting->reads.load();
    int left = 100;
    std::function<void()> work = [&] {
      if (--left > 0) loop.perform(work);
    };
    loop.perform(work);
    EXPECT_TRUE(loop.runUntil([&] { return left <= 0; }, 30));
    for (int i = 0; i < 10; ++i) turn();
    const long reads = counting->reads.load() - before;
    if (observer) loop.removeObserver(observer);
    return reads;
  };
  const long bare = readsFor(false);
  const long watched = readsFor(true);
  Clock::install(nullptr);
  EXPECT_GE(bare, 100);
  EXPECT_LE(watched, bare + 1);
}

TEST(RunLoopTest, SourcesRunOnlyInTheirModes) {
  ScopedVirtualClock clock;
  auto& loop = RunLoop::main();
  std::vector<std::string> ran;
  RunLoop::Mode modeSeen;
  loop.addTimer(
      1, false, [&](RunLoop::Timer&) { ran.push_back("custom timer"); }, kCustom);
  loop.addTimer(1, false, [&](RunLoop::Timer&) { ran.push_back("default timer"); });
  loop.perform(
      [&] {
        ran.push_back("custom perform");
        modeSeen = loop.currentMode();
      },
      0, {kCustom});
  loop.perform([&] { ran.push_back("common perform"); });
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  auto fdId = loop.addFdSource(
      fds[0], POLLIN, [&](short) { ran.push_back("custom fd"); }, kCustom);
  clock.advance(1);

  turn(RunLoop::kDefaultMode);
  EXPECT_EQ(ran, (std::vector<std::string>{"default timer", "common perform"}));
  ran.clear();
  turn(kCustom);
  EXPECT_EQ(ran, (std::vector<std::string>{"custom timer", "custom perform", "custom fd"}));
  EXPECT_EQ(modeSeen, kCustom);
  EXPECT_EQ(loop.currentMode(), "") << "not running any more";
  loop.removeFdSource(fdId);
  close(fds[0]);
  close(fds[1]);

  // A timer added to a further mode runs there as well.
  int fired = 0;
  auto t = loop.addTimer(1, true, [&](RunLoop::Timer&) { ++fired; });
  loop.addTimer(t, kCustom);
  clock.advance(1);
  turn(kCustom);
  EXPECT_EQ(fired, 1);
  // Its callback holds this test's frame: it must not fire in a later test.
  t->invalidate();
}

TEST(RunLoopTest, ReturnAfterSourceHandledAndStop) {
  auto& loop = RunLoop::main();
  int ran = 0;
  loop.perform([&] { ++ran; });
  loop.perform([&] { ++ran; });
  EXPECT_EQ(loop.runMode(RunLoop::kDefaultMode, 5, true), RunLoop::RunResult::HandledSource);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(loop.runMode(RunLoop::kDefaultMode, 5, true), RunLoop::RunResult::HandledSource);
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(loop.runMode(RunLoop::kDefaultMode, 0), RunLoop::RunResult::TimedOut);

  // stop() from another thread ends run(); work performed from there runs first.
  std::thread other([&] {
    loop.perform([&] { ++ran; });
    loop.perform([&] { loop.stop(); });
  });
  loop.run();
  other.join();
  EXPECT_EQ(ran, 3);
}

TEST(RunLoopTest, NestedRunsKeepServingAndStopTheInnermost) {
  auto& loop = RunLoop::main();
  std::vector<std::string> order;
  loop.perform([&] {
    order.push_back("outer");
    loop.perform([&] { order.push_back("nested work"); });
    EXPECT_TRUE(loop.runUntil([&] { return order.size() == 3; }, 30));
    loop.perform([&] { loop.stop(); });
    EXPECT_EQ(loop.runMode(kCustom, 5), RunLoop::RunResult::Stopped);
    order.push_back("outer done");
  });
  loop.perform([&] { order.push_back("second"); });
  EXPECT_TRUE(loop.runUntil([&] { return order.size() == 4; }, 30));
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "second", "nested work", "outer done"}));
}

TEST(RunLoopTest, OnlyItsOwnThreadMayRunALoop) {
  LogCapture logs;
  bool ran = false;
  RunLoop::main().perform([&] { ran = true; });
  std::thread t([&] { EXPECT_FALSE(RunLoop::main().runUntil([&] { return ran; }, 0.1)); });
  t.join();
  EXPECT_FALSE(ran);
  EXPECT_TRUE(logs.containsFragment("can only be run by its own thread"));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran; }, 30));
}

// A loop running on a thread of its own, stopped and joined when the test
// ends (also when an assertion ends it early).
struct WorkerLoop {
  WorkerLoop() {
    dispatch::Semaphore ready;
    thread = std::thread([&] {
      loop = RunLoop::current().shared_from_this();
      ready.signal();
      RunLoop::current().run();
    });
    started = ready.wait(30);
  }
  ~WorkerLoop() { stop(); }
  void stop() {
    if (started) loop->stop();
    if (thread.joinable()) thread.join();
  }
  std::shared_ptr<RunLoop> loop;
  std::thread thread;
  bool started = false;
};

TEST(RunLoopTest, WorkerThreadLoopServesPerformsFromOtherThreads) {
  WorkerLoop worker;
  ASSERT_TRUE(worker.started);
  std::shared_ptr<RunLoop> workerLoop = worker.loop;
  std::atomic<bool> onWorker{false};
  dispatch::Semaphore done;
  const auto mainId = std::this_thread::get_id();
  workerLoop->perform([&] {
    onWorker = std::this_thread::get_id() != mainId;
    done.signal();
  });
  EXPECT_TRUE(done.wait(30));
  EXPECT_TRUE(onWorker);
}

// Work a loop's own thread adds (a perform, a timer, a moved timer, a
// descriptor) wakes nothing: the loop must still see it before it waits, or
// a loop that waits without a time-out would never serve it.
TEST(RunLoopTest, WorkAddedByTheLoopsOwnThreadIsServedBeforeItWaits) {
  WorkerLoop worker;
  ASSERT_TRUE(worker.started);
  std::shared_ptr<RunLoop> workerLoop = worker.loop;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::atomic<int> stage{0};
  dispatch::Semaphore done;
  std::shared_ptr<RunLoop::Timer> timer;
  workerLoop->perform([&] {
    RunLoop& own = RunLoop::current();
    own.perform([&] {
      stage = 1;
      // A timer far off, then moved to now from the loop's own thread.
      timer = own.addTimer(3600, false, [&](RunLoop::Timer&) {
        stage = 2;
        own.addFdSource(pipeFds[0], POLLIN, [&](short) {
          char byte;
          if (read(pipeFds[0], &byte, 1) == 1 && stage.exchange(3) != 3) done.signal();
        });
        ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
      });
      timer->setFireDate(Clock::monotonic());
    });
  });
  EXPECT_TRUE(done.wait(30)) << "stalled at stage " << stage.load();
  worker.stop();
  close(pipeFds[0]);
  close(pipeFds[1]);
}

// Work queued from another thread (a perform, a timer moved to now, a
// descriptor that is ready) reaches a loop that waits without a time-out,
// whether it comes while the loop waits or while it still finishes the turn
// that served the round before: a wake-up lost between the loop's last look
// and its wait would leave a round waiting for its guard.
TEST(RunLoopTest, WorkFromAnotherThreadIsNeverLostBetweenTheLoopsLastLookAndItsWait) {
  WorkerLoop worker;
  ASSERT_TRUE(worker.started);
  std::shared_ptr<RunLoop> workerLoop = worker.loop;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  dispatch::Semaphore served;
  constexpr int kRounds = 3000;
  for (int round = 0; round < kRounds; ++round) {
    switch (round % 3) {
      case 0:
        workerLoop->perform([&] { served.signal(); });
        break;
      case 1: {
        auto timer = workerLoop->addTimer(3600, false, [&](RunLoop::Timer&) { served.signal(); });
        timer->setFireDate(Clock::monotonic());
        break;
      }
      default: {
        // Ready only once its id is known: the callback removes its source.
        auto id = std::make_shared<std::atomic<std::uint64_t>>(0);
        id->store(workerLoop->addFdSource(pipeFds[0], POLLIN, [&, id](short) {
          char byte;
          if (read(pipeFds[0], &byte, 1) != 1) return;
          RunLoop::current().removeFdSource(id->load());
          served.signal();
        }));
        ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
        break;
      }
    }
    ASSERT_TRUE(served.wait(30)) << "round " << round << " was never served";
  }
  worker.stop();
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
}  // namespace pf
