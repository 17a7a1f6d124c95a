// The lifecycle manager against the collection-server stand-in: the cold
// start recorded and uploaded at start, hot starts after 30 s away, the
// upload after 6 hours, the two user-defaults times and a version change.
// Every time is virtual.
#include <gtest/gtest.h>

#include "Zod/ZodInfo.h"
#include "Zod/crashhandler/internal/ZodAppLifecycleManager.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

class ZodAppLifecycleManagerTest : public ::testing::Test {
 protected:
  static ZodAppLifecycleManager& manager() { return ZodAppLifecycleManager::sharedManager(); }
  static ZodSummaryInfoHandler& summaries() { return ZodSummaryInfoHandler::sharedHandler(); }

  // start(), then the cold-start upload 2 s later, accepted.
  void startAndUpload() {
    manager().start();
    ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
    ASSERT_EQ(world_.accepted(640, 1).size(), 1u);
    ASSERT_TRUE(UploadWorld::until([] { return !summaries().uploading(); }));
  }

  // A lifecycle event as the application sends it, handled on the main loop.
  static void event(std::int64_t code) {
    ZodInfo::sharedInfo()->applicationEvent(code);
    ASSERT_TRUE(pf::testing::waitForTurn(UploadWorld::loop()));
  }

  // Away for `seconds`, then back.
  void awayFor(double seconds) {
    event(1);
    world_.clock().advance(seconds);
    event(2);
  }

  static std::size_t storedOfType(std::int32_t type) {
    std::size_t n = 0;
    for (const auto& info : UploadWorld::store().getAllDatas()) n += info->startType == type ? 1 : 0;
    return n;
  }

  UploadWorld world_;
};

TEST_F(ZodAppLifecycleManagerTest, ColdStartIsRecordedWithoutAStrategyAndUploadedTwoSecondsLater) {
  ASSERT_EQ(ZodCrashModule::sharedInstance().localStrategy(), nullptr);
  const std::int64_t startMs = ZodAppLifecycleManager::currentTimeInterval();
  manager().start();
  ASSERT_EQ(storedOfType(1), 1u);
  EXPECT_TRUE(manager().isColdStart());
  EXPECT_EQ(world_.collector().received().size(), 0u);

  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  const auto sent = world_.accepted(640, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].userInfoType, 1);
  ASSERT_EQ(sent[0].launches.size(), 1u);
  EXPECT_EQ(sent[0].launches[0].startType, 1);
  EXPECT_TRUE(sent[0].launches[0].coldStart);
  EXPECT_EQ(sent[0].launches[0].startTime, startMs);
  EXPECT_EQ(sent[0].launches[0].sessionId, std::to_string(startMs));

  // Accepted: the record is gone and the launch time moved to the success.
  ASSERT_TRUE(UploadWorld::until([] { return UploadWorld::store().getAllDatas().empty(); }));
  // The handler ends its attempt before it calls the completion that saves
  // the time, so the time is waited for, not read once the attempt ended.
  ASSERT_TRUE(UploadWorld::until([] { return !summaries().uploading(); }));
  const auto savedTime = [] {
    const pf::Value saved = pf::UserDefaults::standard().objectForKey(ZodAppLifecycleManager::kLaunchTimeKey);
    return saved.isNumber() ? saved.integerValue() : std::int64_t{-1};
  };
  EXPECT_TRUE(UploadWorld::until([&] { return savedTime() == startMs + 2000; })) << savedTime();

  // Only the first start counts.
  manager().start();
  EXPECT_TRUE(UploadWorld::store().getAllDatas().empty());
}

TEST_F(ZodAppLifecycleManagerTest, HotStartOnlyAfterThirtySecondsAwayWhileTheStrategyAllowsIt) {
  world_.strategyInForce(true);
  startAndUpload();

  awayFor(29);
  EXPECT_FALSE(manager().isColdStart());
  EXPECT_EQ(storedOfType(2), 0u);

  awayFor(31);
  EXPECT_EQ(storedOfType(2), 1u);
  // Nothing goes out before 6 hours have passed since the last upload.
  EXPECT_EQ(world_.collector().received().size(), 1u);
  EXPECT_FALSE(summaries().uploading());

  // A strategy without launch records: the next return records nothing.
  world_.strategyInForce(false);
  awayFor(60);
  EXPECT_EQ(storedOfType(2), 1u);
  EXPECT_TRUE(world_.log().contains(
      "<INFO> Ruzar: \nZodAppLifacycleManager | will not record start events because Reporter is disabled"));
}

TEST_F(ZodAppLifecycleManagerTest, NoStrategyRecordsNoHotStart) {
  startAndUpload();
  awayFor(31);
  EXPECT_EQ(storedOfType(2), 0u);
}

TEST_F(ZodAppLifecycleManagerTest, ReturnSixHoursAfterTheLastSuccessUploads) {
  world_.strategyInForce(true);
  startAndUpload();
  const std::int64_t lastSuccess = manager().launchTimestamp();

  // Just short of 6 hours: the hot start is only stored.
  awayFor(6 * 3600 - 1);
  EXPECT_EQ(storedOfType(2), 1u);
  EXPECT_FALSE(summaries().uploading());

  awayFor(1);  // away only 1 s: no hot start, but 6 hours have passed
  ASSERT_TRUE(summaries().uploading());
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  const auto sent = world_.accepted(640, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].userInfoType, 2);
  ASSERT_EQ(sent[1].launches.size(), 1u);
  EXPECT_EQ(sent[1].launches[0].startType, 2);
  ASSERT_TRUE(UploadWorld::until([&] { return manager().launchTimestamp() > lastSuccess; }));
  EXPECT_EQ(manager().launchTimestamp(), lastSuccess + (6 * 3600) * 1000 + 2000);
}

TEST_F(ZodAppLifecycleManagerTest, AFailedUploadLeavesTheLaunchTimeSoTheNextReturnTriesAgain) {
  world_.strategyInForce(true);
  startAndUpload();
  const std::int64_t lastSuccess = manager().launchTimestamp();

  sim::ZodCollector::Faults faults;
  faults.httpStatus = 500;
  world_.collector().setFaults(faults);
  awayFor(6 * 3600);
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  // The first try and its one retry.
  ASSERT_TRUE(world_.collector().waitForRequests(3));
  ASSERT_TRUE(UploadWorld::until([] { return !summaries().uploading(); }));
  EXPECT_EQ(manager().launchTimestamp(), lastSuccess);

  world_.collector().setFaults({});
  awayFor(1);
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  // The hot start goes again, on a fourth request: the stand-in decoded the
  // two it answered with its error as well, so three were there before it.
  const auto sent = world_.accepted(640, 4);
  ASSERT_EQ(sent.size(), 4u);
  ASSERT_EQ(sent[3].launches.size(), 1u);
  EXPECT_EQ(sent[3].launches[0].startType, 2);
  ASSERT_TRUE(UploadWorld::until([&] { return manager().launchTimestamp() > lastSuccess; }));
}

TEST_F(ZodAppLifecycleManagerTest, TimesComeFromTheUserDefaultsWhileUnset) {
  auto& defaults = pf::UserDefaults::standard();
  defaults.setObject(ZodAppLifecycleManager::kActiveTimeKey, pf::Value(std::int64_t{1234}));
  defaults.setObject(ZodAppLifecycleManager::kLaunchTimeKey, pf::Value("not a number"));
  EXPECT_EQ(manager().activeTimestamp(), 1234);
  EXPECT_EQ(manager().launchTimestamp(), 0);
  // 0 is kept in memory only.
  manager().setActiveTimestamp(0);
  EXPECT_EQ(defaults.objectForKey(ZodAppLifecycleManager::kActiveTimeKey).integerValue(), 1234);
  manager().setActiveTimestamp(99);
  EXPECT_EQ(defaults.objectForKey(ZodAppLifecycleManager::kActiveTimeKey).integerValue(), 99);
}

TEST_F(ZodAppLifecycleManagerTest, VersionChangeDropsStoredLaunchRecordsBeforeTheColdStart) {
  for (std::int64_t t : {1000, 2000}) {
    auto old = std::make_shared<ZodSummaryInfo>();
    old->startTime = t;
    old->startType = 2;
    summaries().persistSummaryInfo(old);
  }
  ZodModelBase::getDefualtAnaModel().setBundleVer(std::string("3.0"));
  ASSERT_TRUE(ZodModelBase::isVersionChanged());
  manager().start();
  const auto stored = UploadWorld::store().getAllDatas();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]->startType, 1);
}

}  // namespace
}  // namespace zod::testing
