// Four threads reporting under the send-now, batch and period strategies
// while the collection stand-in answers: the task queue, the store's and the
// uploader's all busy at once (run under ThreadSanitizer with the label
// "concurrency"). Every event reaches the stand-in exactly once.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "analytics/YWStatReport.h"
#include "tests/analytics/UploadFixture.h"

namespace analytics {
namespace {

class ReportConcurrencyTest : public testing::UploadFixture {};

TEST_F(ReportConcurrencyTest, FourThreadsUnderStrategiesOneTwoAndFive) {
  config().setSmartReporting(false);
  config().setMinBatchReportCount(7);
  constexpr int kThreads = 4;
  constexpr int kEach = 15;
  int total = 0;
  for (std::int32_t strategy : {1, 2, 5}) {
    config().setReportStrategy(strategy);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([strategy, t] {
        for (int i = 0; i < kEach; ++i) {
          YWStatReportEvent(testing::customEvent(std::to_string(strategy) + "-" + std::to_string(t) + "-" +
                                                 std::to_string(i)));
        }
      });
    }
    for (auto& thread : threads) thread.join();
    total += kThreads * kEach;
    // The decisions of this strategy are taken before the next one is set.
    pf::dispatch::sync(runtime().taskQueue(), [] {});
  }
  // Whatever still waits goes out now.
  drain();
  store().sendCachedEvents(-1);
  ASSERT_TRUE(collector().waitForEvents(static_cast<std::size_t>(total), std::chrono::seconds(60)));
  drain();
  const std::vector<std::string> ids = receivedIds();
  EXPECT_EQ(static_cast<std::size_t>(total), ids.size());
  EXPECT_EQ(ids.size(), std::set<std::string>(ids.begin(), ids.end()).size());
  EXPECT_TRUE(storedIds().empty());
  for (const auto& r : collector().received()) EXPECT_TRUE(r.accepted) << r.reason;
}

}  // namespace
}  // namespace analytics
