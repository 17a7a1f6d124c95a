/*
 * Checks how reachability flags become answers, texts and notifications. Most tests put a fake
 * source into the current runtime through withFlags() and question the object built on it; one
 * goes through the real constructors with the flags fixed by a setting. The last two cover the
 * notifier's life: a start that fails must leave nothing behind, while a successful one keeps the
 * object alive until it is stopped. An AnalyticsEnvironment has to exist before the first object
 * is made, because the source is installed in the runtime current at that moment.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "analytics/YWStatReachability.h"
#include "analytics/YWStatRuntime.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "tests/analytics/AnalyticsFixture.h"

namespace analytics {
namespace {

using pf::net::FakeReachabilitySource;
using testing::AnalyticsEnvironment;

// No value stands for flags that cannot be read. The caller can take the fake through `source` to
// change the flags later, which is how the notifier test triggers its changes.
std::shared_ptr<YWStatReachability> withFlags(std::optional<std::uint32_t> flags,
                                              std::shared_ptr<FakeReachabilitySource>* source = nullptr) {
  auto fake = std::make_shared<FakeReachabilitySource>(flags);
  if (source) *source = fake;
  YWStatRuntime::current().setReachabilitySource(fake);
  return YWStatReachability::reachabilityForInternetConnection();
}

TEST(YWStatReachabilityTest, QueriesFollowTheFlags) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> flags;
    bool onWWAN;
    bool reachable, viaWWAN, viaWiFi;
    int status;
    const char* text;
    const char* flagsText;
  };
  // Flags are sums of bits: 7 is transient 1, reachable 2 and connection required 4. Required
  // together with transient makes isReachable() false although the reachable bit is set, yet
  // isReachableViaWiFi() ignores that and stays true. 262144 is the WWAN bit. Forbidding WWAN
  // changes isReachable() and the status, but not isReachableViaWWAN().
  const std::vector<Case> cases = {
      {"reachable, connection required, transient", 7, true, false, false, true, 0, "No Connection",
       "-R ct-----"},
      {"reachable over WWAN", 2 + 262144, true, true, true, false, 1, "Cellular", "WR -------"},
      {"WWAN not allowed", 2 + 262144, false, false, true, false, 0, "No Connection", "WR -------"},
      {"reachable only", 2, true, true, false, true, 2, "WiFi", "-R -------"},
      {"nothing", 0, true, false, false, false, 0, "No Connection", "-- -------"},
      // Connection required and transient among them: not reachable.
      {"all nine", 458815, true, false, true, false, 0, "No Connection", "WR ctiCDld"},
      {"unreadable", std::nullopt, true, false, false, false, 0, "No Connection", "-- -------"},
  };
  AnalyticsEnvironment env;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = withFlags(c.flags);
    ASSERT_TRUE(r);
    // WWAN is allowed unless a caller forbids it.
    EXPECT_TRUE(r->reachableOnWWAN());
    r->setReachableOnWWAN(c.onWWAN);
    EXPECT_EQ(c.reachable, r->isReachable());
    EXPECT_EQ(c.viaWWAN, r->isReachableViaWWAN());
    EXPECT_EQ(c.viaWiFi, r->isReachableViaWiFi());
    EXPECT_EQ(c.status, r->currentReachabilityStatus());
    EXPECT_EQ(c.text, r->currentReachabilityString());
    EXPECT_EQ(c.flagsText, r->currentReachabilityFlags());
    // Unreadable flags are reported as 0, the same as no connection at all.
    EXPECT_EQ(c.flags.value_or(0), r->reachabilityFlags());
  }
}

TEST(YWStatReachabilityTest, ConnectionQueries) {
  AnalyticsEnvironment env;
  using namespace pf::net;
  // Being on demand or needing intervention counts only along with a required connection, so all
  // three bits are set together with reachable.
  auto r = withFlags(kReachabilityFlagReachable | kReachabilityFlagConnectionRequired |
                     kReachabilityFlagConnectionOnDemand | kReachabilityFlagInterventionRequired);
  EXPECT_TRUE(r->connectionRequired());
  EXPECT_TRUE(r->isConnectionRequired());
  EXPECT_TRUE(r->isConnectionOnDemand());
  EXPECT_TRUE(r->isInterventionRequired());
  // On-traffic is set without connection required, so the on-demand query stays false although the
  // flag text still shows the C.
  auto plain = withFlags(kReachabilityFlagReachable | kReachabilityFlagConnectionOnTraffic);
  EXPECT_FALSE(plain->connectionRequired());
  EXPECT_FALSE(plain->isConnectionOnDemand());
  EXPECT_FALSE(plain->isInterventionRequired());
  EXPECT_EQ("-R ---C---", plain->currentReachabilityFlags());
}

TEST(YWStatReachabilityTest, TheSettingFixesTheFlagsOfTheRealConstructors) {
  AnalyticsEnvironment env;
  ::setenv(pf::Settings::environmentName(kYWStatReachabilityFlagsSetting).c_str(), "0", 1);
  auto internet = YWStatReachability::reachabilityForInternetConnection();
  auto wifi = YWStatReachability::reachabilityForLocalWiFi();
  auto host = YWStatReachability::reachabilityWithHostname("localhost");
  // Each public constructor must obey the setting; with the flags at 0 the result does not depend
  // on the machine's real network.
  for (const auto& r : {internet, wifi, host}) {
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->isReachable());
    EXPECT_EQ(0, r->currentReachabilityStatus());
  }
  ::setenv(pf::Settings::environmentName(kYWStatReachabilityFlagsSetting).c_str(), "2", 1);
  // Built anew after the setting changed to 2, the reachable bit alone, which reads as WiFi
  // (status 2).
  EXPECT_EQ(2, YWStatReachability::reachabilityForInternetConnection()->currentReachabilityStatus());
}

TEST(YWStatReachabilityTest, StatusTextsComeFromTheBundlesStringTable) {
  AnalyticsEnvironment env;
  env.useBundle(pf::Value::dictionary({{"CFBundleDevelopmentRegion", pf::Value("en")}}));
  ::mkdir((env.bundlePath() + "/en.lproj").c_str(), 0700);
  // The table translates only "WiFi", so "Cellular" shows the fallback: a key without an entry
  // comes back as it is.
  pf::Data table = pf::PropertyList::write(
      pf::Value::dictionary({{"WiFi", pf::Value("Wi-Fi")}}), pf::PlistFormat::Xml);
  pf::testing::writeFile(env.bundlePath() + "/en.lproj/Localizable.strings",
                         std::string(table.begin(), table.end()));
  // The preferred language has to match the en.lproj directory for the table to be found.
  pf::Locale::setPreferredLanguages(std::vector<std::string>{"en"});
  EXPECT_EQ("Wi-Fi", withFlags(2)->currentReachabilityString());
  EXPECT_EQ("Cellular", withFlags(2 + 262144)->currentReachabilityString());
}

TEST(YWStatReachabilityTest, AFailedStartLeavesTheObjectIdle) {
  AnalyticsEnvironment env;
  auto r = withFlags(2);
  // The target is already watched from another loop: it cannot be scheduled.
  std::shared_ptr<pf::RunLoop> other;
  bool scheduled = false;
  // A run loop belongs to its thread, so a second thread supplies another loop. The shared pointer
  // keeps that loop alive after the thread ends, since the target must be unscheduled from it
  // below.
  std::thread([&] {
    other = pf::RunLoop::current().shared_from_this();
    scheduled = r->reachabilityRef()->scheduleWithRunLoop(*other);
  }).join();
  ASSERT_TRUE(scheduled);
  pf::LogCapture log;
  // After the failure neither the queue nor the object's reference to itself may remain.
  EXPECT_FALSE(r->startNotifier());
  EXPECT_FALSE(r->reachabilitySerialQueue());
  EXPECT_FALSE(r->reachabilityObject());
  EXPECT_TRUE(log.containsFragment("SCNetworkReachabilitySetDispatchQueue() failed: "));
  r->reachabilityRef()->unscheduleFromRunLoop(*other);
  // The reference to itself would keep the object alive, so its expiry right after the reset
  // proves that the failed start let go of it.
  std::weak_ptr<YWStatReachability> weak = r;
  r.reset();
  EXPECT_TRUE(weak.expired());
}

TEST(YWStatReachabilityTest, ChangesRunTheBlocksOnTheQueueThenPostOnMain) {
  AnalyticsEnvironment env;
  std::shared_ptr<FakeReachabilitySource> source;
  auto r = withFlags(0, &source);
  // Atomics, because the blocks run on the reachability queue while the observer and the checks
  // run on the main thread.
  std::atomic<int> reachable{0}, unreachable{0};
  std::atomic<bool> blockOnQueue{true};
  std::atomic<int> posted{0};
  std::atomic<bool> blocksBeforePost{true};
  // A raw pointer identifies the object without owning it. A shared one captured in its own block
  // would form a cycle, and the expiry check at the end would fail.
  YWStatReachability* raw = r.get();
  r->setReachableBlock([&](const std::shared_ptr<YWStatReachability>& self) {
    if (self.get() != raw ||
        pf::dispatch::currentQueueLabel() != "com.pemberlaxon.reachability") {
      blockOnQueue = false;
    }
    ++reachable;
  });
  r->setUnreachableBlock([&](const std::shared_ptr<YWStatReachability>&) {
    if (pf::dispatch::currentQueueLabel() != "com.pemberlaxon.reachability") blockOnQueue = false;
    ++unreachable;
  });
  auto token = pf::NotificationCenter::defaultCenter().addObserver(
      &posted, kReachabilityChangedNotification, raw, [&](const pf::Notification&) {
        if (!pf::RunLoop::isMainThread()) blocksBeforePost = false;
        // At the first post `posted` is still 0, so at least one block must have run; at the
        // second it is 1 and two must have. A post that overtook its block would find the numbers
        // equal.
        if (reachable + unreachable <= posted) blocksBeforePost = false;
        ++posted;
      });

  ASSERT_TRUE(r->startNotifier());
  ASSERT_TRUE(r->reachabilitySerialQueue());
  EXPECT_EQ("com.pemberlaxon.reachability", r->reachabilitySerialQueue()->label());
  // While it is running, the notifier holds a reference to its own object.
  EXPECT_EQ(r, r->reachabilityObject());

  source->setFlags(2);
  // The notification is delivered on the main thread, so the main loop has to be run for it to
  // arrive; 60 bounds the wait.
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return posted == 1; }, 60));
  EXPECT_EQ(1, reachable);
  source->setFlags(0);
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return posted == 2; }, 60));
  EXPECT_EQ(1, unreachable);
  EXPECT_TRUE(blockOnQueue);
  EXPECT_TRUE(blocksBeforePost);

  // Dropping every outside reference keeps the notifier alive until stopped.
  std::weak_ptr<YWStatReachability> weak = r;
  r.reset();
  ASSERT_FALSE(weak.expired());
  // Stopping gives up the object's reference to itself. The last release may come from a step
  // still under way, so expiry is awaited rather than checked at once.
  weak.lock()->stopNotifier();
  EXPECT_TRUE(pf::RunLoop::main().runUntil([&] { return weak.expired(); }, 60));
  // The observer captures locals by reference and must be gone before they are.
  pf::NotificationCenter::defaultCenter().removeObserver(token);
}

}  // namespace
}  // namespace analytics
