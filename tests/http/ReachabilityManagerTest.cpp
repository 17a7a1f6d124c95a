/*
 * Checks how raw reachability flags turn into statuses, and how a manager passes those statuses
 * on. The manager tests inject a source whose flags the test sets, attach a recorder to both the
 * status block and the notification, start monitoring, and then pump the main loop until the
 * recorder has what they wait for. Deliveries arrive on the main loop, which is the test's own
 * thread, so nothing shows up until the test runs it. The last test uses real targets on the
 * machine instead.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "http/HTNetworkReachabilityManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

namespace http {
namespace {

using pf::net::FakeReachabilitySource;

// Single bits, so a case joins them with |. For example, reachable, connection required and on
// demand together make 2 + 4 + 32 = 38.
constexpr std::uint32_t kReachable = 2, kConnectionRequired = 4, kOnTraffic = 8, kIntervention = 16, kOnDemand = 32,
                        kWWAN = 0x40000;

// Without the reachable bit the answer is NotReachable whatever else is set. A required connection
// is acceptable if it can come up on traffic or on demand without intervention: 38 is WiFi, while
// adding intervention (54) is NotReachable. Intervention alone, with no connection required, does
// no harm. The WWAN bit just picks between the two reachable statuses.
TEST(ReachabilityStatus, FlagsMapToStatuses) {
  struct Case {
    std::uint32_t flags;
    HTReachabilityStatus status;
  } cases[] = {
      {kReachable, HTReachabilityStatus::ReachableViaWiFi},
      {kReachable | kWWAN, HTReachabilityStatus::ReachableViaWWAN},
      {kReachable | kConnectionRequired | kOnTraffic, HTReachabilityStatus::ReachableViaWiFi},
      {kReachable | kConnectionRequired | kOnTraffic | kWWAN, HTReachabilityStatus::ReachableViaWWAN},
      {kReachable | kConnectionRequired | kOnDemand, HTReachabilityStatus::ReachableViaWiFi},
      {kReachable | kConnectionRequired | kOnDemand | kIntervention, HTReachabilityStatus::NotReachable},
      {kReachable | kConnectionRequired, HTReachabilityStatus::NotReachable},
      {kConnectionRequired | kOnTraffic | kWWAN, HTReachabilityStatus::NotReachable},
      {0, HTReachabilityStatus::NotReachable},
      {kReachable | kIntervention, HTReachabilityStatus::ReachableViaWiFi},
  };
  for (const auto& c : cases) EXPECT_EQ(HTReachabilityStatusForFlags(c.flags), c.status) << c.flags;

  EXPECT_EQ(HTReachabilityStatusText(HTReachabilityStatus::ReachableViaWiFi), "Reachable via WiFi");
  EXPECT_EQ(HTReachabilityStatusText(HTReachabilityStatus::ReachableViaWWAN), "Reachable via WWAN");
  EXPECT_EQ(HTReachabilityStatusText(HTReachabilityStatus::NotReachable), "Not Reachable");
  EXPECT_EQ(HTReachabilityStatusText(HTReachabilityStatus::Unknown), "Unknown");
  // A number outside the named statuses must still give a usable text.
  EXPECT_EQ(HTReachabilityStatusText(static_cast<HTReachabilityStatus>(7)), "Unknown");
}

// Keeps the two delivery channels apart so that a test can compare them. After watch() it must
// stay at the same address, because both callbacks capture `this`.
struct Observed {
  std::vector<HTReachabilityStatus> blocks;
  std::vector<std::int64_t> notifications;
  pf::NotificationCenter::Token token = 0;

  // Call this before startMonitoring(), or the first status may be missed, and once per object: a
  // second call would overwrite the token that the destructor needs to remove the observer.
  void watch(HTNetworkReachabilityManager& m) {
    m.setReachabilityStatusChangeBlock([this](HTReachabilityStatus s) {
      EXPECT_TRUE(pf::RunLoop::isMainThread());
      blocks.push_back(s);
    });
    // The notification names no sender, so this list cannot tell two running managers apart. The
    // block is set on one manager and can.
    token = pf::NotificationCenter::defaultCenter().addObserver(
        this, HTReachabilityChangeNotification, nullptr, [this](const pf::Notification& n) {
          EXPECT_TRUE(pf::RunLoop::isMainThread());
          EXPECT_EQ(n.object, nullptr);
          // The status travels as an integer: 2 for WiFi, 1 for WWAN, 0 for not reachable.
          notifications.push_back(n.userInfo.get(HTReachabilityNotificationStatusItem).integerValue());
        });
  }
  ~Observed() { pf::NotificationCenter::defaultCenter().removeObserver(token); }
};

bool pumpMainUntil(const std::function<bool()>& done) { return pf::RunLoop::main().runUntil(done, 60.0); }

TEST(ReachabilityManager, AddressTargetsReadTheirFirstStatusAndFollowChanges) {
  auto source = std::make_shared<FakeReachabilitySource>(kReachable);
  auto manager = HTNetworkReachabilityManager::initWithReachability(
      pf::net::NetworkReachability::createWithSource(source), HTReachabilityAssociation::Address);
  // The source already says reachable, but nothing is read until monitoring starts.
  EXPECT_EQ(manager->networkReachabilityStatus(), HTReachabilityStatus::Unknown);
  EXPECT_FALSE(manager->isReachable());
  EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Unknown");
  Observed seen;
  seen.watch(*manager);

  manager->startMonitoring();
  // The wait ends on the notification and the block's list is checked straight after, so the block
  // has to have run by then.
  ASSERT_TRUE(pumpMainUntil([&] { return !seen.notifications.empty(); }));
  EXPECT_EQ(seen.blocks, std::vector{HTReachabilityStatus::ReachableViaWiFi});
  EXPECT_EQ(seen.notifications, std::vector<std::int64_t>{2});
  EXPECT_TRUE(manager->isReachableViaWiFi());
  EXPECT_TRUE(manager->isReachable());
  EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Reachable via WiFi");

  source->setFlags(kReachable | kWWAN);
  ASSERT_TRUE(pumpMainUntil([&] { return seen.notifications.size() == 2; }));
  EXPECT_EQ(seen.blocks.back(), HTReachabilityStatus::ReachableViaWWAN);
  EXPECT_EQ(seen.notifications.back(), 1);
  EXPECT_TRUE(manager->isReachableViaWWAN());

  // Stopped: changes go unheard and the status stays.
  manager->stopMonitoring();
  // Flags of 0 mean NotReachable, so a change that slipped through would show both as a third
  // entry and as a different status.
  source->setFlags(0);
  // A change would reach the manager by a perform on the main loop, and the
  // manager's blocks by another: two turns of the loop see both through.
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));
  EXPECT_EQ(seen.blocks.size(), 2u);
  EXPECT_EQ(manager->networkReachabilityStatus(), HTReachabilityStatus::ReachableViaWWAN);

  // Starting again reads afresh.
  manager->startMonitoring();
  // The block and the observer outlive the stop, so the recorder counts on from 2 to 3. The status
  // comes from the 0 that was set while monitoring was off.
  ASSERT_TRUE(pumpMainUntil([&] { return seen.notifications.size() == 3; }));
  EXPECT_EQ(manager->networkReachabilityStatus(), HTReachabilityStatus::NotReachable);
  EXPECT_EQ(manager->localizedNetworkReachabilityStatusString(), "Not Reachable");
}

TEST(ReachabilityManager, DomainTargetsWaitForTheirFirstCallback) {
  auto source = std::make_shared<FakeReachabilitySource>(kReachable);
  auto manager = HTNetworkReachabilityManager::initWithReachability(
      pf::net::NetworkReachability::createWithSource(source), HTReachabilityAssociation::DomainName);
  Observed seen;
  seen.watch(*manager);
  manager->startMonitoring();
  // The predicate never holds, so this runs the loop for the full 0.3 s; silence can only be shown
  // by waiting.
  pf::RunLoop::main().runUntil([] { return false; }, 0.3);
  EXPECT_TRUE(seen.blocks.empty());  // no background read for a host name
  EXPECT_EQ(manager->networkReachabilityStatus(), HTReachabilityStatus::Unknown);

  // These flags add up to 54, which is NotReachable. That differs from the initial Unknown, so
  // there is a change to report.
  source->setFlags(kReachable | kConnectionRequired | kOnDemand | kIntervention);
  ASSERT_TRUE(pumpMainUntil([&] { return !seen.notifications.empty(); }));
  EXPECT_EQ(seen.blocks, std::vector{HTReachabilityStatus::NotReachable});
  EXPECT_EQ(seen.notifications, std::vector<std::int64_t>{0});
}

TEST(ReachabilityManager, RealTargetsOnThisMachine) {
  auto shared = HTNetworkReachabilityManager::sharedManager();
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared, HTNetworkReachabilityManager::sharedManager());
  EXPECT_EQ(shared->networkReachabilityAssociation(), HTReachabilityAssociation::Address);

  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto byAddress = HTNetworkReachabilityManager::managerForAddress(reinterpret_cast<sockaddr*>(&loopback));
  ASSERT_TRUE(byAddress);
  Observed addressSeen;
  addressSeen.watch(*byAddress);
  byAddress->startMonitoring();
  ASSERT_TRUE(pumpMainUntil([&] { return !addressSeen.blocks.empty(); }));
  // WiFi here means reachable without the WWAN bit, which is why the loopback address gets it.
  EXPECT_EQ(byAddress->networkReachabilityStatus(), HTReachabilityStatus::ReachableViaWiFi);

  auto byName = HTNetworkReachabilityManager::managerForDomain("localhost");
  EXPECT_EQ(byName->networkReachabilityAssociation(), HTReachabilityAssociation::DomainName);
  Observed nameSeen;
  nameSeen.watch(*byName);
  byName->startMonitoring();
  // Both managers are monitoring by now, so the wait is on this manager's block and not on the
  // shared notification.
  ASSERT_TRUE(pumpMainUntil([&] { return !nameSeen.blocks.empty(); }));
  EXPECT_TRUE(byName->isReachable());

  sockaddr local{};
  local.sa_family = AF_UNIX;
  // A local-socket address names no network host, so no manager is made.
  EXPECT_FALSE(HTNetworkReachabilityManager::managerForAddress(&local));
}

}  // namespace
}  // namespace http
