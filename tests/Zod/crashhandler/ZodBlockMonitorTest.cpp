// The stall monitor on the real main run loop: a task holds the main loop
// while the test moves a virtual clock one 499 ms step at a time, each step
// only once the monitor thread's sleep for it is armed.
#include "Zod/crashhandler/internal/ZodBlockMonitorManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodRuntime.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/upload/ZodSandboxManager.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodThreadCollector.h"
#include "Zod/protocol/ZodExpObj.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIKitConstants.h"
#include "tests/Zod/crashhandler/ZodScopedStackWalker.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

constexpr double kMonitorGuard = 60;  // real seconds for anything the test waits for
constexpr double kStep = ZodBlockMonitorManager::kSleepStepMs / 1000.0;

class ZodBlockMonitorTest : public ::testing::Test {
 protected:
  ZodBlockMonitorTest() : clock_(pf::Clock::now()) {
    // The shared parts (the stall dump folder among them) are made anew under
    // this test's home.
    ZodRuntime::reset();
    setConsoleLogLevel(5);
    ZodBlockMonitorConfigManager::sharedManager().updateStrategy(pf::Value::dictionary({{"B1", pf::Value("1")}}),
                                                                 false);
    monitor_.setMonitor(true);
  }
  ~ZodBlockMonitorTest() override {
    monitor_.stop();
    ZodSandboxManager::sharedManager()->waitForPendingWork(kMonitorGuard);
    if (HasFailure()) {
      for (const std::string& line : log_.lines()) std::fprintf(stderr, "log: %s\n", line.c_str());
    }
    setConsoleLogLevel(0);
  }

  // With `fakeStack` the main thread's "stack" is what the test says it is.
  void startMonitor(bool fakeStack = true) {
    if (fakeStack) {
      fakeWalker_.emplace([stack = stack_](pid_t, std::uint64_t* buffer) {
        const int variant = stack->load();
        for (int i = 0; i < 8; ++i) buffer[i] = 0x400000 + 0x1000 * static_cast<std::uint64_t>(variant) + 16 * i;
        return 8;
      });
    }
    monitor_.start();
    ASSERT_TRUE(monitor_.isRunning());
    // The first pass has judged and its sleep is armed.
    ASSERT_TRUE(monitor_.waitForStepArmedAfter(0, kMonitorGuard));
  }

  // Runs `body` inside one perform of the main loop, which stays busy in
  // that pass until the body returns.
  void holdMainLoop(const std::function<void()>& body) {
    bool done = false;
    pf::RunLoop::main().perform([&] {
      body();
      done = true;
    });
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return done; }, kMonitorGuard));
  }

  // Moves virtual time by one sleep step (the step is armed) and waits until
  // the monitor has judged and armed its next step.
  void step(int count = 1) {
    for (int i = 0; i < count; ++i) {
      const std::uint64_t armed = monitor_.stepsArmed();
      clock_.advance(kStep);
      ASSERT_TRUE(monitor_.waitForStepArmedAfter(armed, kMonitorGuard));
    }
  }

  std::size_t dumpFiles() {
    ZodSandboxManager::sharedManager()->waitForPendingWork(kMonitorGuard);
    return pf::FileManager::contentsOfDirectory(ZodSandboxManager::sharedManager()->directoryBlockData()).size();
  }

  pf::testing::ScopedHome home_;
  pf::ScopedVirtualClock clock_;
  pf::LogCapture log_;
  std::shared_ptr<std::atomic<int>> stack_ = std::make_shared<std::atomic<int>>(0);
  // Put back once the monitor has stopped (members go after the body above).
  std::optional<testing::ScopedStackWalker> fakeWalker_;
  ZodBlockMonitorManager monitor_;
};

TEST_F(ZodBlockMonitorTest, OneStallWithOneStackIsDumpedOnceThenBacksOff) {
  startMonitor();
  holdMainLoop([&] {
    step(5);  // 2495 ms: below the 2500 ms timeout
    EXPECT_EQ(0u, monitor_.dumpsWritten());
    step();  // 2994 ms
    EXPECT_EQ(1u, monitor_.dumpsWritten());
    step(19);
  });
  EXPECT_EQ(1u, monitor_.dumpsWritten());
  EXPECT_EQ(1u, dumpFiles());
  // Six healthy passes and the dumping one sleep one step; the same stack
  // then backs off 1000, 1500, 2500, 4000, 6500 ms.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1, 1, 1, 1, 2, 3, 5, 8, 13}), monitor_.sleepSteps());
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: check runloop timeout 2994 > 2500 ms"));
  EXPECT_TRUE(log_.contains("Ruzar: Dump the live threads with block duration: 2994 ms"));
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: check the block is different, timeinterval = 2994"));
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: check the block is same, timeinterval = 3993"));
  // The stall is over: the next passes judge nothing and sleep single steps.
  step(13);
  step(2);
  const auto steps = monitor_.sleepSteps();
  EXPECT_EQ((std::vector<int>{1, 1}), std::vector<int>(steps.end() - 2, steps.end()));
}

TEST_F(ZodBlockMonitorTest, AChangingStackIsDumpedAtEveryChange) {
  startMonitor();
  holdMainLoop([&] {
    step(6);
    for (int variant = 1; variant <= 3; ++variant) {
      stack_->store(variant);
      step();
    }
    step(3);  // the last stack stays: backs off, no dump
  });
  EXPECT_EQ(4u, monitor_.dumpsWritten());
  EXPECT_EQ(4u, dumpFiles());
}

TEST_F(ZodBlockMonitorTest, WithoutRepeatFilterEveryJudgedPassDumps) {
  monitor_.setNeedFilterRepeat(false);
  startMonitor();
  holdMainLoop([&] { step(9); });
  EXPECT_EQ(4u, monitor_.dumpsWritten());
  EXPECT_FALSE(log_.containsFragment("check the block is"));
}

TEST_F(ZodBlockMonitorTest, ApplicationTimeoutDecides) {
  ZodBlockMonitorConfigManager::sharedManager().setUserRunloopTimeout(500);
  startMonitor();
  holdMainLoop([&] { step(2); });
  EXPECT_EQ(1u, monitor_.dumpsWritten());
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: check runloop timeout 998 > 500 ms"));
}

TEST_F(ZodBlockMonitorTest, IdleLoopAfterBeforeWaitingIsNeverStalled) {
  startMonitor();
  // The idle main loop still wakes now and then (its run's own checks). Time
  // moves only while it sleeps: on a loaded machine the main thread may lose
  // its core between waking and sleeping again, and virtual time racing on
  // meanwhile would be a stall the loop never had.
  std::atomic<bool> sleeping{false};
  const std::uint64_t observer = pf::RunLoop::main().addObserver(
      pf::RunLoop::BeforeWaiting | pf::RunLoop::AfterWaiting | pf::RunLoop::Exit,
      [&](pf::RunLoop::Activity activity) { sleeping = activity == pf::RunLoop::BeforeWaiting; });
  std::atomic<bool> done{false};
  std::thread driver([&] {
    for (int i = 0; i < 30; ++i) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(kMonitorGuard);
      while (!sleeping && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      step();
    }
    done = true;
    pf::RunLoop::main().wakeUp();
  });
  EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return done.load(); }, kMonitorGuard));
  driver.join();
  pf::RunLoop::main().removeObserver(observer);
  EXPECT_EQ(0u, monitor_.dumpsWritten());
  EXPECT_FALSE(log_.containsFragment("check runloop timeout"));
}

TEST_F(ZodBlockMonitorTest, NothingIsJudgedInTheBackground) {
  startMonitor();
  pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidEnterBackgroundNotification);
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: app enter background"));
  holdMainLoop([&] {
    step(10);
    EXPECT_EQ(0u, monitor_.dumpsWritten());
    pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillEnterForegroundNotification);
    step();
  });
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: app become active"));
  EXPECT_EQ(1u, monitor_.dumpsWritten());
}

TEST_F(ZodBlockMonitorTest, NoStallWhileACrashIsBeingRecorded) {
  // The process-wide crash record: its type is put back for the cases after.
  struct RecordedType {
    RecordedType() : before(ZodCrashData::expData().type()) { ZodCrashData::expData().setType("100"); }
    ~RecordedType() { ZodCrashData::expData().setType(before); }
    std::string before;
  } recorded;
  startMonitor();
  holdMainLoop([&] { step(8); });
  monitor_.stop();
  EXPECT_EQ(0u, monitor_.dumpsWritten());
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: there is an exception occur, ignore it"));
}

TEST_F(ZodBlockMonitorTest, StartStopAndTermination) {
  startMonitor();
  monitor_.start();
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: monitor is running ..."));
  EXPECT_TRUE(monitor_.isRunning());
  // The strategy switched off: a start stops it.
  ZodBlockMonitorConfigManager::sharedManager().updateStrategy(pf::Value::dictionary(), false);
  monitor_.start();
  EXPECT_FALSE(monitor_.isRunning());
  EXPECT_TRUE(log_.containsFragment("<INFO> Ruzar: BlockMonitor: stop monitor in the thread <Thread: "));
  monitor_.stop();
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: monitor is stop."));

  ZodBlockMonitorConfigManager::sharedManager().updateStrategy(pf::Value::dictionary({{"B1", pf::Value("1")}}),
                                                               false);
  monitor_.toggleBlockMonitor(true);
  ASSERT_TRUE(monitor_.isRunning());
  // Terminating stops it; the subscription goes with it.
  pf::NotificationCenter::defaultCenter().post(pf::kApplicationWillTerminateNotification);
  EXPECT_TRUE(log_.contains("<INFO> Ruzar: BlockMonitor: app will terminate"));
  EXPECT_FALSE(monitor_.isRunning());
  log_.clear();
  pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidEnterBackgroundNotification);
  EXPECT_FALSE(log_.containsFragment("app enter background"));
  // A stop ends the sleep at once: the virtual clock never moves here.
  const std::uint64_t armed = monitor_.stepsArmed();
  monitor_.toggleBlockMonitor(true);
  ASSERT_TRUE(monitor_.waitForStepArmedAfter(armed, kMonitorGuard));
  monitor_.toggleBlockMonitor(false);
  EXPECT_FALSE(monitor_.isRunning());
  EXPECT_FALSE(monitor_.monitor());
}

TEST_F(ZodBlockMonitorTest, RealSampleOfTheMainThreadIsWrittenAsAStallRecord) {
  startMonitor(/*fakeStack=*/false);
  // The task spins while another thread moves the clock, so the platform's
  // own walk finds the main thread running.
  std::atomic<bool> done{false};
  holdMainLoop([&] {
    std::thread driver([&] {
      step(6);
      done = true;
    });
    while (!done) std::this_thread::yield();
    driver.join();
  });
  ASSERT_GE(monitor_.dumpsWritten(), 1u);
  ASSERT_TRUE(ZodSandboxManager::sharedManager()->waitForPendingWork(kMonitorGuard));
  const auto files = ZodSandboxManager::sharedManager()->searchBlockDumpDataFile();
  ASSERT_FALSE(files.empty());
  const auto bytes = pf::FileManager::readFile(files.back());
  ASSERT_TRUE(bytes);
  ZodExpObj record;
  ASSERT_TRUE(record.setEncodeData(*bytes));
  EXPECT_EQ("103", record.crashType.string());
}

}  // namespace
}  // namespace zod
