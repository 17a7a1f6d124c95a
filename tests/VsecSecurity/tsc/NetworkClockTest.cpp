// The network clock and the time kit against several loopback responders.
// Polls and time-outs run on the virtual clock; only datagrams cross real
// sockets. Each test runs in its own process, so the shared clock and kit
// are fresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "VsecSecurity/net/PGSSDCLocalization.h"
#include "VsecSecurity/net/SGDJSONRequestOperation.h"
#include "VsecSecurity/net/UIImageView+VSECNetworking.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/tsc/time/NSDate+VOVNetworkClock.h"
#include "VsecSecurity/tsc/time/VOVNetworkClock.h"
#include "VsecSecurity/tsc/time/VsecNetworkTimeKit.h"
#include "VsecSecurity/tsc/codes/VsecTokenGenUtil.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/Application.h"
#include "sim/SntpResponder.h"
#include "tests/VsecSecurity/tsc/SntpTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using sim::SntpResponder;
using tsc_test::waitFor;
using vsec::VOVNetworkClock;
using vsec::VsecNetworkTimeKit;

pf::Value entry(const std::string& host, pf::Value port = pf::Value()) {
  pf::Value e = pf::Value::dictionary({{vsec::SGDTSCContextTimeSynchronizeHostURL, host}});
  if (!port.isNil()) e.set(vsec::SGDTSCContextTimeSynchronizeHostPort, port);
  return e;
}

// Holds every association's "assoc-good" until `count` of them arrived, so
// that the clock sees all of them trusty at its first average. Registered
// before the clock exists, it runs before the clock's own observer.
class GoodBarrier {
 public:
  explicit GoodBarrier(int count) : count_(count) {
    pf::NotificationCenter::defaultCenter().addObserver(
        this, vsec::kAssocGoodNotification, nullptr, [this](const pf::Notification&) {
          pf::MutexLock lock(mutex_);
          ++seen_;
          cv_.notifyAll();
          auto deadline = pf::Clock::realMonotonic() + 30;
          while (seen_ < count_ && pf::Clock::realMonotonic() < deadline) {
            cv_.waitFor(mutex_, std::chrono::milliseconds(100));
          }
        });
  }
  ~GoodBarrier() { pf::NotificationCenter::defaultCenter().removeObserver(this); }

 private:
  pf::Mutex mutex_;
  pf::CondVar cv_;
  int count_;
  int seen_ PF_GUARDED_BY(mutex_) = 0;
};

class NetworkClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The built-in entry must never reach a real time server from a test.
    ::setenv("BRENOXA_SETTING_VsecTimeServerHost", "127.0.0.1", 1);
    auto& center = pf::NotificationCenter::defaultCenter();
    for (const char* name : {vsec::kVOVNotificationTimeSyncSuccess, vsec::kVOVNotificationTimeSyncFailed,
                             vsec::kTimeSyncCancelledNotification}) {
      center.addObserver(this, name, nullptr, [this](const pf::Notification& n) { posted_.push_back(n.name); });
    }
  }
  void TearDown() override {
    pf::NotificationCenter::defaultCenter().removeObserver(this);
    VOVNetworkClock::sharedVOVNetworkClock()->finishAssociations();
    EXPECT_TRUE(tsc_test::threadsEnded());
  }

  std::vector<std::unique_ptr<SntpResponder>> responders(int n) {
    std::vector<std::unique_ptr<SntpResponder>> out;
    for (int i = 0; i < n; ++i) out.push_back(SntpResponder::start());
    return out;
  }
  pf::Value listOf(const std::vector<std::unique_ptr<SntpResponder>>& servers) {
    pf::Value list = pf::Value::array();
    for (const auto& s : servers) list.push(entry("127.0.0.1", s->port()));
    return list;
  }

  using Associations = std::vector<std::shared_ptr<vsec::VOVSntpAssociation>>;

  // Starts the kit on `list` and waits until the run has its associations.
  void start(const pf::Value& list, std::size_t associations) {
    auto kit = VsecNetworkTimeKit::sharedInstance();
    Associations previous = VOVNetworkClock::sharedVOVNetworkClock()->timeAssociations();
    kit->setTimeSynchronizeHost(list);
    kit->start(0, [this](bool ok) { outcomes_.push_back(ok); });
    EXPECT_TRUE(kit->isLoading());
    ASSERT_TRUE(waitForNewAssociations(associations, previous));
  }
  // Waits until a run started after `previous` was read has made its `n`
  // associations, and so has armed their first polls: only then may the
  // test move virtual time. A finished run keeps its associations until the
  // next run replaces them, so the count and the loading flag alone can
  // still describe the previous run's associations and the next run's start.
  bool waitForNewAssociations(std::size_t n, const Associations& previous) {
    auto clock = VOVNetworkClock::sharedVOVNetworkClock();
    return waitFor([&] {
      Associations current = clock->timeAssociations();
      if (current.size() != n || !clock->isLoading()) return false;
      return std::none_of(current.begin(), current.end(), [&](const auto& a) {
        return std::find(previous.begin(), previous.end(), a) != previous.end();
      });
    });
  }
  int count(const std::string& name) const {
    return static_cast<int>(std::count(posted_.begin(), posted_.end(), name));
  }
  double stored() const {
    return pf::UserDefaults::standard().objectForKey(vsec::kVOVNetworkTimeOffsetKey).doubleValue();
  }

  pf::testing::ScopedHome home_;
  pf::ScopedVirtualClock clock_{1'800'000'000.0};
  std::vector<bool> outcomes_;
  std::vector<std::string> posted_;
};

TEST_F(NetworkClockTest, AveragesTheTrustyAssociations) {
  GoodBarrier barrier(2);
  auto servers = responders(2);
  servers[0]->setClockOffset(-0.2);
  servers[1]->setClockOffset(-0.4);
  start(listOf(servers), 2);
  clock_.advance(5.0);  // every first poll falls within 5 s
  ASSERT_TRUE(waitFor([&] { return !outcomes_.empty(); }));
  EXPECT_EQ(outcomes_, std::vector<bool>{true});

  auto clock = VOVNetworkClock::sharedVOVNetworkClock();
  EXPECT_NEAR(clock->timeIntervalSinceDeviceTime(), 0.3, 1e-5);
  EXPECT_NEAR(clock->networkTime().secondsSince1970, pf::Clock::now() - 0.3, 1e-5);
  EXPECT_NEAR(vsec::NSDateVOVNetworkClock::threadsafeNetworkDate().secondsSince1970,
              pf::Clock::now() - 0.3, 1e-5);
  EXPECT_NEAR(vsec::NSDateVOVNetworkClock::timeIntervalSinceNetworkDate(), 0.3, 1e-5);
  auto kit = VsecNetworkTimeKit::sharedInstance();
  EXPECT_FALSE(kit->isLoading());
  EXPECT_NEAR(kit->currentTimeOffset().doubleValue(), 0.3, 1e-5);
  EXPECT_NEAR(stored(), 0.3, 1e-5);
  EXPECT_NEAR(kit->historyTimeOffset().doubleValue(), 0.3, 1e-5);
  EXPECT_FALSE(clock->isLoading());

  // The second association's "assoc-good" announced nothing more: once the
  // association threads have ended, what they handed the main loop has run
  // within two turns of it.
  VOVNetworkClock::sharedVOVNetworkClock()->finishAssociations();
  ASSERT_TRUE(tsc_test::threadsEnded());
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));
  EXPECT_EQ(count(vsec::kVOVNotificationTimeSyncSuccess), 1);
  EXPECT_EQ(outcomes_.size(), 1u);
}

TEST_F(NetworkClockTest, AveragesTheEightLowestDispersions) {
  GoodBarrier barrier(10);
  auto servers = responders(10);
  for (int i = 0; i < 10; ++i) {
    servers[i]->setClockOffset(-(i + 1) * 0.1);
    servers[i]->setRootDispersion((10 - i) * 0.01);  // the larger offsets are the better servers
  }
  start(listOf(servers), 10);
  clock_.advance(5.0);
  ASSERT_TRUE(waitFor([&] { return !outcomes_.empty(); }));
  EXPECT_EQ(outcomes_, std::vector<bool>{true});
  // Offsets 0.3 … 1.0 are averaged; 0.1 and 0.2 have the highest dispersion.
  EXPECT_NEAR(VOVNetworkClock::sharedVOVNetworkClock()->timeIntervalSinceDeviceTime(), 0.65, 1e-5);
}

TEST_F(NetworkClockTest, EntriesThatNameNoServerEndTheRunAsFailed) {
  pf::UserDefaults::standard().setObject(vsec::kVOVNetworkTimeOffsetKey, 2.0);
  pf::Value list = pf::Value::array({entry(""), entry(" 127.0.0.1", 9), entry("#127.0.0.1", 9),
                                     entry("name.invalid", 9)});
  auto kit = VsecNetworkTimeKit::sharedInstance();
  kit->setTimeSynchronizeHost(list);
  kit->start(1, [this](bool ok) { outcomes_.push_back(ok); });
  ASSERT_TRUE(waitFor([&] { return !outcomes_.empty(); }));
  EXPECT_EQ(outcomes_, std::vector<bool>{false});
  EXPECT_EQ(count(vsec::kVOVNotificationTimeSyncFailed), 1);
  EXPECT_TRUE(VOVNetworkClock::sharedVOVNetworkClock()->timeAssociations().empty());
  EXPECT_EQ(stored(), 2.0);
  EXPECT_FALSE(kit->isLoading());
  EXPECT_EQ(kit->mode(), 1);
}

TEST_F(NetworkClockTest, OneAssociationPerAddressPortAndAuth) {
  auto server = SntpResponder::start();
  pf::Value list = pf::Value::array({entry("127.0.0.1"), entry("localhost", server->port()),
                                     entry("127.0.0.1", server->port())});
  start(list, 2);
  auto associations = VOVNetworkClock::sharedVOVNetworkClock()->timeAssociations();
  std::vector<std::uint16_t> ports;
  for (const auto& a : associations) {
    EXPECT_EQ(a->ntpServer(), "127.0.0.1");
    ports.push_back(a->ntpPort());
  }
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::uint16_t>{0, server->port()})) << "absent port: 0, that is 123";
  EXPECT_EQ(VOVNetworkClock::sharedVOVNetworkClock()->allhostnum(), 2);
}

TEST_F(NetworkClockTest, AnEmptyListKeepsTheClocksList) {
  for (pf::Value given : {pf::Value(), pf::Value::array()}) {
    SCOPED_TRACE(given.description());
    outcomes_.clear();
    auto server = SntpResponder::start();
    server->setClockOffset(-0.7);
    auto kit = VsecNetworkTimeKit::sharedInstance();
    VOVNetworkClock::sharedVOVNetworkClock()->setNtpDomains(pf::Value::array({entry("127.0.0.1", server->port())}));
    Associations previous = VOVNetworkClock::sharedVOVNetworkClock()->timeAssociations();
    kit->setTimeSynchronizeHost(given);
    kit->start(0, [this](bool ok) { outcomes_.push_back(ok); });
    ASSERT_TRUE(waitForNewAssociations(1, previous));
    clock_.advance(5.0);
    ASSERT_TRUE(server->waitForRequests(1));
    ASSERT_TRUE(waitFor([&] { return !outcomes_.empty(); }));
    EXPECT_EQ(outcomes_, std::vector<bool>{true});
    EXPECT_EQ(server->requests().size(), 1u);
    ASSERT_TRUE(tsc_test::threadsEnded());
  }
}

TEST_F(NetworkClockTest, WithNineOrMoreAnUntrustyAssociationIsDropped) {
  auto servers = responders(9);  // all on the device's own time: zero samples
  start(listOf(servers), 9);
  auto clock = VOVNetworkClock::sharedVOVNetworkClock();
  auto associations = clock->timeAssociations();
  auto allHandled = [&](int n) {
    return waitFor([&] {
      for (const auto& a : associations) {
        if (a->repliesHandled() < n) return false;
      }
      return true;
    });
  };
  clock_.advance(5.0);
  ASSERT_TRUE(allHandled(1));
  for (int poll = 2; poll <= 4; ++poll) {
    clock_.advance(1.0);
    ASSERT_TRUE(allHandled(poll));
  }
  // The first "assoc-fail" dropped its association; with 8 left, the others stay.
  EXPECT_EQ(clock->timeAssociations().size(), 8u);
  EXPECT_TRUE(clock->isLoading());
  EXPECT_TRUE(outcomes_.empty());
}

TEST_F(NetworkClockTest, BackgroundCancelsARunAndForegroundResumesIt) {
  auto server = SntpResponder::start();
  server->setClockOffset(-1.5);
  start(pf::Value::array({entry("127.0.0.1", server->port())}), 1);
  auto clock = VOVNetworkClock::sharedVOVNetworkClock();

  pf::Application::shared().enterBackground();
  ASSERT_TRUE(waitFor([&] { return count(vsec::kTimeSyncCancelledNotification) == 1; }));
  EXPECT_TRUE(clock->isCancelled());
  EXPECT_FALSE(clock->isLoading());
  EXPECT_TRUE(VsecNetworkTimeKit::sharedInstance()->isLoading()) << "the kit waits on";
  ASSERT_TRUE(tsc_test::threadsEnded());
  EXPECT_TRUE(outcomes_.empty());

  Associations cancelled = clock->timeAssociations();
  pf::Application::shared().enterForeground();
  ASSERT_TRUE(waitForNewAssociations(1, cancelled));
  clock_.advance(5.0);
  ASSERT_TRUE(waitFor([&] { return !outcomes_.empty(); }));
  EXPECT_EQ(outcomes_, std::vector<bool>{true});
  EXPECT_NEAR(stored(), 1.5, 1e-5);
  EXPECT_FALSE(clock->isCancelled());
}

// Once a run is finished or stopped from outside its associations, none of
// their threads is left running: a run finished while polling, and one that
// finished itself on an association's thread at its success.
TEST_F(NetworkClockTest, FinishingARunWaitsForItsThreads) {
  auto servers = responders(2);
  for (auto& s : servers) s->setClockOffset(-0.5);
  auto clock = VOVNetworkClock::sharedVOVNetworkClock();
  start(listOf(servers), 2);
  ASSERT_EQ(vsec::VOVSntpAssociation::runningThreads(), 2);
  clock->finishAssociations();
  EXPECT_EQ(vsec::VOVSntpAssociation::runningThreads(), 0);

  start(listOf(servers), 2);
  clock_.advance(5.0);
  ASSERT_TRUE(waitFor([&] { return !outcomes_.empty(); }));
  EXPECT_EQ(outcomes_, std::vector<bool>{true});
  VsecNetworkTimeKit::sharedInstance()->stop();
  EXPECT_EQ(vsec::VOVSntpAssociation::runningThreads(), 0);
}

TEST_F(NetworkClockTest, BackgroundWhenIdlePostsNothing) {
  auto clock = VOVNetworkClock::sharedVOVNetworkClock();
  pf::Application::shared().enterBackground();
  pf::Application::shared().enterForeground();
  // What the changes hand the main loop runs within two turns of it.
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));
  EXPECT_TRUE(posted_.empty());
  EXPECT_FALSE(clock->isCancelled());
  EXPECT_FALSE(clock->isLoading());
}

// Holds every worker of the dispatch pool (globalWorkerCount()) in a task of
// the global queue, from fill() until release().
// The pool serves a priority's tasks in order, so once all workers are held
// again, every task queued before the second fill has run to its end.
class PoolGate {
 public:
  void fill() {
    const int workers = static_cast<int>(pf::dispatch::globalWorkerCount());
    {
      pf::MutexLock lock(mutex_);
      open_ = false;
      held_ = 0;
    }
    for (int i = 0; i < workers; ++i) {
      pf::dispatch::async(pf::dispatch::globalQueue(), [this] {
        pf::MutexLock lock(mutex_);
        ++held_;
        cv_.notifyAll();
        auto deadline = pf::Clock::realMonotonic() + 30;
        while (!open_ && pf::Clock::realMonotonic() < deadline) cv_.waitFor(mutex_, std::chrono::milliseconds(100));
        --held_;
        cv_.notifyAll();
      });
    }
    pf::MutexLock lock(mutex_);
    auto deadline = pf::Clock::realMonotonic() + 30;
    while (held_ < workers && pf::Clock::realMonotonic() < deadline) cv_.waitFor(mutex_, std::chrono::milliseconds(100));
    allHeld_ = held_ == workers;
  }
  bool allHeld() {
    pf::MutexLock lock(mutex_);
    return allHeld_;
  }
  // Opens the gate and waits until every held task has left it.
  void release() {
    pf::MutexLock lock(mutex_);
    open_ = true;
    cv_.notifyAll();
    auto deadline = pf::Clock::realMonotonic() + 30;
    while (held_ > 0 && pf::Clock::realMonotonic() < deadline) cv_.waitFor(mutex_, std::chrono::milliseconds(100));
  }
  ~PoolGate() { release(); }

 private:
  pf::Mutex mutex_;
  pf::CondVar cv_;
  bool open_ PF_GUARDED_BY(mutex_) = false;
  int held_ PF_GUARDED_BY(mutex_) = 0;
  bool allHeld_ PF_GUARDED_BY(mutex_) = false;
};

TEST_F(NetworkClockTest, StopBeforeTheQueuedStartRunsCallsItOff) {
  auto servers = responders(1);
  servers[0]->setClockOffset(-0.5);
  auto clock = VOVNetworkClock::sharedVOVNetworkClock();
  auto kit = VsecNetworkTimeKit::sharedInstance();
  PoolGate gate;
  gate.fill();
  ASSERT_TRUE(gate.allHeld());
  kit->setTimeSynchronizeHost(listOf(servers));
  kit->start(0, [this](bool ok) { outcomes_.push_back(ok); });
  kit->stop();
  EXPECT_FALSE(kit->isLoading());
  gate.release();
  // The queued start ran (or was passed over) before the pool is all held again.
  gate.fill();
  ASSERT_TRUE(gate.allHeld());
  gate.release();

  EXPECT_FALSE(clock->isLoading()) << "a run started after stop()";
  EXPECT_TRUE(clock->timeAssociations().empty());
  EXPECT_EQ(vsec::VOVSntpAssociation::runningThreads(), 0);
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));
  EXPECT_TRUE(outcomes_.empty());
  EXPECT_TRUE(posted_.empty());

  // The kit still starts and finishes a run afterwards.
  start(listOf(servers), 1);
  clock_.advance(5.0);
  ASSERT_TRUE(waitFor([&] { return !outcomes_.empty(); }));
  EXPECT_EQ(outcomes_, std::vector<bool>{true});
}

TEST_F(NetworkClockTest, AllServersSilentFailsAndKeepsTheStoredOffset) {
  pf::UserDefaults::standard().setObject(vsec::kVOVNetworkTimeOffsetKey, 2.0);
  auto servers = responders(2);
  for (auto& s : servers) s->setFault(SntpResponder::Fault::Silence);
  start(listOf(servers), 2);
  clock_.advance(5.0);
  for (auto& s : servers) ASSERT_TRUE(s->waitForRequests(1));
  clock_.advance(2.5);
  ASSERT_TRUE(waitFor([&] { return !outcomes_.empty(); }));
  EXPECT_EQ(outcomes_, std::vector<bool>{false});
  EXPECT_EQ(stored(), 2.0);
  EXPECT_FALSE(VsecNetworkTimeKit::sharedInstance()->currentTimeOffset().isNumber());
}

TEST_F(NetworkClockTest, FallbackListFromTheResource) {
  auto server = SntpResponder::start();
  server->setClockOffset(0.7);
  pf::testing::TempDir resources;
  pf::testing::writeFile(resources.file("ntp.hosts"),
                         "# time servers\n 127.0.0.1 9\n\n127.0.0.1 " + std::to_string(server->port()) + " 1\n");
  ::setenv("BRENOXA_RESOURCES", resources.path().c_str(), 1);
  pf::Bundle::resetMain();
  auto clock = VOVNetworkClock::sharedVOVNetworkClock();
  clock->createAssociations();
  auto associations = clock->timeAssociations();
  ASSERT_EQ(associations.size(), 1u);
  EXPECT_EQ(associations[0]->ntpPort(), server->port());
  EXPECT_TRUE(associations[0]->isAuth());
  clock_.advance(5.0);
  ASSERT_TRUE(server->waitForRequests(1));
  EXPECT_EQ(server->requests()[0].bytes.size(), 64u);
  ASSERT_TRUE(waitFor([&] { return count(vsec::kVOVNotificationTimeSyncSuccess) == 1; }));
}

// Two SDK runtimes in one process: after a reset the second sees nothing of
// the first — not its signing credentials, clock offset and server list,
// shared facades and kits, image cache entries, class-level settings or
// message language. (The offset the time kit stored in the user defaults is
// the device's, not the runtime's, and stays.)
TEST_F(NetworkClockTest, ResetGivesASecondRuntimeWithNothingOfTheFirst) {
  using vsec::HMHTTPSignatureRequest;
  vsec::VsecRuntime& first = vsec::VsecRuntime::current();
  HMHTTPSignatureRequest::setDefaultAppId(std::string("app-1"));
  HMHTTPSignatureRequest::setDefaultAppKey(std::string("key-1"));
  const std::string signedAt = HMHTTPSignatureRequest::getCurrentTime();
  ASSERT_EQ(HMHTTPSignatureRequest::lastSigningTime(), signedAt);

  auto servers = responders(1);
  servers[0]->setClockOffset(-0.25);
  start(listOf(servers), 1);
  clock_.advance(5.0);
  ASSERT_TRUE(waitFor([&] { return !outcomes_.empty(); }));
  ASSERT_EQ(outcomes_, std::vector<bool>{true});
  VOVNetworkClock::sharedVOVNetworkClock()->finishAssociations();
  ASSERT_TRUE(tsc_test::threadsEnded());
  ASSERT_NEAR(VOVNetworkClock::sharedVOVNetworkClock()->timeIntervalSinceDeviceTime(), 0.25, 1e-5);
  ASSERT_NEAR(VsecNetworkTimeKit::sharedInstance()->currentTimeOffset().doubleValue(), 0.25, 1e-5);

  std::weak_ptr<VOVNetworkClock> firstClock = VOVNetworkClock::sharedVOVNetworkClock();
  std::weak_ptr<VsecNetworkTimeKit> firstKit = VsecNetworkTimeKit::sharedInstance();
  std::weak_ptr<vsec::VSECDevice> firstDevice = vsec::VSECDevice::sharedInstance();
  const pf::net::URLRequest imageRequest = pf::net::URLRequest::withString("https://images.invalid/a.png");
  vsec::VSECNetworking::ht_sharedImageCache()->cacheImage(
      pf::Image::withBitmap(pf::Bitmap::filled(2, 2, pf::Color(0, 1, 0, 1))), imageRequest);
  ASSERT_NE(vsec::VSECNetworking::ht_sharedImageCache()->cachedImageForRequest(imageRequest), nullptr);
  const vsec::SGDOperationClass& json = vsec::SGDJSONRequestOperation::operationClass();
  json.addAcceptableContentTypes({"text/plain"});
  ASSERT_EQ(json.acceptableContentTypes()->count("text/plain"), 1u);
  vsec::PGSSDCLocalization::setupLanguage("en");
  ASSERT_EQ(vsec::PGSSDCLocalization::localizationString("timeSynthesize_Failed"), "time");
  // What the main loop still holds of the run (its posted blocks) has run.
  ASSERT_TRUE(pf::testing::waitForTurn(pf::RunLoop::main()));

  vsec::VsecRuntime::reset();

  EXPECT_NE(&vsec::VsecRuntime::current(), &first);
  EXPECT_EQ(HMHTTPSignatureRequest::defaultAppId(), std::nullopt);
  EXPECT_EQ(HMHTTPSignatureRequest::defaultAppKey(), std::nullopt);
  EXPECT_EQ(HMHTTPSignatureRequest::lastSigningTime(), "");
  EXPECT_EQ(HMHTTPSignatureRequest::requestWithMethod("GET", "https://service.invalid/a", pf::Value()),
            std::nullopt);
  // The first runtime's parts are gone, not merely hidden.
  EXPECT_TRUE(firstClock.expired());
  EXPECT_TRUE(firstKit.expired());
  EXPECT_TRUE(firstDevice.expired());

  auto clock = VOVNetworkClock::sharedVOVNetworkClock();
  EXPECT_EQ(clock->timeIntervalSinceDeviceTime(), 0.0);
  EXPECT_EQ(clock->threadsafeNetworkTime().secondsSince1970, pf::Clock::now());
  EXPECT_EQ(clock->ntpDomains().count(), 0u);
  EXPECT_TRUE(clock->timeAssociations().empty());
  EXPECT_FALSE(clock->isLoading());
  auto kit = VsecNetworkTimeKit::sharedInstance();
  EXPECT_TRUE(kit->currentTimeOffset().isNil());
  EXPECT_EQ(kit->timeSynchronizeHost().count(), 0u);
  EXPECT_FALSE(kit->isLoading());
  EXPECT_NEAR(kit->historyTimeOffset().doubleValue(), 0.25, 1e-5);
  EXPECT_EQ(vsec::VSECNetworking::ht_sharedImageCache()->cachedImageForRequest(imageRequest), nullptr);
  EXPECT_EQ(json.acceptableContentTypes(),
            (std::set<std::string>{"application/json", "text/json", "text/javascript"}));
  EXPECT_EQ(vsec::PGSSDCLocalization::localizationString("timeSynthesize_Failed"), "时间同步失败");

  // The second runtime runs on its own.
  servers[0]->setClockOffset(-0.5);
  start(listOf(servers), 1);
  clock_.advance(5.0);
  ASSERT_TRUE(waitFor([&] { return outcomes_.size() == 2; }));
  EXPECT_EQ(outcomes_, (std::vector<bool>{true, true}));
  EXPECT_NEAR(VOVNetworkClock::sharedVOVNetworkClock()->timeIntervalSinceDeviceTime(), 0.5, 1e-5);
}

TEST(TokenGenUtil, DeviceTimeCorrectedByTheStoredOffset) {
  pf::testing::ScopedHome home;
  pf::ScopedVirtualClock clock(1000.4);
  EXPECT_EQ(vsec::VsecTokenGenUtil::getCurrTimeStr(), "1000");
  EXPECT_DOUBLE_EQ(vsec::VsecTokenGenUtil::networkDate().secondsSince1970, 1000.4);
  pf::UserDefaults::standard().setObject(vsec::kVOVNetworkTimeOffsetKey, 2.0);
  EXPECT_EQ(vsec::VsecTokenGenUtil::getCurrTimeStr(), "998");
  EXPECT_NEAR(vsec::VsecTokenGenUtil::networkDate().secondsSince1970, 998.4, 1e-9);
}

}  // namespace
