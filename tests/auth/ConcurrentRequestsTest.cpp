// Signed requests issued from several threads at once: each is signed with
// the time it carries, each completes once on the main queue, and the spinner
// stops when the last one ends.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "auth/HUEAPIClient.h"
#include "tests/auth/AuthServiceFixture.h"

namespace auth {
namespace {

using testing::Outcome;
using testing::waitOnMain;

class ConcurrentRequestsTest : public testing::AuthServiceTest {
 protected:
  void SetUp() override {
    AuthServiceTest::SetUp();
    client = HUEAPIClient::sharedJsonClient();
  }
  std::shared_ptr<HUEAPIClient> client;
};

TEST_F(ConcurrentRequestsTest, ManyThreadsIssueSignedRequestsAndEachCompletesOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<Outcome> outcomes(kThreads * kEach);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        client->requestJsonDataWithPath(
            "v1/listByDevice", pf::Value::dictionary({{"deviceId", "d" + std::to_string(t * kEach + i)}}), 1,
            outcomes[t * kEach + i].block());
      }
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(waitOnMain([&] {
    for (auto& o : outcomes) {
      if (o.calls == 0) return false;
    }
    return true;
  }));
  for (auto& o : outcomes) {
    EXPECT_EQ(o.calls, 1);
    EXPECT_FALSE(o.error) << (o.error ? o.error->description() : "");
  }
  for (const auto& r : service->received()) EXPECT_TRUE(r.accepted) << r.reason;
  EXPECT_FALSE(client->activity()->isAnimating());
}

}  // namespace
}  // namespace auth
