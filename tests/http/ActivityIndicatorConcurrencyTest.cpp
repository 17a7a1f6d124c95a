// The activity count under notifications arriving on many threads at once:
// no update is lost, and the indicator settles on the main thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "UITestSupport.h"
#include "http/ui/HTNetworkActivityIndicatorManager.h"
#include "platform/uikit/Application.h"

namespace http {
namespace {

TEST(ActivityIndicatorConcurrency, StartsAndFinishesFromManyThreadsBalanceOut) {
  auto manager = HTNetworkActivityIndicatorManager::create();
  manager->setEnabled(true);
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      const void* sender = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(t + 1));
      for (int i = 0; i < kRounds; ++i) {
        testing::postFrom(testing::kStart, sender);
        testing::postFrom(i % 2 ? testing::kFinish : testing::kComplete, sender);
      }
    });
  }
  // Posting never waits for the main thread, so joining here is safe.
  for (auto& th : threads) th.join();
  EXPECT_EQ(manager->activityCount(), 0);
  // The hide timer fires on real time here: 0.17 s.
  ASSERT_TRUE(testing::pumpUntil([] { return !pf::Application::shared().isNetworkActivityIndicatorVisible(); }));
}

}  // namespace
}  // namespace http
