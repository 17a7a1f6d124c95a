// Long-lived threads of ours end, joined, in the app host's shutdown order:
// a loop thread finishes the work it runs and stops turning; the worker pool
// and the timer thread of `after` end the same way; work queued afterwards
// is kept and never runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"

namespace pf {
namespace {

TEST(ShutdownTest, LoopThreadFinishesItsWorkThenStopsAndJoins) {
  auto* thread = new RunLoopThread();  // owners keep theirs for the process's life
  std::atomic<bool> setUpOnThread{false};
  std::thread::id caller = std::this_thread::get_id();
  thread->start("test.loop", [&] { setUpOnThread = std::this_thread::get_id() != caller; });
  EXPECT_TRUE(setUpOnThread);
  std::atomic<bool> started{false}, finished{false}, late{false};
  thread->loop().perform([&] {
    started = true;
    // A nested run stopped from outside ends that run only, not the thread.
    RunLoop::current().runMode(RunLoop::kDefaultMode, 0.05);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  while (!started) std::this_thread::yield();
  EXPECT_TRUE(thread->stop(60));
  EXPECT_TRUE(finished);
  thread->loop().perform([&] { late = true; });
  EXPECT_TRUE(thread->stop(60));  // a second stop has nothing left to do
  EXPECT_FALSE(late);
}

// Work that would never end on its own (a page's endless script) stops at its
// next park point once the stop began: stop() answers at once, well within
// its guard, and the work goes no further.
TEST(ShutdownTest, LoopThreadInEndlessWorkParksAtItsStop) {
  auto* thread = new RunLoopThread();  // owners keep theirs for the process's life
  thread->start("test.endless");
  std::atomic<long> turns{0};
  thread->loop().perform([&] {
    for (;;) {
      thread->parkIfStopping();
      ++turns;
    }
  });
  while (turns.load() < 1000) std::this_thread::yield();
  thread->parkIfStopping();  // another thread's call returns at once
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(thread->stop(60));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const long atStop = turns.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(turns.load(), atStop);
  EXPECT_TRUE(thread->stop(60));  // a second stop has nothing left to do
}

TEST(ShutdownTest, PoolAndTimerThreadEndJoinedAndRunNothingAfterwards) {
  std::atomic<bool> started{false}, finished{false}, late{false}, timed{false};
  dispatch::async(dispatch::globalQueue(), [&] {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    finished = true;
  });
  dispatch::after(3600, dispatch::globalQueue(), [&] { timed = true; });
  while (!started) std::this_thread::yield();
  EXPECT_TRUE(dispatch::shutdown(60));
  EXPECT_TRUE(finished);
  dispatch::async(dispatch::globalQueue(), [&] { late = true; });
  EXPECT_TRUE(dispatch::shutdown(60));
  EXPECT_FALSE(late);
  EXPECT_FALSE(timed);
}

}  // namespace
}  // namespace pf
