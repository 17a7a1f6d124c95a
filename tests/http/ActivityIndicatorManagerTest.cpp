// The network activity indicator manager: counting from the operation and
// task notifications, the 0.17 s hide delay on virtual time, the enabled
// switch, and a real operation against a loopback server.
#include <gtest/gtest.h>

#include <vector>

#include "UITestSupport.h"
#include "http/HTHTTPRequestOperation.h"
#include "http/ui/HTNetworkActivityIndicatorManager.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/Application.h"
#include "sim/HttpServer.h"
#include "tests/support/TestSupport.h"

namespace http {
namespace {

using testing::postFrom;
using testing::pumpUntil;
using testing::settle;

// Drives the manager's activity count with posted notifications, direct calls and one real
// request, then reads back the count and the shared application's indicator flag. That flag sits
// in one process-wide Application, so it outlives the manager of a single test. The flag changes
// some time after the count does, so tests pump the main thread with pumpUntil or settle before
// they read it. Tests of the delay install a ScopedVirtualClock before they touch a manager, so
// its time moves by the test's own advances.
bool indicatorShown() { return pf::Application::shared().isNetworkActivityIndicatorVisible(); }

TEST(ActivityIndicatorManager, CountFollowsTheNotifications) {
  const int a = 0, b = 0;
  struct Step {
    const char* name;
    const void* sender;
    std::string url;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::int64_t count;
  };
  // The last case runs 1, 2, 1, 2, 1: a suspended task gives up its place in the count and a
  // second resume takes it again.
  const std::vector<Case> cases = {
      {"two starts, one finish",
       {{testing::kStart, &a, "u"}, {testing::kStart, &b, "u"}, {testing::kFinish, &a, "u"}},
       1},
      {"a finish at 0 stays at 0", {{testing::kFinish, &a, "u"}}, 0},
      {"a start without a request URL is not counted", {{testing::kStart, &a, ""}}, 0},
      {"a finish without a request URL is not counted", {{testing::kStart, &a, "u"}, {testing::kFinish, &a, ""}}, 1},
      {"task resume counts, suspend and complete end",
       {{testing::kResume, &a, "u"},
        {testing::kResume, &b, "u"},
        {testing::kSuspend, &a, "u"},
        {testing::kResume, &a, "u"},
        {testing::kComplete, &b, "u"}},
       1},
  };
  for (const Case& c : cases) {
    // A new manager for each case starts from 0 and hears notifications from its creation. It is
    // not enabled here, so counting does not depend on the switch.
    auto manager = HTNetworkActivityIndicatorManager::create();
    for (const Step& s : c.steps) postFrom(s.name, s.sender, s.url);
    EXPECT_EQ(manager->activityCount(), c.count) << c.what;
    EXPECT_EQ(manager->isNetworkActivityIndicatorVisible(), c.count > 0) << c.what;
  }
  EXPECT_EQ(HTNetworkActivityIndicatorManager::keyPathsForValuesAffectingIsNetworkActivityIndicatorVisible(),
            std::set<std::string>({"activityCount"}));
}

TEST(ActivityIndicatorManager, CountObserversHearEveryChange) {
  auto manager = HTNetworkActivityIndicatorManager::create();
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  auto token =
      manager->addActivityCountObserver([&](std::int64_t from, std::int64_t to) { seen.emplace_back(from, to); });
  manager->incrementActivityCount();
  manager->setActivityCount(5);
  manager->decrementActivityCount();
  manager->removeActivityCountObserver(token);
  manager->decrementActivityCount();
  // Setting 5 is heard as one change from 1 to 5, not as four steps, and the decrement from 4 to 3
  // after the removal is not heard.
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {1, 5}, {5, 4}}));
}

TEST(ActivityIndicatorManager, ShownAtOnceAndHiddenOnlyAfterTheDelay) {
  pf::ScopedVirtualClock clock;
  // The shared manager outlives this test, so the two increments below are matched by two
  // decrements, which bring the count back to where it began.
  auto manager = HTNetworkActivityIndicatorManager::sharedManager();
  EXPECT_EQ(manager, HTNetworkActivityIndicatorManager::sharedManager());
  manager->setEnabled(true);
  manager->incrementActivityCount();
  ASSERT_TRUE(pumpUntil([] { return indicatorShown(); }));
  manager->decrementActivityCount();
  settle();
  clock.advance(0.16);
  settle();
  EXPECT_TRUE(indicatorShown());
  // A request within the delay keeps it on: the pending hide finds work.
  manager->incrementActivityCount();
  settle();
  // Time is now 0.18 s past the first decrement, beyond the 0.17 s delay, yet the count is 1
  // again.
  clock.advance(0.02);
  settle();
  EXPECT_TRUE(indicatorShown());
  manager->decrementActivityCount();
  settle();
  ASSERT_TRUE(pf::testing::advanceWhenArmed(clock, 0.17));
  ASSERT_TRUE(pumpUntil([] { return !indicatorShown(); }));
}

TEST(ActivityIndicatorManager, DisabledNeverTouchesTheApplication) {
  pf::ScopedVirtualClock clock;
  auto manager = HTNetworkActivityIndicatorManager::create();
  // Switched on by hand, so that a hide from the disabled manager would show up as a change in the
  // last check.
  pf::Application::shared().setNetworkActivityIndicatorVisible(true);
  manager->incrementActivityCount();
  manager->decrementActivityCount();
  settle();
  clock.advance(1);
  settle();
  EXPECT_TRUE(indicatorShown());
  EXPECT_EQ(manager->activityCount(), 0);
}

TEST(ActivityIndicatorManager, ARealOperationIsCountedWhileItRuns) {
  auto server = sim::HttpServer::start();
  server->route("GET", "/slow", sim::Reply{200, "ok", "text/plain", {}});
  // The reply is held for 300 ms, so the count of 1 lasts long enough for the polling to see it.
  server->setFault("/slow", sim::Fault{std::chrono::milliseconds(300), {}, false, false});
  auto manager = HTNetworkActivityIndicatorManager::create();
  manager->setEnabled(true);
  auto operation = HTHTTPRequestOperation::initWithRequest(pf::net::URLRequest(*pf::URL::parse(server->url("/slow"))));
  bool done = false;
  operation->setCompletionBlockWithSuccess([&](auto&, auto&) { done = true; }, [&](auto&, auto&) { done = true; });
  operation->start();
  ASSERT_TRUE(pumpUntil([&] { return manager->activityCount() == 1; }));
  // The completion block and the count's return to 0 are separate events in no promised order, so
  // one condition waits for both.
  ASSERT_TRUE(pumpUntil([&] { return done && manager->activityCount() == 0; }));
}

}  // namespace
}  // namespace http
