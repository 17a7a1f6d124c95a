#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/NativeSemaphore.h"

namespace pf {
namespace {

using std::chrono::steady_clock;

TEST(NativeSemaphoreTest, KeepsEarlyPostsAndTimesOut) {
  NativeSemaphore sem;
  EXPECT_FALSE(sem.tryWait());
  sem.post();
  sem.post();
  // A post made before the wait is taken even when the deadline has passed.
  EXPECT_TRUE(sem.waitUntil(steady_clock::now() - std::chrono::seconds(1)));
  EXPECT_TRUE(sem.tryWait());
  EXPECT_FALSE(sem.tryWait());

  const auto start = steady_clock::now();
  EXPECT_FALSE(sem.waitUntil(start + std::chrono::milliseconds(50)));
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_FALSE(sem.waitUntil(steady_clock::time_point::min()));
}

std::atomic<int> g_handled{0};
void countSignal(int) { g_handled.fetch_add(1); }

// A signal handler that runs on the waiting thread cuts the kernel's wait
// short (the semaphore calls are never restarted); the wait must go on.
TEST(NativeSemaphoreTest, SignalsToTheWaiterDoNotEndTheWait) {
  struct sigaction action {};
  action.sa_handler = countSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  for (const bool timed : {false, true}) {
    SCOPED_TRACE(timed ? "waitUntil" : "wait");
    g_handled = 0;
    NativeSemaphore sem;
    std::atomic<bool> posted{false};
    std::atomic<bool> returned{false};
    bool woken = false;
    bool postedBeforeReturn = false;
    std::thread waiter([&] {
      if (timed) {
        woken = sem.waitUntil(steady_clock::now() + std::chrono::seconds(60));
      } else {
        sem.wait();
        woken = true;
      }
      postedBeforeReturn = posted.load();
      returned = true;
    });
    // Several signals, spaced out so that most of them find the thread
    // asleep in the wait.
    for (int sent = 0; sent < 5 && !returned; ++sent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(pthread_kill(waiter.native_handle(), SIGUSR1), 0);
    }
    const auto guard = steady_clock::now() + std::chrono::seconds(30);
    while (g_handled.load() < 5 && !returned && steady_clock::now() < guard) std::this_thread::yield();
    EXPECT_FALSE(returned.load()) << "the wait ended with no post";
    posted = true;
    sem.post();
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(postedBeforeReturn);
  }
  sigaction(SIGUSR1, &previous, nullptr);
}

}  // namespace
}  // namespace pf
