// The one-shot reports: their checks in order, their refusals and the events
// they make.
#include <gtest/gtest.h>

#include "analytics/YWStatHelper.h"
#include "platform/uikit/UIKitConstants.h"
#include "tests/analytics/FacadeFixture.h"

namespace analytics {
namespace {

using testing::FacadeFixture;

// Calls the one-shot reports and checks the stored events, the log lines and the configuration
// they leave behind. Starting is a separate step, because one test has to report before the SDK
// runs. The shared list of reports is used in three states: started, not yet started, and switched
// off after the start. Since start() stores a session event, the expected totals include it.
class TrackTest : public FacadeFixture {
 protected:
  void start() { YWStat::startWithAppkey(std::string("k")); }
  // Every report operation once, with valid arguments.
  void reportEverything() {
    // The order of these calls is part of the expected type list. The custom event comes before
    // reportIM, since a known IM would bring an additional event with it.
    YWStat::trackCustomEvent(std::string("c"), pf::Value::array({pf::Value("x")}));
    YWStat::trackCustomKeyValueEvent(std::string("kv"), pf::Value::dictionary({{"a", pf::Value(1)}}));
    YWStat::trackError(std::string("boom"));
    const pf::ExceptionRecord exception{"std::runtime_error", "bad", {"f1", "f2"}};
    YWStat::trackException(&exception);
    auto stat = std::make_shared<YWStatAppMonitorStat>();
    // The interface name is required; a stat object without one is refused.
    stat->interface = std::string("login");
    YWStat::reportAppMonitorStat(stat);
    YWStat::trackGameUser(std::string("g"), std::nullopt, std::nullopt);
    YWStat::reportIM(std::string("1"));
    YWStat::reportAccount(std::string("acc"), 1, std::nullopt);
    // These two Begins have no End, so they leave open entries and add nothing to the stored list.
    YWStat::trackPageViewBegin(std::string("p"));
    YWStat::trackCustomEventBegin(std::string("t"), pf::Value());
  }
};

TEST_F(TrackTest, EveryReportMakesItsEvent) {
  start();
  reportEverything();
  std::vector<std::int64_t> types;
  for (const pf::Value& event : stored()) types.push_back(event.get("et").integerValue());
  // The session; custom (no IM yet: no addition); key-value; error;
  // exception; monitor; game user; the IM's addition; the account.
  const std::vector<std::int64_t> expected = {2, 1000, 1000, 3, 3, 1002, 1003, 1001, 1001};
  EXPECT_EQ(expected, types);
}

TEST_F(TrackTest, TheEmptyIdIsAcceptedOnlyByTheArgumentForm) {
  start();
  // The argument form refuses a nil id but takes an empty one, while the key-value form refuses
  // the empty one too. Of the three calls, just this one stores an event.
  YWStat::trackCustomEvent(std::string(""), pf::Value());
  YWStat::trackCustomKeyValueEvent(std::string(""), pf::Value());
  EXPECT_TRUE(logged("[ERROR]Failed to trace nil/empty event_id."));
  YWStat::trackCustomEvent(std::nullopt, pf::Value());
  EXPECT_TRUE(logged("[ERROR]Failed to trace nil event_id."));
  const std::vector<pf::Value> custom = storedOfType(1000);
  ASSERT_EQ(1u, custom.size());
  EXPECT_EQ("", custom[0].get("ei").string());
}

TEST_F(TrackTest, RefusalsLogTheirLineAndReportNothing) {
  start();
  // Pairs a call with the log line that its refusal must produce.
  struct Case {
    std::function<void()> call;
    const char* line;
  };
  const std::vector<Case> cases = {
      {[] { YWStat::trackError(std::string("")); }, "[ERROR]Failed to trace nil/empty error."},
      {[] { YWStat::trackError(std::nullopt); }, "[ERROR]Failed to trace nil/empty error."},
      {[] { YWStat::trackException(nullptr); }, "[ERROR]Failed to trace nil exception."},
      {[] { YWStat::reportAppMonitorStat(nullptr); },
       "[ERROR]Invalid arguments for reportAppMonitorStat:NULL stat object or null interface name in "
       "stat object."},
      {[] { YWStat::reportAppMonitorStat(std::make_shared<YWStatAppMonitorStat>()); },
       "[ERROR]Invalid arguments for reportAppMonitorStat:NULL stat object or null interface name in "
       "stat object."},
      {[] { YWStat::trackGameUser(std::nullopt, std::string("w"), std::string("l")); },
       "[ERROR]Invalid arguments for trackGameUser: null uid."},
  };
  for (const Case& c : cases) {
    // Some cases share a line, such as the empty and the nil error. Without clearing, the second
    // would pass on the line left by the first.
    log_.clear();
    c.call();
    EXPECT_TRUE(logged(c.line)) << c.line;
  }
  EXPECT_EQ(1u, stored().size());  // the session only
}

TEST_F(TrackTest, TheAccountTypeIsKeptInEightBits) {
  start();
  YWStat::reportAccount(std::string("dealer-7"), 300, std::string("ext"));
  // 300 does not fit in eight bits: 300 - 256 = 44. The configuration and the event must both show
  // the reduced value.
  EXPECT_EQ(44, config().accountType());
  const std::vector<pf::Value> accounts = storedOfType(1001);
  ASSERT_EQ(1u, accounts.size());
  EXPECT_EQ(44, accounts[0].get("acc").get("t").intValue());
  EXPECT_EQ("ext", accounts[0].get("acc").get("e").string());
  // The account id must not appear in any log line.
  for (const std::string& line : log_.lines()) EXPECT_EQ(std::string::npos, line.find("dealer-7")) << line;
}

TEST_F(TrackTest, NilAccountOrIMClearsAndReportsNothing) {
  start();
  // Old values are set first, so that the empty fields below prove a clearing and not just a fresh
  // configuration.
  config().setAccount(std::string("old"));
  config().setIm(std::string("old"));
  YWStat::reportAccount(std::nullopt, 3, std::nullopt);
  YWStat::reportIM(std::nullopt);
  EXPECT_FALSE(config().account());
  EXPECT_FALSE(config().im());
  // The type is still taken over when the account is nil.
  EXPECT_EQ(3, config().accountType());
  EXPECT_TRUE(storedOfType(1001).empty());
}

TEST_F(TrackTest, ExceptionsTakeFreshIdsThatTheSessionDoesNotKeep) {
  start();
  // Read before the exceptions, to compare with their ids and to show afterwards that the session
  // id is unchanged.
  const std::uint32_t session = YWStatCurrentSessionId(runtime());
  const pf::ExceptionRecord exception{"std::logic_error", "broken", {"frame one", "frame two"}};
  YWStat::trackException(&exception);
  YWStat::trackException(&exception, std::string("other"), false);
  const std::vector<pf::Value> errors = storedOfType(3);
  ASSERT_EQ(2u, errors.size());
  EXPECT_NE(errors[0].get("si").integerValue(), errors[1].get("si").integerValue());
  for (const pf::Value& error : errors) {
    EXPECT_NE(session, error.get("si").integerValue());
    EXPECT_EQ(1, error.get("ea").intValue());
    // The text is the name, a colon and the reason, then the frames in parentheses, one quoted and
    // indented frame per line with commas between them.
    EXPECT_EQ("std::logic_error: broken\n(\n    \"frame one\",\n    \"frame two\"\n)",
              error.get("er").string());
  }
  EXPECT_EQ("other", errors[1].get("ky").string());
  EXPECT_EQ(session, YWStatCurrentSessionId(runtime()));
  // The fresh id restarted the session's count.
  EXPECT_EQ(1u, runtime().sessionReportCount());
}

TEST_F(TrackTest, BeforeStartNothingIsReported) {
  reportEverything();
  // The same line is logged before the start as when the SDK is disabled, although no
  // configuration has switched it off here.
  EXPECT_TRUE(logged("YWStat is not enabled , because of the online config"));
  {
    // The mutex guards the list of early events. The inner block releases it before start() is
    // called.
    pf::MutexLock lock(state().preStartMutex);
    EXPECT_TRUE(state().preStartEvents.empty());
  }
  start();
  EXPECT_EQ(1u, stored().size());  // the start's session
}

TEST_F(TrackTest, AfterTheKillSwitchOnlyDirectPageViewsAndObserversRun) {
  start();
  // Opened while reporting is still enabled, so that an entry exists when the switch goes off.
  YWStat::trackPageViewBegin(std::string("open"));
  runtime().helper().setYWStatEnableFlag(false);
  reportEverything();
  // This End is ignored, so "open" stays open. Had it worked, "open" would come before "direct" in
  // the list below.
  YWStat::trackPageViewEnd(std::string("open"));
  YWStat::trackDirectPageViewBegin(std::string("direct"), std::nullopt);
  advance(2);
  YWStat::trackDirectPageViewEnd(std::string("direct"), std::nullopt, false);
  // The observer of this notification still runs and reports the page left open, which puts "open"
  // after "direct".
  post(pf::kApplicationWillResignActiveNotification);
  std::vector<std::string> pages;
  for (const pf::Value& view : storedOfType(1)) pages.push_back(view.get("pi").string());
  // Page "p" from reportEverything() is missing because its Begin was refused, leaving the
  // observer nothing to close.
  EXPECT_EQ((std::vector<std::string>{"direct", "open"}), pages);
  EXPECT_EQ(3u, stored().size());  // and the session
}

}  // namespace
}  // namespace analytics
