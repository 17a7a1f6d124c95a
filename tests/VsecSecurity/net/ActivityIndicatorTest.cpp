// The network activity indicator manager: counting, the delayed hide on
// virtual time, the enabled switch, and notifications of both HTTP stacks.
#include <gtest/gtest.h>

#include <thread>

#include "NetTestSupport.h"
#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "VsecSecurity/net/VSECNetworkActivityIndicatorManager.h"
#include "platform/foundation/Clock.h"
#include "platform/net/OperationNotifications.h"
#include "platform/uikit/Application.h"
#include "sim/HttpServer.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

using testing::pumpFor;
using testing::pumpUntil;

// This is state of the shared application object, so it carries over between managers and tests.
bool indicatorShown() { return pf::Application::shared().isNetworkActivityIndicatorVisible(); }

// Lets the main queue and the main loop's performs run.
void settle() { pumpFor(0.05); }

TEST(ActivityIndicator, CountNeverGoesBelowZero) {
  auto manager = VSECNetworkActivityIndicatorManager::create();
  // The extra decrement is dropped, not owed: two increments and one decrement afterwards give 1,
  // where a count gone negative would give 0.
  manager->decrementActivityCount();
  EXPECT_EQ(manager->activityCount(), 0);
  manager->incrementActivityCount();
  manager->incrementActivityCount();
  manager->decrementActivityCount();
  EXPECT_EQ(manager->activityCount(), 1);
  // The manager's own flag follows the count even while disabled; the enabled switch governs
  // whether the application's indicator is touched.
  EXPECT_TRUE(manager->isNetworkActivityIndicatorVisible());
  EXPECT_FALSE(manager->isEnabled());
}

TEST(ActivityIndicator, ShownAtOnceHiddenOnlyAfterTheDelay) {
  pf::ScopedVirtualClock clock;
  auto manager = VSECNetworkActivityIndicatorManager::create();
  manager->setEnabled(true);
  manager->incrementActivityCount();
  ASSERT_TRUE(pumpUntil(indicatorShown));
  manager->decrementActivityCount();
  settle();
  EXPECT_TRUE(indicatorShown());
  // Together with the step of 0.02 below this brackets the delay: still shown at 0.16 seconds,
  // hidden once 0.18 have passed.
  clock.advance(0.16);
  settle();
  EXPECT_TRUE(indicatorShown());
  ASSERT_TRUE(pf::testing::advanceWhenArmed(clock, 0.02));
  ASSERT_TRUE(pumpUntil([] { return !indicatorShown(); }));
}

TEST(ActivityIndicator, AnOperationWithinTheDelayKeepsItShown) {
  pf::ScopedVirtualClock clock;
  auto manager = VSECNetworkActivityIndicatorManager::create();
  manager->setEnabled(true);
  manager->incrementActivityCount();
  settle();
  manager->decrementActivityCount();
  settle();
  clock.advance(0.1);
  settle();
  // Comes 0.1 seconds into the delay, while the hide is still pending.
  manager->incrementActivityCount();
  settle();
  // Runs on to 0.1 + 4 * 0.05 = 0.3 seconds, well past the moment of the first hide. Small steps
  // with a settle after each would also catch a brief flicker.
  for (int i = 0; i < 4; ++i) {
    clock.advance(0.05);
    settle();
    EXPECT_TRUE(indicatorShown()) << i;
  }
}

TEST(ActivityIndicator, DisabledNeverTouchesTheIndicator) {
  pf::ScopedVirtualClock clock;
  // Switched on from outside, so that a hide by the disabled manager would be visible when its
  // count returns to 0.
  pf::Application::shared().setNetworkActivityIndicatorVisible(true);
  auto manager = VSECNetworkActivityIndicatorManager::create();
  manager->incrementActivityCount();
  manager->decrementActivityCount();
  settle();
  clock.advance(1);
  settle();
  EXPECT_TRUE(indicatorShown());
  EXPECT_EQ(manager->activityCount(), 0);
}

TEST(ActivityIndicator, CountsNotificationsOfEitherStackByNameOnlyWithAURL) {
  auto manager = VSECNetworkActivityIndicatorManager::create();
  auto& center = pf::NotificationCenter::defaultCenter();
  // Its address serves as the sender. It is no operation at all, so the count can depend on
  // nothing but the name and the URL in the notification.
  int other = 0;
  // As the HTTP client library's operations post them.
  center.post(pf::net::kNetworkingOperationDidStartNotification, &other,
              pf::Value::dictionary({{pf::net::kNetworkingOperationRequestURLKey, "http://h/x"}}));
  EXPECT_EQ(manager->activityCount(), 1);
  center.post(pf::net::kNetworkingOperationDidStartNotification, &other);
  EXPECT_EQ(manager->activityCount(), 1);
  center.post(pf::net::kNetworkingOperationDidFinishNotification, &other,
              pf::Value::dictionary({{pf::net::kNetworkingOperationRequestURLKey, "http://h/x"}}));
  EXPECT_EQ(manager->activityCount(), 0);

  // This stack's own operations, including one whose request has no URL.
  auto server = sim::HttpServer::start();
  server->route("GET", "/x", vsec::testing::reply(200, "x", "text/plain"));
  auto op = SGDHTTPRequestOperation::create(pf::net::URLRequest::withString(server->url("/x")));
  // Sampled at each start notification; a count for the request without URL while the other runs
  // would raise it to 2.
  int peak = 0;
  pf::NotificationCenter::Token t = center.addObserver(
      &peak, kSGDNetworkingOperationDidStartNotification, nullptr,
      [&](const pf::Notification&) { peak = std::max<int>(peak, static_cast<int>(manager->activityCount())); });
  op->start();
  auto noURL = SGDHTTPRequestOperation::create(pf::net::URLRequest());
  noURL->start();
  ASSERT_TRUE(pumpUntil([&] { return op->isFinished() && noURL->isFinished(); }));
  // Lets late notifications arrive before the count is compared with 0.
  pumpFor(0.2);
  // The observer refers to local variables, so it is removed before they go out of scope.
  center.removeObserver(t);
  EXPECT_EQ(peak, 1);
  EXPECT_EQ(manager->activityCount(), 0);
}

TEST(ActivityIndicatorConcurrency, CountFromSeveralThreads) {
  auto manager = VSECNetworkActivityIndicatorManager::create();
  manager->setEnabled(true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread raises the count before lowering it, so the total never meets the floor at
      // zero and no decrement is lost: 4 * (200 - 100) = 400.
      for (int i = 0; i < 200; ++i) manager->incrementActivityCount();
      for (int i = 0; i < 100; ++i) manager->decrementActivityCount();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(manager->activityCount(), 400);
  ASSERT_TRUE(pumpUntil([] { return indicatorShown(); }));
  // The manager's own flag drops at once, without the delay that applies to the application's
  // indicator.
  manager->setActivityCount(0);
  EXPECT_FALSE(manager->isNetworkActivityIndicatorVisible());
}

}  // namespace
}  // namespace vsec
