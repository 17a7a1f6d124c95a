// The stall monitor's shared state under load (also run under
// ThreadSanitizer): the observer stamping from a busy main loop while the
// monitor thread judges and samples, start and stop against a moving clock,
// and the day's counters counted, read and reloaded from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorManager.h"
#include "Zod/upload/ZodSandboxManager.h"
#include "Zod/crash/ZodThreadCollector.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Zod/crashhandler/ZodScopedStackWalker.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

constexpr double kGuard = 60;
constexpr double kStep = ZodBlockMonitorManager::kSleepStepMs / 1000.0;

class ZodBlockMonitorConcurrencyTest : public ::testing::Test {
 protected:
  ZodBlockMonitorConcurrencyTest() : clock_(pf::Clock::now()) {
    setConsoleLogLevel(5);
    ZodBlockMonitorConfigManager::sharedManager().updateStrategy(
        pf::Value::dictionary({{"B1", pf::Value("1")}, {"B3", pf::Value("600")}}), false);
  }
  ~ZodBlockMonitorConcurrencyTest() override {
    ZodSandboxManager::sharedManager()->waitForPendingWork(kGuard);
    setConsoleLogLevel(0);
  }

  pf::testing::ScopedHome home_;
  pf::ScopedVirtualClock clock_;
  testing::ScopedStackWalker fakeWalker_{[](pid_t, std::uint64_t* buffer) {
    buffer[0] = 0x400010;
    return 1;
  }};
};

TEST_F(ZodBlockMonitorConcurrencyTest, ObserverAndMonitorThreadOnABusyMainLoop) {
  ZodBlockMonitorManager monitor;
  monitor.setMonitor(true);
  monitor.start();
  ASSERT_TRUE(monitor.waitForStepArmedAfter(0, kGuard));
  // A driver moves the clock step by step while the main loop runs many
  // short performs and, now and then, one that holds it over the timeout.
  std::atomic<bool> done{false};
  std::atomic<int> turns{0};
  std::atomic<int> holds{0};
  std::thread driver([&] {
    for (int i = 0; i < 60 || holds < 3; ++i) {
      const std::uint64_t armed = monitor.stepsArmed();
      clock_.advance(kStep);
      if (!monitor.waitForStepArmedAfter(armed, kGuard)) break;
    }
    done = true;
    pf::RunLoop::main().wakeUp();
  });
  std::function<void()> again;
  again = [&] {
    // Now and then a turn holds the loop over two steps (998 ms > 600 ms).
    if (++turns % 200 == 0 && holds < 3) {
      const std::uint64_t from = monitor.stepsArmed();
      const double end = pf::Clock::realMonotonic() + kGuard;
      while (!done && monitor.stepsArmed() < from + 3 && pf::Clock::realMonotonic() < end) std::this_thread::yield();
      ++holds;
    }
    if (!done) pf::RunLoop::main().perform(again);
  };
  pf::RunLoop::main().perform(again);
  EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return done.load(); }, kGuard));
  driver.join();
  EXPECT_GT(turns.load(), 0);
  EXPECT_GE(monitor.dumpsWritten(), 1u);
  monitor.stop();
  EXPECT_FALSE(monitor.isRunning());
}

TEST_F(ZodBlockMonitorConcurrencyTest, StartAndStopWhileTheClockMoves) {
  ZodBlockMonitorManager monitor;
  monitor.setMonitor(true);
  std::atomic<bool> done{false};
  std::thread mover([&] {
    while (!done) {
      clock_.advance(kStep);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 40; ++i) {
    monitor.start();
    pf::RunLoop::main().runMode(pf::RunLoop::kDefaultMode, 0);
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
  }
  done = true;
  mover.join();
}

TEST_F(ZodBlockMonitorConcurrencyTest, CountersFromManyThreads) {
  pf::FileManager::createDirectory(pf::sandbox::documentsDirectory() + "/.vidize", true);
  ZodBlockMonitorConfigManager config;
  constexpr int kThreads = 4;
  constexpr int kUploads = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kUploads; ++i) {
        config.updateTodayConfig(2048, t % 2);
        (void)config.limitToReportOn(1 + static_cast<std::uint64_t>(t % 2));
        (void)config.configValueForKey("B9");
        config.loadTodayConfig();
        if (i % 10 == 0) {
          config.updateStrategy(pf::Value::dictionary({{"B2", pf::Value("1")}, {"B9", pf::Value("5")}}), false);
          (void)config.description();
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(config.waitForPendingWrites(kGuard));
  EXPECT_EQ(kThreads / 2 * kUploads, config.configValueForKey("B9"));
  EXPECT_EQ(kThreads / 2 * kUploads * 2, config.configValueForKey("B10"));
  EXPECT_EQ(kThreads / 2 * kUploads, config.configValueForKey("B7"));
  // The file holds the last count.
  const auto bytes = pf::FileManager::readFile(ZodSandboxManager::sharedManager()->filePathOfTodayConfig());
  ASSERT_TRUE(bytes);
  EXPECT_EQ(config.todayConfig(), pf::PropertyList::read(*bytes));
}

}  // namespace
}  // namespace zod
