// The stall report upload against the collection-server stand-in: the
// dumps taken newest first within the allowance, the daily counters of the
// network, what failures leave, one upload at a time, dumps that do not
// decode or cannot be read, the switches, the lifecycle handlers, and a real
// stall record as the monitor writes it.
#include "Zod/upload/ZodBlockReportManager.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <thread>

#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/upload/ZodSandboxManager.h"
#include "Zod/crash/ZodThreadCollector.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIKitConstants.h"
#include "tests/Zod/crashhandler/ZodStallUploadTestSupport.h"

namespace zod::testing {
namespace {

class ZodBlockReportManagerTest : public ::testing::Test {
 protected:
  explicit ZodBlockReportManagerTest(Network network = Network::WiFi) : world_(network) {
    world_.strategyInForce();
    manager().enableReporter(true);
  }

  static ZodBlockReportManager& manager() { return ZodBlockReportManager::sharedManager(); }
  static std::shared_ptr<ZodReportTask> task() { return manager().reportTask(); }
  static bool idle() {
    return UploadWorld::until([] { return !task()->isRunning(); });
  }
  // The 630 requests once `count` have been accepted.
  std::vector<sim::ZodCollector::Received> sent(std::size_t count) { return world_.accepted(630, count); }

  UploadWorld world_;
};

TEST_F(ZodBlockReportManagerTest, DumpsAreTakenNewestFirstUntilOneDoesNotFit) {
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  ASSERT_EQ(ZodBlockMonitorConfigManager::sharedManager().isLimitToReport(), 10240u);
  const std::string oneKb = saveDump(stallRecord("E1k", 1024), 3);
  const std::string fourKb = saveDump(stallRecord("E4k", 4096), 2);
  const std::string eightKb = saveDump(stallRecord("E8k", 8192), 1);

  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
  const auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].records.size(), 1u);
  EXPECT_EQ(requests[0].records[0].exceptionType, "E8k");
  EXPECT_EQ(requests[0].records[0].crashType, "103");
  EXPECT_EQ(requests[0].header.at("cmd"), "630");
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: BlockReporter: reporter check local data and report"));
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: BlockReporter: success to upload the data size: 8 Kb"));
  // Only the sent dump is gone; the 1 KB one, never looked at, waits.
  EXPECT_EQ(dumpsLeft(), (std::vector<std::string>{fourKb, oneKb}));
  EXPECT_TRUE(task()->fileArray().empty());
  EXPECT_EQ(task()->fileSize(), 0);
  EXPECT_EQ(task()->request(), nullptr);

  // The next upload starts from a zero byte count: 4 KB and 1 KB go together.
  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
  const auto second = sent(2);
  ASSERT_EQ(second.size(), 2u);
  ASSERT_EQ(second[1].records.size(), 2u);
  EXPECT_EQ(second[1].records[0].exceptionType, "E4k");
  EXPECT_EQ(second[1].records[1].exceptionType, "E1k");
  EXPECT_TRUE(dumpsLeft().empty());
  EXPECT_EQ(ZodBlockMonitorConfigManager::sharedManager().configValueForKey("B9"), 2);
  EXPECT_EQ(ZodBlockMonitorConfigManager::sharedManager().configValueForKey("B10"), 8 + 5);
}

TEST_F(ZodBlockReportManagerTest, TheFirstDumpGoesAloneWhateverItsSize) {
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  const std::string small = saveDump(stallRecord("Esmall", 1024), 2);
  saveDump(stallRecord("E30k", 30 * 1024), 1);

  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
  const auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].records.size(), 1u);
  EXPECT_EQ(requests[0].records[0].exceptionType, "E30k");
  EXPECT_EQ(dumpsLeft(), (std::vector<std::string>{small}));
  EXPECT_EQ(ZodBlockMonitorConfigManager::sharedManager().configValueForKey("B10"), 30);
}

// What a failure leaves: the task idle with nothing taken, every dump kept,
// nothing counted; the next upload sends them and counts their bytes once.
TEST_F(ZodBlockReportManagerTest, AFailedOrRefusedUploadKeepsEveryDumpAndCountsNothing) {
  struct Case {
    const char* name;
    int result;
    bool threeByteBody;
    std::optional<int> httpStatus;
    const char* line;
  };
  const Case cases[] = {
      {"error reply", 3, false, std::nullopt,
       "<WARN> Ruzar: BlockReporter: fail to upload the data with error code: 3"},
      {"empty reply", 0, true, std::nullopt, "<ERROR> Ruzar: BlockReporter: fail to upload the data with error: "},
      {"http 500", 0, false, 500, "<ERROR> Ruzar: BlockReporter: fail to upload the data with error: "},
  };
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  const std::string older = saveDump(stallRecord("Eolder", 2000), 2);
  const std::string newer = saveDump(stallRecord("Enewer", 3000), 1);
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::ZodCollector::ReplyPlan plan;
    plan.result = c.result;
    world_.collector().setReply(plan);
    sim::ZodCollector::Faults faults;
    faults.threeByteBody = c.threeByteBody;
    faults.httpStatus = c.httpStatus;
    world_.collector().setFaults(faults);
    world_.log().clear();
    ASSERT_TRUE(manager().checkLocalDataAndReport());
    ASSERT_TRUE(idle());
    ASSERT_TRUE(world_.collector().waitForRequests(++requests));
    EXPECT_TRUE(world_.log().containsFragment(c.line));
    EXPECT_TRUE(task()->fileArray().empty());
    EXPECT_EQ(task()->fileSize(), 0);
    EXPECT_EQ(task()->request(), nullptr);
    EXPECT_EQ(dumpsLeft(), (std::vector<std::string>{newer, older}));
    EXPECT_EQ(ZodBlockMonitorConfigManager::sharedManager().configValueForKey("B9"), 0);
  }

  world_.collector().setReply({});
  world_.collector().setFaults({});
  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
  const auto accepted = sent(requests + 1);
  ASSERT_EQ(accepted.back().records.size(), 2u);
  EXPECT_TRUE(dumpsLeft().empty());
  EXPECT_EQ(ZodBlockMonitorConfigManager::sharedManager().configValueForKey("B9"), 1);
  EXPECT_EQ(ZodBlockMonitorConfigManager::sharedManager().configValueForKey("B10"), 4);  // 5000 / 1024
}

TEST_F(ZodBlockReportManagerTest, ANilResponseEndsTheUploadAndKeepsTheDumps) {
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  const std::string dump = saveDump(stallRecord("E", 1500), 1);
  // The task as a request leaves it: claimed, reading done, the dump taken.
  auto t = task();
  ASSERT_TRUE(t->tryClaim());
  t->finishWithResponse(nullptr, nullptr);
  EXPECT_FALSE(t->isRunning());
  EXPECT_TRUE(world_.log().contains("<ERROR> Ruzar: BlockReporter: fail to upload the data with nil response"));
  ASSERT_TRUE(t->tryClaim());
  t->failWithResponse(nullptr, nullptr);
  EXPECT_FALSE(t->isRunning());
  EXPECT_TRUE(world_.log().contains("<ERROR> Ruzar: BlockReporter: fail to upload the data with error: unknown"));
  EXPECT_EQ(dumpsLeft(), (std::vector<std::string>{dump}));
  EXPECT_EQ(ZodBlockMonitorConfigManager::sharedManager().configValueForKey("B9"), 0);
}

TEST_F(ZodBlockReportManagerTest, ACheckWhileAnUploadIsInFlightStartsNothing) {
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  const std::string dump = saveDump(stallRecord("Eflight", 2000), 1);
  sim::ZodCollector::Faults silent;
  silent.noAnswer = true;
  world_.collector().setFaults(silent);

  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(UploadWorld::until([] { return task()->request() != nullptr; }));
  ASSERT_TRUE(world_.collector().server().waitForRequests(1));
  const auto taken = task()->fileArray();
  EXPECT_EQ(taken, (std::vector<std::string>{dump}));

  EXPECT_FALSE(manager().checkLocalDataAndReport());
  EXPECT_FALSE(manager().doUpload());
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: BlockReporter: report task is running"));
  EXPECT_EQ(task()->fileArray(), taken);
  EXPECT_EQ(task()->fileSize(), 2000);

  // The silent server: the request times out after its 60 s of idleness
  // (pushed back by progress reports that may come after the server read it).
  ASSERT_TRUE(pf::testing::advanceUntil(world_.clock(), 60.5, [] { return !task()->isRunning(); }));
  EXPECT_EQ(world_.collector().server().requestCount(), 1u);
  EXPECT_EQ(dumpsLeft(), (std::vector<std::string>{dump}));
  world_.collector().stop();
}

TEST_F(ZodBlockReportManagerTest, DumpsThatDoNotDecodeAreRemovedAndUnreadableOnesKept) {
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  const std::string good = saveDump(stallRecord("Egood", 1200), 3);
  const std::string garbage = saveDump(pf::Data{'n', 'o', 't', ' ', 'a', 'n', ' ', 'a', 'r', 'c', 'h', 'i', 'v', 'e'}, 2);
  // A folder of a dump's name cannot be read as one.
  const std::string unreadable = dumpPath(1);
  ASSERT_TRUE(pf::FileManager::createDirectory(unreadable, false));

  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
  const auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].records.size(), 1u);
  EXPECT_EQ(requests[0].records[0].exceptionType, "Egood");
  EXPECT_TRUE(world_.log().contains("<WARN> Ruzar: BlockReporter: fail to read data from the file: " + unreadable));
  EXPECT_TRUE(world_.log().contains("<WARN> Ruzar: BlockReporter: remove the file: " + garbage));
  EXPECT_EQ(dumpsLeft(), (std::vector<std::string>{unreadable}));
  // Only the decoded dump's bytes count.
  EXPECT_EQ(ZodBlockMonitorConfigManager::sharedManager().configValueForKey("B10"), 1);
}

TEST_F(ZodBlockReportManagerTest, NothingToSendGivesTheTaskBack) {
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  const std::string garbage = saveDump(pf::Data{'x'}, 1);
  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
  EXPECT_TRUE(world_.collector().received().empty());
  ASSERT_TRUE(ZodSandboxManager::sharedManager()->waitForPendingWork(kGuard));
  EXPECT_TRUE(dumpsLeft().empty());
  // Not stuck: the next check reads again.
  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
}

TEST_F(ZodBlockReportManagerTest, TheSwitchesAndAZeroAllowanceStartNothing) {
  saveDump(stallRecord("E", 1000), 1);
  // No strategy values: both the strategy's switch and the allowance say no.
  manager().enableReporter(true);
  EXPECT_FALSE(manager().shouldUpload());
  EXPECT_FALSE(manager().checkLocalDataAndReport());
  EXPECT_TRUE(world_.log().contains("<WARN> Ruzar: BlockReporter: reporter is DISABLE"));

  // "B2" on without limits: the allowance is 0.
  ZodBlockMonitorConfigManager::sharedManager().updateStrategy(
      pf::Value::dictionary({{"B2", pf::Value("1")}}), false);
  ASSERT_TRUE(manager().shouldUpload());
  EXPECT_FALSE(manager().checkLocalDataAndReport());
  EXPECT_TRUE(world_.log().contains("<WARN> Ruzar: BlockReporter: report traffic up to the limit"));
  EXPECT_FALSE(task()->isRunning());

  // The application's switch off.
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  manager().enableReporter(false);
  world_.log().clear();
  EXPECT_FALSE(manager().checkLocalDataAndReport());
  EXPECT_TRUE(world_.log().contains("<WARN> Ruzar: BlockReporter: reporter is DISABLE"));

  // Both on: it goes.
  manager().enableReporter(true);
  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
  EXPECT_EQ(sent(1).size(), 1u);
}

TEST_F(ZodBlockReportManagerTest, TheLifecycleNotificationsReachTheHandlersWhileStarted) {
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  saveDump(stallRecord("Elife", 1000), 1);
  pf::NotificationCenter& center = pf::NotificationCenter::defaultCenter();

  // Not started: the notifications reach nothing.
  center.post(pf::kApplicationDidEnterBackgroundNotification);
  EXPECT_FALSE(world_.log().contains("<INFO> Ruzar: BlockReporter: enter background"));

  manager().start();
  manager().start();  // once
  EXPECT_TRUE(manager().isStarted());
  center.post(pf::kApplicationDidEnterBackgroundNotification);
  const auto lines = world_.log().lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "<INFO> Ruzar: BlockReporter: enter background"), 1);
  center.post(pf::kApplicationWillEnterForegroundNotification);
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: BlockReporter: enter foreground"));
  // Back from the background: the dumps go.
  ASSERT_TRUE(idle());
  EXPECT_EQ(sent(1).size(), 1u);

  // Off by the application's switch: the handlers do nothing.
  manager().enableReporter(false);
  world_.log().clear();
  center.post(pf::kApplicationWillTerminateNotification);
  EXPECT_FALSE(world_.log().contains("<INFO> Ruzar: BlockReporter: will terminate"));
  EXPECT_NE(task(), nullptr);

  manager().enableReporter(true);
  center.post(pf::kApplicationWillTerminateNotification);
  EXPECT_TRUE(world_.log().contains("<INFO> Ruzar: BlockReporter: will terminate"));
  EXPECT_EQ(task(), nullptr);
  EXPECT_FALSE(manager().doUpload());

  manager().stop();
  EXPECT_FALSE(manager().isStarted());
  world_.log().clear();
  center.post(pf::kApplicationDidEnterBackgroundNotification);
  EXPECT_FALSE(world_.log().contains("<INFO> Ruzar: BlockReporter: enter background"));
}

TEST_F(ZodBlockReportManagerTest, EnteringTheBackgroundAgesOutOldDumps) {
  manager().start();
  const std::string dump = saveDump(stallRecord("Eold", 1000), 1);
  // Three days and a second after the dump's birth it is too old. The birth
  // time is the file system's (real time), which on a loaded machine may lie
  // seconds after the virtual clock's start: count from the file's own.
  const auto created = pf::FileManager::creationDate(dump);
  ASSERT_TRUE(created);
  world_.clock().clock().setWall(created->secondsSince1970 + ZodSandboxManager::kBlockDumpMaxAge + 1);
  pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidEnterBackgroundNotification);
  // The sandbox's line comes once the removal is done (and is the last thing
  // the background job does).
  ASSERT_TRUE(UploadWorld::until(
      [&] { return world_.log().containsFragment("<INFO> Ruzar: SandboxManager: remove the file: " + dump + " , "); }));
  EXPECT_FALSE(pf::FileManager::fileExists(dump));
  manager().stop();
}

TEST_F(ZodBlockReportManagerTest, AStallRecordAsTheMonitorWritesItIsAccepted) {
  allowStallUploads(Network::WiFi, /*trafficKb=*/1);
  // Sampled from another thread, as the monitor thread does.
  pf::Data bytes;
  std::thread sampler([&] { bytes = ZodThreadCollector::dumpLiveThreads(); });
  sampler.join();
  ASSERT_FALSE(bytes.empty());
  ZodSandboxManager::sharedManager()->saveBlockDumpData(bytes);
  ASSERT_TRUE(ZodSandboxManager::sharedManager()->waitForPendingWork(kGuard));

  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
  const auto requests = sent(1);
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_EQ(requests[0].records.size(), 1u);
  EXPECT_EQ(requests[0].records[0].crashType, "103");
  EXPECT_EQ(requests[0].records[0].exceptionType, "NotSmoothFrameException");
  EXPECT_TRUE(dumpsLeft().empty());
}

// The counters of the request's network.
class ZodBlockReportNetworkTest : public ZodBlockReportManagerTest, public ::testing::WithParamInterface<Network> {
 protected:
  ZodBlockReportNetworkTest() : ZodBlockReportManagerTest(GetParam()) {}
};

TEST_P(ZodBlockReportNetworkTest, AnUploadOf9000BytesCountsOneAndEightKilobytes) {
  const Network network = GetParam();
  allowStallUploads(network, /*trafficKb=*/10);
  saveDump(stallRecord("E9000", 9000), 1);
  ASSERT_TRUE(manager().checkLocalDataAndReport());
  ASSERT_TRUE(idle());
  ASSERT_EQ(sent(1).size(), 1u);
  auto& config = ZodBlockMonitorConfigManager::sharedManager();
  const bool wifi = network == Network::WiFi;
  EXPECT_EQ(config.configValueForKey(wifi ? "B9" : "B7"), 1);
  EXPECT_EQ(config.configValueForKey(wifi ? "B10" : "B8"), 8);
  EXPECT_EQ(config.configValueForKey(wifi ? "B7" : "B9"), 0);
  EXPECT_EQ(config.configValueForKey(wifi ? "B8" : "B10"), 0);
}

INSTANTIATE_TEST_SUITE_P(Networks, ZodBlockReportNetworkTest, ::testing::Values(Network::WiFi, Network::Cellular),
                         [](const ::testing::TestParamInfo<Network>& info) {
                           return info.param == Network::WiFi ? std::string("WiFi") : std::string("Cellular");
                         });

}  // namespace
}  // namespace zod::testing
