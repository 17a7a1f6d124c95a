// The facade's start-up, the version gate, the events made before start,
// the lifecycle observers and termination.
#include <gtest/gtest.h>

#include "analytics/YWStatDataConfig.h"
#include "platform/uikit/UIKitConstants.h"
#include "tests/analytics/FacadeFixture.h"

namespace analytics {
namespace {

using testing::FacadeFixture;

class FacadeTest : public FacadeFixture {};

// Keys add up, joined with "|", and a repeated key is not merged: "k" twice gives "k|k". A null or
// empty key adds neither text nor a separator, so k1, null, "" and k2 give "k1|k2".
TEST_F(FacadeTest, EachStartAppendsItsKey) {
  struct Case {
    std::vector<Text> keys;
    std::string appkey;
  };
  const std::vector<Case> cases = {
      {{std::string("k"), std::string("k")}, "k|k"},
      {{std::string("k1"), std::string("k2")}, "k1|k2"},
      {{std::string("k1"), std::nullopt, std::string(""), std::string("k2")}, "k1|k2"},
  };
  for (const Case& c : cases) {
    // The configuration outlives each case, so without this reset the second case would start from
    // "k|k" and append to it.
    config().setAppkey(std::nullopt);
    for (const Text& key : c.keys) YWStat::startWithAppkey(key);
    EXPECT_EQ(c.appkey, testing::show(config().appkey()));
  }
}

TEST_F(FacadeTest, AMissingKeyStartsNothing) {
  for (const Text& key : {Text(), Text("")}) {
    // Cleared so that the line logged for the null key cannot satisfy the check made for the empty
    // one.
    log_.clear();
    YWStat::startWithAppkey(key);
    EXPECT_TRUE(logged("[ERROR]Failed to start YWStat sdk with nil/empty appkey."));
    EXPECT_FALSE(state().started.load());
    EXPECT_FALSE(config().appkey());
  }
  // Nothing watches the application either.
  post(pf::kApplicationWillTerminateNotification);
  // The shutdown line is logged by the termination observer, so its absence shows that the refused
  // starts registered none.
  EXPECT_FALSE(logged("YWStat shutdown."));
}

// With the switch off, a start leaves no trace: no key recorded, no observer registered and no
// session event stored.
TEST_F(FacadeTest, WithStatisticsOffAStartMakesNothing) {
  config().setStatEnable(false);
  YWStat::startWithAppkey(std::string("k"));
  EXPECT_FALSE(state().started.load());
  EXPECT_FALSE(config().appkey());
  post(pf::kApplicationWillTerminateNotification);
  EXPECT_FALSE(logged("YWStat shutdown."));
  EXPECT_TRUE(stored().empty());
}

TEST_F(FacadeTest, TheVersionGateComparesNumerically) {
  struct Case {
    Text version;
    bool passes;
  };
  // The current version is 1.4.1. An equal or lower expectation passes, and so does none at all.
  // Parts compare as numbers: 1.10 is above 1.4.1 because 10 > 4, whereas a text comparison would
  // put "1.10" first and let it through.
  const Case cases[] = {{std::nullopt, true}, {std::string("1.4.1"), true}, {std::string("1.4"), true},
                        {std::string("1.4.2"), false}, {std::string("1.10"), false}};
  for (const Case& c : cases) {
    // A refused version switches statistics off, and the switch stays off, so each case has to
    // turn it on again before its own start.
    config().setStatEnable(true);
    log_.clear();
    EXPECT_EQ(c.passes, YWStat::startWithAppkey(std::string("k"), c.version)) << testing::show(c.version);
    EXPECT_EQ(c.passes, config().statEnable()) << testing::show(c.version);
    if (!c.passes) {
      EXPECT_TRUE(log_.contains("[ERROR]Current SDK's version 1.4.1 is lower than expected " +
                                *c.version + ", use latest YWStat SDK instead."));
    }
  }
}

TEST_F(FacadeTest, EventsMadeBeforeStartGoAheadOfTheFirstAfterIt) {
  // With an IM set, a session makes two events, the environment event (type 2) and the addition
  // event (type 1001); without one it makes only the first.
  config().setIm(std::string("4242"));
  // A timeout of zero lets every call begin a new session although the virtual clock stands still.
  config().setSessionTimeoutSecs(0);
  // Each idle-tested check begins a session: its environment event, then
  // the addition event, all held until start.
  for (int i = 0; i < 3; ++i) YWStat::startNewSession();
  EXPECT_TRUE(logged("[WARN]YWStat's init method is NOT invoked."));
  // The lambda confines the lock to reading the size, so the mutex is free again before the start
  // below needs the list.
  EXPECT_EQ(6u, [&] {
    pf::MutexLock lock(state().preStartMutex);
    return state().preStartEvents.size();
  }());
  YWStat::startWithAppkey(std::string("k"));
  const std::vector<pf::Value> events = stored();
  // Three sessions held before the start and the start's own make four, at two events each: 8.
  ASSERT_EQ(8u, events.size());
  std::vector<std::int64_t> sids;
  for (std::size_t i = 0; i < events.size(); ++i) {
    // Even places hold the environment events and odd places the addition events, so this checks
    // the order as well as the types. Each addition event must carry the session id of the
    // environment event just before it.
    EXPECT_EQ(i % 2 == 0 ? 2 : 1001, events[i].get("et").intValue()) << i;
    if (i % 2 == 1) {
      EXPECT_EQ(events[i - 1].get("si").integerValue(), events[i].get("si").integerValue());
    } else {
      sids.push_back(events[i].get("si").integerValue());
    }
  }
  // Only neighbours are compared: the point is that each check moved on to another session id.
  for (std::size_t i = 1; i < sids.size(); ++i) EXPECT_NE(sids[i - 1], sids[i]);
  pf::MutexLock lock(state().preStartMutex);
  EXPECT_TRUE(state().preStartEvents.empty());
}

// No IM is set here, so a session adds a single event and the number of calls equals the number of
// events held.
TEST_F(FacadeTest, The129thEventBeforeStartIsDropped) {
  config().setSessionTimeoutSecs(0);
  for (std::size_t i = 0; i < kYWStatPreStartLimit; ++i) YWStat::startNewSession();
  // The 128th event still fits; the error belongs to the first one beyond the limit.
  EXPECT_FALSE(logged("[ERROR]Too many cached sending events befor YWStat started."));
  config().setDebugEnable(false);  // the line is written whatever the switch says
  YWStat::startNewSession();
  EXPECT_TRUE(logged("[ERROR]Too many cached sending events befor YWStat started."));
  YWStat::startWithAppkey(std::string("k"));
  // The 128 held, then the start's own session.
  EXPECT_EQ(kYWStatPreStartLimit + 1, storedOfType(2).size());
}

// Time moves only through advance(), so the durations are exact: 5 seconds before leaving and 3
// after returning. The 100 seconds in the background belong to neither view.
TEST_F(FacadeTest, AnOpenPageIsClosedOnResigningActiveAndBegunAgainOnReturn) {
  YWStat::startWithAppkey(std::string("k"));
  YWStat::trackPageViewBegin(std::string("home"));
  advance(5);
  post(pf::kApplicationWillResignActiveNotification);
  post(pf::kApplicationDidEnterBackgroundNotification);
  std::vector<pf::Value> views = storedOfType(1);
  ASSERT_EQ(1u, views.size());
  EXPECT_EQ("home", views[0].get("pi").string());
  EXPECT_EQ(5, views[0].get("du").integerValue());
  EXPECT_TRUE(logged("nil != [[YWStat getInstance] currentPage] ,currentPage is home"));
  // Closing the view on the way out does not clear the current page; its name is kept while the
  // application is away. Only the explicit end further down clears it.
  EXPECT_EQ("home", testing::show(YWStat::getInstance()->YWStatCurrentPage()));

  advance(100);
  post(pf::kApplicationWillEnterForegroundNotification);
  post(pf::kApplicationDidBecomeActiveNotification);
  advance(3);
  YWStat::trackPageViewEnd(std::string("home"));
  views = storedOfType(1);
  // Store-only reporting keeps the first view in the store, so the list now holds both, oldest
  // first, and index 1 is the one begun on return.
  ASSERT_EQ(2u, views.size());
  EXPECT_EQ(3, views[1].get("du").integerValue());
  EXPECT_EQ("-", views[1].get("rf").string());  // the page itself refers back to itself
  EXPECT_FALSE(YWStat::getInstance()->YWStatCurrentPage());
}

// The same harmless statement is run on both sides of the termination: 0 while the store is open,
// -1 once it is closed.
TEST_F(FacadeTest, TerminationClosesTheStore) {
  YWStat::startWithAppkey(std::string("k"));
  EXPECT_EQ(0, store().execSQL("select 1"));
  // The start's own queued steps open the store when they run; let them run
  // first, or one still queued would open it again after the close.
  drain();
  post(pf::kApplicationWillTerminateNotification);
  EXPECT_TRUE(logged("YWStat shutdown."));
  EXPECT_EQ(-1, store().execSQL("select 1"));
}

TEST_F(FacadeTest, OneInstanceWhateverTheRoad) {
  YWStat::startWithAppkey(std::string("k"));
  std::shared_ptr<YWStat> instance = YWStat::getInstance();
  // Copying hands back the same object, so a copy cannot become a second facade with its own
  // state.
  EXPECT_EQ(instance, instance->copy());
  EXPECT_EQ(instance, YWStat::getInstance());
  EXPECT_EQ(runtime().taskQueue(), instance->getTaskQueue());
  EXPECT_EQ(YWStat::getYWStatUDID(), store().getYWStatSharedUDID());
  EXPECT_FALSE(YWStat::getYWStatUDID().empty());
}

TEST_F(FacadeTest, AStoredConfigurationThatFailsAtLaunchIsReportedAsAnError) {
  // A record whose content is not JSON: applying it at launch fails, and the
  // facade being made reports it without waiting for itself.
  store().storeConfig({2, "not json", "", 3});
  // An empty synchronous block on the store's queue returns after the steps queued before it, so
  // the record is in place when the start applies it.
  pf::dispatch::sync(store().taskQueue(), [] {});
  YWStat::startWithAppkey(std::string("k"));
  const std::vector<pf::Value> errors = storedOfType(3);
  ASSERT_EQ(1u, errors.size());
  EXPECT_EQ(0, errors[0].get("ea").intValue());
  EXPECT_NE(std::string::npos, errors[0].get("er").string().find("Decode response config JSON error"));
  // The failure must end up in one place only: as the single error event above, and not in the
  // runtime's own list of errors as well.
  EXPECT_TRUE(runtime().recordedErrors().empty());
}

// Before the start a commit only logs the warning. Afterwards events still wait in the store, as
// reporting is store-only, until a commit with -1 sends them all.
TEST_F(FacadeTest, CommitCachedStatsSendsOnceStarted) {
  YWStat::commitCachedStats(-1);
  EXPECT_TRUE(logged("[WARN]YWStat's init method is NOT invoked."));
  YWStat::startWithAppkey(std::string("k"));
  YWStat::trackCustomEvent(std::string("e1"), pf::Value());
  ASSERT_EQ(2u, stored().size());  // the session and e1 (no IM, no addition)
  YWStat::commitCachedStats(-1);
  drain();
  EXPECT_TRUE(collector().waitForEvents(2));
  // Uploaded events are deleted once accepted; stored() drains the queues again before it looks.
  EXPECT_TRUE(stored().empty());
}

}  // namespace
}  // namespace analytics
