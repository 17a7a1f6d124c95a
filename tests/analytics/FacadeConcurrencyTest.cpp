// The facade used from several threads while the application's lifecycle
// notifications arrive on the main thread (run under ThreadSanitizer with
// the label "concurrency").
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "platform/uikit/UIKitConstants.h"
#include "tests/analytics/FacadeFixture.h"

namespace analytics {
namespace {

using testing::FacadeFixture;

class FacadeConcurrencyTest : public FacadeFixture {};

TEST_F(FacadeConcurrencyTest, FourThreadsTrackWhileTheApplicationComesAndGoes) {
  // On Wi-Fi with smart reporting every event is sent at once, so the task
  // queue, the store's and the uploader's all run meanwhile.
  setNetwork(testing::kWiFi);
  config().setReportStrategy(3);
  YWStat::startWithAppkey(std::string("k"));
  constexpr int kThreads = 4;
  constexpr int kEach = 20;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &running] {
      const std::string page = "page" + std::to_string(t);
      for (int i = 0; i < kEach; ++i) {
        const std::string id = "c" + std::to_string(t) + "-" + std::to_string(i);
        YWStat::trackCustomEvent(id, pf::Value());
        YWStat::trackPageViewBegin(page);
        YWStat::trackCustomEventBegin(std::string("timed"), pf::Value::array({pf::Value(t)}));
        YWStat::reportAccount(std::string("a"), static_cast<std::uint32_t>(t), std::nullopt);
        YWStat::trackCustomEventEnd(std::string("timed"), pf::Value::array({pf::Value(t)}));
        YWStat::trackPageViewEnd(page);
      }
      --running;
    });
  }
  const char* cycle[] = {pf::kApplicationWillResignActiveNotification,
                         pf::kApplicationDidEnterBackgroundNotification,
                         pf::kApplicationWillEnterForegroundNotification,
                         pf::kApplicationDidBecomeActiveNotification};
  while (running > 0) {
    for (const char* name : cycle) post(name);
  }
  for (std::thread& thread : threads) thread.join();
  drain();
  // Every one-shot custom event arrived once, uploaded or stored.
  std::map<std::string, int> seen;
  for (const pf::Value& event : collector().events()) seen[event.get("ei").stringValue()]++;
  for (const pf::Value& event : stored()) seen[event.get("ei").stringValue()]++;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      EXPECT_EQ(1, seen["c" + std::to_string(t) + "-" + std::to_string(i)]) << t << " " << i;
    }
  }
  EXPECT_EQ(kThreads * kEach, seen["timed"]);
}

TEST_F(FacadeConcurrencyTest, ThePreStartListIsDrainedWhileOthersAddToIt) {
  config().setSessionTimeoutSecs(0);
  constexpr int kAdders = 3;
  constexpr int kEach = 30;  // with the start's session, below the list's 128
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kAdders; ++t) {
    threads.emplace_back([&ready] {
      ++ready;
      while (ready < kAdders + 1) std::this_thread::yield();
      for (int i = 0; i < kEach; ++i) YWStat::startNewSession();
    });
  }
  threads.emplace_back([&ready] {
    ++ready;
    while (ready < kAdders + 1) std::this_thread::yield();
    YWStat::startWithAppkey(std::string("k"));
  });
  for (std::thread& thread : threads) thread.join();
  // One more event takes along whatever was added after the drain.
  YWStat::trackCustomEvent(std::string("last"), pf::Value());
  const std::vector<pf::Value> events = stored();
  std::set<std::int64_t> sessions;
  int envs = 0;
  for (const pf::Value& event : events) {
    if (event.get("et").intValue() != 2) continue;
    ++envs;
    sessions.insert(event.get("si").integerValue());
  }
  EXPECT_EQ(kAdders * kEach + 1, envs);
  EXPECT_EQ(static_cast<std::size_t>(envs), sessions.size());
  EXPECT_EQ("last", events.back().get("ei").stringValue());
  pf::MutexLock lock(state().preStartMutex);
  EXPECT_TRUE(state().preStartEvents.empty());
}

}  // namespace
}  // namespace analytics
