// Strategies from the server: the crash module puts a new one in force,
// keeps its addresses sane, hands "isMerge" to the crash handler and has the
// crash store save it; a command-510 reply from the stand-in takes that road
// and the next request is enciphered with the strategy's key.
#include <gtest/gtest.h>

#include <thread>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/upload/ZodBlockReportManager.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Zod/protocol/ZodExchangeTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

// Two calls with the same arguments give separate objects that compare equal, which the tests on
// repeated strategies rely on. The default time 7 reappears as "Strategy (7)" in the expected log
// line.
std::shared_ptr<ZodLocalStrategy> strategyFor(const std::string& url, const std::string& expUrl,
                                           std::int64_t time = 7) {
  auto s = std::make_shared<ZodLocalStrategy>();
  s->setUrl(url);
  s->setExpUrl(expUrl);
  s->setStrategylastUpdateTime(time);
  return s;
}

// The module and the store are process-wide singletons, so what a test puts in force would
// otherwise still be there for the next one.
class ZodProcessStrategyTest : public ::testing::Test {
 protected:
  void TearDown() override {
    ZodCrashModule& m = ZodCrashModule::sharedInstance();
    m.setLocalStrategy(nullptr);
    m.setHasLocalDB(false);
    setConsoleLogLevel(0);
  }
  // The strategy the store would load at the next start.
  std::shared_ptr<ZodLocalStrategy> stored() {
    ZodFilePersistHandler& store = ZodFilePersistHandler::sharedInstance();
    // Saving is done by queued jobs; reading before they finish could miss the strategy just
    // saved.
    store.waitForPendingJobs();
    // A second handler on the same folder has to load from the file, as a new process would, so
    // the result does not depend on what the shared one holds in memory.
    ZodFilePersistHandler nextRun(store.folderPath());
    const std::string path = store.folderPath() + "/" + ZodFilePersistHandler::kStrategyFileName;
    if (pf::testing::readFile(path).empty()) return nullptr;
    return nextRun.loadCommonStrategyFile();
  }

  pf::testing::ScopedHome home_;
};

TEST_F(ZodProcessStrategyTest, OnlyAStrategyIsTaken) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  EXPECT_FALSE(m.processStrategy(nullptr));
  // A package of another type passes the compiler but is no strategy, so it has to be refused at
  // run time without touching the strategy in force or the store.
  EXPECT_FALSE(m.processStrategy(std::make_shared<ZodSummaryInfo>()));
  EXPECT_FALSE(m.localStrategy());
  EXPECT_FALSE(m.hasLocalDB());
  EXPECT_FALSE(stored());
}

TEST_F(ZodProcessStrategyTest, ANewStrategyGoesInForceAndIsSaved) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  pf::LogCapture log;
  // Lets the INFO line checked below through; TearDown() sets the level back to 0.
  setConsoleLogLevel(4);
  auto incoming = strategyFor("https://a.example/zod/sync", "https://b.example/zod/sync");
  incoming->enable = false;
  ASSERT_TRUE(m.processStrategy(incoming));
  // Compares pointers: the module keeps the object it was given, not a copy, so changing
  // `incoming` afterwards would change the strategy in force.
  EXPECT_EQ(incoming.get(), m.localStrategy().get());
  EXPECT_TRUE(m.hasLocalDB());
  EXPECT_TRUE(log.containsFragment("<INFO> Ruzar: sdk reloaded remote strategy, \nStrategy (7): \nCrash Report Enable : NO"));
  auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->isEqual(incoming.get()));
  EXPECT_FALSE(saved->enable);
}

TEST_F(ZodProcessStrategyTest, AddressesThatAreNotHttpKeepThoseInForce) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  m.setLocalStrategy(strategyFor("https://kept.example/zod/sync", "https://kept-exp.example/zod/sync", 1));
  // The two addresses are judged separately. "ftp" is refused and the old url stays, while "HTTPS"
  // passes, as the scheme's case does not matter, and is kept as written.
  ASSERT_TRUE(m.processStrategy(strategyFor("ftp://other.example/zod/sync", "HTTPS://new.example/zod/sync", 2)));
  EXPECT_EQ("https://kept.example/zod/sync", m.localStrategy()->url());
  EXPECT_EQ("HTTPS://new.example/zod/sync", m.localStrategy()->expUrl());

  // With none in force an unusable address becomes the built-in one.
  m.setLocalStrategy(nullptr);
  // An empty address and one with another scheme are treated alike, and the call still succeeds.
  ASSERT_TRUE(m.processStrategy(strategyFor("", "mailto:x", 3)));
  EXPECT_EQ(ZodLocalStrategy::httpsSyncUrl(), m.localStrategy()->url());
  EXPECT_EQ(ZodLocalStrategy::httpsSyncUrl(), m.localStrategy()->expUrl());
}

TEST_F(ZodProcessStrategyTest, AnEqualStrategyChangesNothing) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  auto current = strategyFor("https://a.example/zod/sync", "https://b.example/zod/sync");
  m.setLocalStrategy(current);
  ASSERT_TRUE(m.processStrategy(strategyFor("https://a.example/zod/sync", "https://b.example/zod/sync")));
  // The old object stays in force although the call returns true. setLocalStrategy() itself
  // neither saves nor marks a stored strategy, so the two checks below show that processStrategy()
  // did not either.
  EXPECT_EQ(current.get(), m.localStrategy().get());
  EXPECT_FALSE(m.hasLocalDB());
  EXPECT_FALSE(stored());
}

TEST_F(ZodProcessStrategyTest, IsMergeSetsTheCrashHandlersMergeMode) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  ZodCrashHandler& handler = ZodCrashHandler::sharedInstance();
  struct Case {
    const char* value;  // null: no "isMerge"
    bool before;
    bool after;
  };
  // "TRUE" turns the mode off because the value is matched by case, and a missing one leaves the
  // mode alone. Where a change is expected `before` is the opposite of `after`, so a call that did
  // nothing would fail.
  const Case cases[] = {{"true", false, true}, {"TRUE", true, false}, {"false", true, false}, {nullptr, true, true}};
  std::int64_t time = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    handler.setExpMergeStrategy(c.before);
    // Set for each case, because the handler is shared and still has the mode of the case before.
    auto s = strategyFor("https://a.example/zod/sync", "https://a.example/zod/sync", ++time);
    s->valueMap = pf::Value::dictionary();
    // Without the key the map is still a dictionary, so the last case tests a missing entry and
    // not a missing map.
    if (c.value) s->valueMap.set("isMerge", std::string(c.value));
    ASSERT_TRUE(m.processStrategy(s));
    EXPECT_EQ(c.after, handler.isExpMergeUpload());
  }
}

// The stall configuration takes each strategy's value map: from the server
// effective at once (the stall monitor and upload switched by "B1" on the
// main queue), the stored one at start-up without switching anything.
constexpr const char* kEffectiveLine = "<INFO> Ruzar: BlockMonitorConfig: effective the monitor in the thread ";

// The values are strings, as in a server reply. The tests read "B1" back through isMonitorEnable()
// and "B9" through reportCountLimitForWiFi(), so "3" has to come out as the number 3.
pf::Value stallValues(const char* b1, const char* b9) {
  pf::Value values = pf::Value::dictionary();
  values.set("B1", std::string(b1));
  values.set("B2", std::string("1"));
  values.set("B9", std::string(b9));
  values.set("B10", std::string("20"));
  return values;
}

TEST_F(ZodProcessStrategyTest, AServerStrategyConfiguresTheStallMonitorAtOnce) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  ZodBlockMonitorConfigManager& config = ZodBlockMonitorConfigManager::sharedManager();
  ZodBlockReportManager& reports = ZodBlockReportManager::sharedManager();
  pf::LogCapture log;
  setConsoleLogLevel(4);
  auto incoming = strategyFor("https://a.example/zod/sync", "https://a.example/zod/sync", 10);
  incoming->valueMap = stallValues("1", "3");
  ASSERT_TRUE(m.processStrategy(incoming));
  EXPECT_TRUE(config.isMonitorEnable());
  EXPECT_TRUE(config.isReporterEnable());
  EXPECT_EQ(config.reportCountLimitForWiFi(), 3u);
  EXPECT_TRUE(log.containsFragment(kEffectiveLine));
  // The configuration is in effect when processStrategy() returns, but the upload is switched by a
  // job on the main queue. The test has to run the main loop itself for that job to be done.
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return reports.isStarted(); }, 30.0));

  // The same strategy again: its values are applied anew, here over a
  // configuration changed meanwhile; "B1" off stops the upload's handlers.
  auto changed = stallValues("0", "3");
  // Goes past the module, so the strategy in force still says "1" while the configuration says
  // "0". Only a fresh application of the values can turn the monitor on again.
  config.updateStrategy(changed, false);
  EXPECT_FALSE(config.isMonitorEnable());
  auto again = strategyFor("https://a.example/zod/sync", "https://a.example/zod/sync", 10);
  again->valueMap = stallValues("1", "3");
  ASSERT_TRUE(m.processStrategy(again));
  // The first object is still the one in force, so the equal strategy was not swapped in even
  // though its stall values were applied.
  EXPECT_EQ(incoming.get(), m.localStrategy().get());
  EXPECT_TRUE(config.isMonitorEnable());

  // Time 11 makes this a different strategy from the one in force, and the limit of 4 cannot be
  // mistaken for the 3 left by the earlier ones.
  auto off = strategyFor("https://a.example/zod/sync", "https://a.example/zod/sync", 11);
  off->valueMap = stallValues("0", "4");
  ASSERT_TRUE(m.processStrategy(off));
  EXPECT_FALSE(config.isMonitorEnable());
  EXPECT_EQ(config.reportCountLimitForWiFi(), 4u);
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return !reports.isStarted(); }, 30.0));
}

TEST_F(ZodProcessStrategyTest, TheStoredStrategyConfiguresTheStallMonitorWithoutStartingIt) {
  ZodCrashModule& m = ZodCrashModule::sharedInstance();
  ZodBlockMonitorConfigManager& config = ZodBlockMonitorConfigManager::sharedManager();
  auto saved = strategyFor("https://s.example/zod/sync", "https://s.example/zod/sync", 20);
  saved->valueMap = stallValues("1", "6");
  // Written straight to the store so that the module has not seen it. The wait below makes sure
  // the file is complete before the module loads it.
  ZodFilePersistHandler::sharedInstance().saveCommonStrategy(saved);
  ZodFilePersistHandler::sharedInstance().waitForPendingJobs();

  pf::LogCapture log;
  setConsoleLogLevel(4);
  ASSERT_TRUE(m.fetchCrashStrategyFormDB());
  ASSERT_TRUE(m.localStrategy());
  EXPECT_TRUE(m.localStrategy()->isEqual(saved.get()));
  EXPECT_TRUE(m.hasLocalDB());
  EXPECT_TRUE(config.isMonitorEnable());
  // The configuration is shared and TearDown() leaves it alone; 6 differs from the limits of the
  // test above, so a leftover value would fail here.
  EXPECT_EQ(config.reportCountLimitForWiFi(), 6u);
  // Means something only because the log level of 4 would let the line through. The monitor counts
  // as enabled in the configuration, yet nothing was switched on.
  EXPECT_FALSE(log.containsFragment(kEffectiveLine));
  // With one in force nothing is loaded again.
  EXPECT_FALSE(m.fetchCrashStrategyFormDB());
}

// A reply's strategy, end to end: the stand-in plans it, the send's delegate
// hands the body to the crash module as the uploads do, and the next send is
// enciphered with the strategy's key.
class StrategyTaker : public testing::RecordingDelegate {
 public:
  void finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                          const std::shared_ptr<ZodRequestPackage>& reqPkg) override {
    // Replies to other commands leave `taken` false, so the test's check on it also proves that a
    // 510 reply arrived.
    if (response && response->cmd() == 510) taken = ZodCrashModule::sharedInstance().processStrategy(response->sBuffer());
    // Comes last: the test reads `taken` as soon as waitForOutcome() returns, so it has to be set
    // before the base class records the outcome.
    RecordingDelegate::finishWithResponse(response, reqPkg);
  }
  std::atomic<bool> taken{false};
};

TEST_F(ZodProcessStrategyTest, AStrategyRepliedByTheServerIsPutInForceSavedAndUsed) {
  testing::setIdentity();
  ZodCrashModule& m = ZodCrashModule::sharedInstance();  // registers command 510
  auto collector = sim::ZodCollector::start(testing::collectorOptions());
  sim::ZodCollector::ReplyPlan plan;
  sim::ZodCollector::Strategy s;
  s.url = collector->syncURL();
  s.expUrl = collector->syncURL();
  s.encKey = "Srv8Key!";
  s.encPubKey = "Pub8Key!";
  s.valueMap = {{"isMerge", "true"}, {"B1", "1"}};
  // Too large for 32 bits, so the check further down also covers that the time gets through the
  // reply and the store whole.
  s.strategylastUpdateTime = 1'800'000'123'000;
  plan.strategy = s;
  // Has to be planned before the first request is sent, since the strategy travels in the reply to
  // it.
  collector->setReply(plan);

  auto first = std::make_shared<StrategyTaker>();
  auto request = ZodNetRequest::initWithUrl(collector->syncURL(), testing::launchPackage(), first);
  request->startAsync();
  ASSERT_TRUE(first->waitForOutcome());
  ASSERT_TRUE(first->taken);
  auto inForce = m.localStrategy();
  ASSERT_TRUE(inForce);
  EXPECT_EQ(1'800'000'123'000, inForce->strategylastUpdateTime());
  EXPECT_EQ("Srv8Key!", inForce->encKey.string());
  EXPECT_TRUE(ZodCrashHandler::sharedInstance().isExpMergeUpload());
  auto saved = stored();
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->isEqual(inForce.get()));

  // The next request carries the new update time, under the new key.
  auto second = std::make_shared<testing::RecordingDelegate>();
  request = ZodNetRequest::initWithUrl(inForce->url(), testing::crashPackage({testing::exceptionRecord("E", "r")}),
                                       second);
  request->startAsync();
  ASSERT_TRUE(second->waitForOutcome());
  // In order of arrival: [0] was sent with no strategy in force, hence the key from the settings
  // and the time "0"; [1] went out after the reply was processed and has the strategy's key and
  // time.
  const auto received = collector->received();
  ASSERT_EQ(2u, received.size());
  ASSERT_TRUE(received[1].accepted) << received[1].reason;
  EXPECT_EQ("Srv8Key!", received[1].requestKey);
  EXPECT_EQ("1800000123000", received[1].header.at("strategylastUpdateTime"));
  EXPECT_EQ(pf::Settings::string("ZodRequestKey"), received[0].requestKey);
  EXPECT_EQ("0", received[0].header.at("strategylastUpdateTime"));
}

}  // namespace
}  // namespace zod
