// The launch-summary upload against the collection-server stand-in: what a
// package carries, one package at a time, the 100-record cap, the one retry,
// deleting exactly what was sent, the kept completion and a strategy reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

// Each test stores launch records through the shared handler, starts a report, moves time past the
// send delay and looks at what the collector received and what the store still holds. The package
// is made when the report starts, while the request goes out only after the delay. The handler is
// a single shared object, so a test waits for its uploading flag to drop before it reads the final
// state or starts another attempt.
class ZodSummaryInfoHandlerTest : public ::testing::Test {
 protected:
  static ZodSummaryInfoHandler& handler() { return ZodSummaryInfoHandler::sharedHandler(); }

  // The start time doubles as the session id, so records with different start times differ in
  // both, and a test can name a record by that one number.
  static std::shared_ptr<ZodSummaryInfo> launch(std::int64_t startTime, std::int32_t type = 2) {
    auto info = std::make_shared<ZodSummaryInfo>();
    info->startTime = startTime;
    info->startType = type;
    info->sessionId = std::to_string(startTime);
    handler().persistSummaryInfo(info);
    return info;
  }

  // The order is kept as received, because the tests also check that a package lists its launches
  // from oldest to newest.
  static std::vector<std::int64_t> startTimes(const sim::ZodCollector::Received& r) {
    std::vector<std::int64_t> out;
    for (const auto& l : r.launches) out.push_back(l.startTime);
    return out;
  }
  // Sorted here, so that a comparison depends on which records are stored and not on the order in
  // which the store returns them.
  static std::vector<std::int64_t> storedStartTimes() {
    std::vector<std::int64_t> out;
    for (const auto& info : UploadWorld::store().getAllDatas()) out.push_back(info->startTime);
    std::sort(out.begin(), out.end());
    return out;
  }
  bool idle() { return UploadWorld::until([] { return !handler().uploading(); }); }

  UploadWorld world_;
};

TEST_F(ZodSummaryInfoHandlerTest, TwoQuickReportsSendOnePackageWithTheDeviceFacts) {
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setMemSize(8589934592);
  model.setDiskSize(123);
  // An absent value is still sent: it shows up as the empty A4 among the expected facts.
  model.setIdfv(std::nullopt);
  model.setCpuArch(std::string("x86_64"));
  model.setOsVer(std::string("12.5"));
  model.setProcessName(std::string("brenoxa"));
  model.setDeviceId(std::string("device-1"));
  // Stored newest first on purpose: the package must come out as 1000, 2000, which shows that it
  // is ordered by start time and not by arrival.
  launch(2000);
  launch(1000, 1);

  std::atomic<int> first{0}, second{0};
  // A success adds 1 and a failure 100, so a total of 1 means exactly one success, and 2 later on
  // means two successes with no failure between them.
  handler().startReport(true, [&](bool ok) { first += ok ? 1 : 100; });
  // This call comes while the first report still waits for its delay, so it is dropped together
  // with its completion.
  handler().startReport(false, [&](bool) { ++second; });
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  ASSERT_TRUE(UploadWorld::until([&] { return first.load() != 0; }));
  EXPECT_EQ(first.load(), 1);
  ASSERT_TRUE(idle());

  const auto sent = world_.collector().accepted(640);
  ASSERT_EQ(sent.size(), 1u);
  // The accepted list could hide a rejected extra request, so the count of everything received is
  // checked as well.
  EXPECT_EQ(world_.collector().received().size(), 1u);
  EXPECT_EQ(sent[0].userInfoType, 1);
  EXPECT_EQ(sent[0].proceName, "brenoxa");
  EXPECT_EQ(sent[0].deviceId, "device-1");
  EXPECT_EQ(startTimes(sent[0]), (std::vector<std::int64_t>{1000, 2000}));
  const std::map<std::string, std::string> facts{{"A1", "8589934592"}, {"A2", "123"},  {"A4", ""},
                                                 {"A5", "x86_64"},     {"A23", "2.1(37)"}, {"A24", "12.5"}};
  EXPECT_EQ(sent[0].userInfoValues, facts);
  EXPECT_TRUE(world_.log().contains("Ruzar: Report analytics events SUCCESS"));
  // The dropped call's completion is never kept: the next success tells the
  // first one again.
  launch(3000);
  // Passing no completion leaves the kept one in place, which is why the first counter rises to 2.
  handler().startReport(false, nullptr);
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  ASSERT_TRUE(UploadWorld::until([&] { return first.load() == 2; }));
  EXPECT_EQ(second.load(), 0);
  EXPECT_EQ(world_.collector().accepted(640).at(1).userInfoType, 2);
}

TEST_F(ZodSummaryInfoHandlerTest, AnAcceptedReplyDeletesExactlyTheRecordsItCarried) {
  launch(1000);
  launch(2000);
  // The package is fixed during this call, before the delay runs, so the record stored next cannot
  // join it.
  handler().startReport(true, nullptr);
  // Stored after the package was made: it waits for the next one.
  launch(3000);
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  const auto sent = world_.accepted(640, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(startTimes(sent[0]), (std::vector<std::int64_t>{1000, 2000}));
  ASSERT_TRUE(idle());
  // Had the reply cleared the whole store, 3000 would be lost without ever being sent.
  EXPECT_EQ(storedStartTimes(), std::vector<std::int64_t>{3000});
}

TEST_F(ZodSummaryInfoHandlerTest, OverAHundredStoredTheOldestAreDeletedAndTheNewestHundredSent) {
  std::vector<std::int64_t> times;
  for (std::int64_t t = 1; t <= 120; ++t) times.push_back(t * 1000);
  // The fixed seed gives the same shuffled order on each run, and the shuffle keeps arrival order
  // from standing in for age.
  std::shuffle(times.begin(), times.end(), std::mt19937(7));
  for (std::int64_t t : times) launch(t);

  handler().startReport(true, nullptr);
  std::vector<std::int64_t> newest;
  for (std::int64_t t = 21; t <= 120; ++t) newest.push_back(t * 1000);
  // The surplus goes before the request does: of 120 records the 20 oldest, 1000 to 20000, are
  // already gone from the store, and 21000 to 120000 remain.
  EXPECT_EQ(storedStartTimes(), newest);
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  const auto sent = world_.accepted(640, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(startTimes(sent[0]), newest);
  ASSERT_TRUE(idle());
  EXPECT_TRUE(UploadWorld::store().getAllDatas().empty());
}

TEST_F(ZodSummaryInfoHandlerTest, OneRetryThenTheAttemptEnds) {
  struct Case {
    const char* name;
    sim::ZodCollector::Faults faults;
    int result;
    int completionCalls;  // told false after a failed exchange, nothing after a refusal
    const char* line;
  };
  sim::ZodCollector::Faults status500;
  status500.httpStatus = 500;
  const Case cases[] = {
      {"http 500", status500, 0, 1, "<ERROR> Ruzar: Report analytics events FAILED with error ["},
      {"result 1", {}, 1, 0, "<ERROR> Ruzar: Report analytics events FAILED(1)"},
  };
  launch(1000);
  // The collector's count runs on across both cases, so the expected total is carried along: 2
  // after the first case and 4 after the second.
  std::size_t requests = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world_.collector().setFaults(c.faults);
    sim::ZodCollector::ReplyPlan plan;
    plan.result = c.result;
    world_.collector().setReply(plan);
    // Cleared for each case, so that a line logged by the previous one cannot satisfy the check
    // below.
    world_.log().clear();
    std::atomic<int> calls{0};
    // Starts as true, so only a completion that really passes false can make the later check
    // succeed.
    std::atomic<bool> told{true};
    handler().startReport(true, [&](bool ok) {
      told = ok;
      ++calls;
    });
    ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
    // One attempt is the first request plus a single retry.
    requests += 2;
    ASSERT_TRUE(world_.collector().waitForRequests(requests));
    ASSERT_TRUE(idle());
    // The attempt ends before its completion is called (so that the
    // completion may start the next one): wait for the call itself.
    ASSERT_TRUE(UploadWorld::until([&] { return calls.load() == c.completionCalls; }));
    // Checked again once the handler is idle, when a third request would have raised the count.
    EXPECT_EQ(world_.collector().received().size(), requests);
    EXPECT_EQ(calls.load(), c.completionCalls);
    if (c.completionCalls) {
      EXPECT_FALSE(told.load());
    }
    EXPECT_TRUE(world_.log().containsFragment(c.line));
    // A failed attempt deletes nothing, so the same record serves the second case and would go out
    // with a later report.
    EXPECT_EQ(storedStartTimes(), std::vector<std::int64_t>{1000});
  }
}

TEST_F(ZodSummaryInfoHandlerTest, AStrategyInTheReplyIsPutInForceAndSaved) {
  sim::ZodCollector::Strategy strategy;
  // Both addresses lead back to the collector, so the strategy put in force still points at it.
  strategy.url = world_.collector().syncURL();
  strategy.expUrl = world_.collector().syncURL();
  strategy.userInfoEnable = false;
  strategy.strategylastUpdateTime = 1700000000000;
  sim::ZodCollector::ReplyPlan plan;
  plan.strategy = strategy;
  world_.collector().setReply(plan);
  launch(1000);
  handler().startReport(true, nullptr);
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  ASSERT_TRUE(idle());
  const auto inForce = ZodCrashModule::sharedInstance().localStrategy();
  ASSERT_NE(inForce, nullptr);
  EXPECT_EQ(inForce->url(), strategy.url);
  EXPECT_FALSE(inForce->userInfoEnable);
  EXPECT_EQ(inForce->strategylastUpdateTime(), 1700000000000);
  // A later start finds it in the store's file.
  UploadWorld::store().waitForPendingJobs();
  // A new handler over the same folder has nothing in memory from this run, so the strategy it
  // returns must have come from the file. The wait before it lets the background write finish.
  ZodFilePersistHandler nextStart(UploadWorld::store().folderPath());
  nextStart.setVersionChangedSource([] { return false; });
  auto saved = nextStart.loadCommonStrategyFile();
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(saved->strategylastUpdateTime(), 1700000000000);
}

TEST_F(ZodSummaryInfoHandlerTest, NoRequestPackageReleasesTheFlag) {
  // Nothing was ever packed: no request can be made.
  handler().startRequest();
  // If the flag stayed set, the report started next would be dropped as a second one in progress
  // and nothing would arrive.
  EXPECT_FALSE(handler().uploading());
  launch(1000);
  handler().startReport(true, nullptr);
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  EXPECT_EQ(world_.accepted(640, 1).size(), 1u);
  ASSERT_TRUE(idle());
}

}  // namespace
}  // namespace zod::testing
