// Work posted to the UI from other threads reaches the main thread (run
// under ThreadSanitizer with the "concurrency" label).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/URLSchemeRegistry.h"
#include "tests/platform/uikit/UIKitFixtures.h"

namespace pf {
namespace {

using testing::pumpUntil;

// Both overrides run on the main thread, which each one checks, and the test also reads the vector
// there, so it needs no lock.
class CountingDelegate : public ApplicationDelegate {
 public:
  std::vector<std::string> calls;  // main thread only
  void didEnterBackground(Application&) override {
    EXPECT_TRUE(RunLoop::isMainThread());
    calls.push_back("didEnterBackground");
  }
  void willEnterForeground(Application&) override {
    EXPECT_TRUE(RunLoop::isMainThread());
    calls.push_back("willEnterForeground");
  }
};

TEST(UIKitConcurrencyTest, LifecycleAskedFromWorkersIsDeliveredOnTheMainThread) {
  auto delegate = std::make_shared<CountingDelegate>();
  auto& app = Application::shared();
  app.launch(delegate);
  std::vector<std::string> posted;  // touched on the main thread only
  bool offMain = false;
  // The observer is registered under the address of posted. The same address removes it at the
  // end, which has to happen before posted and offMain go out of scope because the lambda holds
  // references to them.
  NotificationCenter::defaultCenter().addObserver(
      &posted, "", &app, [&](const Notification& n) {
        if (!RunLoop::isMainThread()) offMain = true;
        posted.push_back(n.name);
      });
  std::thread worker([&app] {
    app.enterBackground();
    app.enterForeground();
  });
  // The worker has finished before the main loop is pumped, so delivery cannot depend on the
  // asking thread still being alive.
  worker.join();
  ASSERT_TRUE(pumpUntil([&] { return delegate->calls.size() == 2; }));
  EXPECT_FALSE(offMain);
  EXPECT_EQ(delegate->calls,
            (std::vector<std::string>{"didEnterBackground", "willEnterForeground"}));
  // Each request posts a pair: leaving gives resign-active then entered-background, returning
  // gives will-enter-foreground then became-active. The two pairs must not interleave or merge.
  EXPECT_EQ(posted, (std::vector<std::string>{kApplicationWillResignActiveNotification,
                                              kApplicationDidEnterBackgroundNotification,
                                              kApplicationWillEnterForegroundNotification,
                                              kApplicationDidBecomeActiveNotification}));
  NotificationCenter::defaultCenter().removeObserver(&posted);
}

TEST(UIKitConcurrencyTest, AlertsShownAndURLsOpenedFromManyThreads) {
  auto registry = std::make_shared<InProcessURLSchemeRegistry>();
  URLSchemeRegistry::install(registry);
  int received = 0;  // main thread only
  registry->registerScheme("yoowa", "com.yoowa.app", [&](const std::string&, const std::string&) {
    EXPECT_TRUE(RunLoop::isMainThread());
    ++received;
    return true;
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 5;
  std::vector<std::thread> workers;
  // Atomic because four workers increment it; received can stay a plain int because its handler
  // runs on the main thread.
  std::atomic<int> opened{0};
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([t, &opened] {
      for (int i = 0; i < kEach; ++i) {
        AlertView::make("alert " + std::to_string(t) + "." + std::to_string(i), "", nullptr, "OK")
            ->show();
        if (Application::shared().openURL("yoowa://app/x/" + std::to_string(i))) ++opened;
        Application::shared().setNetworkActivityIndicatorVisible(i % 2 == 0);
      }
    });
  }
  // The main thread is blocked here and pumps nothing, so show() and openURL() must return without
  // waiting for it, or the join would deadlock.
  for (auto& w : workers) w.join();
  // 4 threads times 5 rounds gives 20 alerts and 20 handled URLs, all delivered by this pumping.
  ASSERT_TRUE(pumpUntil([&] {
    return AlertRegistry::count() == kThreads * kEach && received == kThreads * kEach;
  }));
  EXPECT_EQ(opened.load(), kThreads * kEach);
  EXPECT_EQ(Application::shared().openedURLs().size(), std::size_t(kThreads * kEach));
  // Taps until tap() returns false, so that no alert is left for a later test in the process.
  while (AlertRegistry::tap(0)) {
  }
  // The handler refers to the local received, so the registry is uninstalled before the test
  // returns.
  URLSchemeRegistry::install(nullptr);
}

}  // namespace
}  // namespace pf
