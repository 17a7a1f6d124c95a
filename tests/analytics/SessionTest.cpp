// Sessions: when a check begins one, what a session's begin reports, the
// explicit session operations and the ids.
#include <gtest/gtest.h>

#include "tests/analytics/FacadeFixture.h"

namespace analytics {
namespace {

using testing::FacadeFixture;
using testing::kLocalMidnight;

class SessionTest : public FacadeFixture {
 protected:
  // Runs a check without a key. The flag says whether the time since the last check may begin a
  // new session; the result is the id of the session then current.
  std::uint32_t check(bool idleTest) { return YWStatCheckSessionForKey(runtime(), idleTest, std::nullopt); }
  void start() { YWStat::startWithAppkey(std::string("k")); }
};

// The stored event of type 2 is the session's own record, and its "si" must carry the id that the
// check returned.
TEST_F(SessionTest, TheFirstCheckBeginsOneSession) {
  start();
  const std::uint32_t id = check(false);
  EXPECT_NE(0u, id);
  const std::vector<pf::Value> envs = storedOfType(2);
  ASSERT_EQ(1u, envs.size());
  EXPECT_EQ(id, envs[0].get("si").integerValue());
  EXPECT_FALSE(logged("session == 0"));
}

// The time-out is left at its default, which the steps pin at 30 seconds: 29 seconds keep the
// session, 30 end it.
TEST_F(SessionTest, IdlenessBeginsASessionOnlyOnAnIdleTestedCheck) {
  start();
  const std::uint32_t first = check(true);
  advance(29);
  EXPECT_EQ(first, check(true));  // under the time-out
  advance(1000);
  EXPECT_EQ(first, check(false));  // no idle test: never on idleness
  advance(30);
  const std::uint32_t second = check(true);  // 30 s after the last check of any kind
  EXPECT_NE(first, second);
  EXPECT_EQ(1u, runtime().sessionReportCount());  // counting restarted: its own event
  EXPECT_EQ(2u, storedOfType(2).size());
}

// The clock is not advanced here. An elapsed time of 0 already reaches a time-out of 0, so each
// idle-tested check begins a session, while the last check, without the test, keeps the id.
TEST_F(SessionTest, WithTimeoutZeroEveryIdleTestedCheckBegins) {
  start();
  config().setSessionTimeoutSecs(0);
  std::uint32_t last = check(false);
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t id = check(true);
    EXPECT_NE(last, id);
    last = id;
  }
  EXPECT_EQ(last, check(false));
}

TEST_F(SessionTest, TheClockSetBackCountsAsIdle) {
  start();
  const std::uint32_t first = check(true);
  // This is 09:59:50 local time, ten seconds short of ten o'clock. A negative elapsed time must
  // not keep the session alive until the clock catches up.
  setWall(kLocalMidnight + 10 * 3600 - 10);
  EXPECT_NE(first, check(true));
}

TEST_F(SessionTest, StopSessionMakesTheNextStartBegin) {
  start();
  const std::uint32_t first = YWStatCurrentSessionId(runtime());
  // Five seconds are under the time-out, so the first startNewSession() keeps the id; it is the
  // stop that makes the second one begin.
  advance(5);
  YWStat::startNewSession();
  EXPECT_EQ(first, YWStatCurrentSessionId(runtime()));
  YWStat::stopSession();
  YWStat::startNewSession(false);
  EXPECT_NE(first, YWStatCurrentSessionId(runtime()));
  const std::vector<pf::Value> envs = storedOfType(2);
  ASSERT_EQ(2u, envs.size());
}

TEST_F(SessionTest, StopSessionBeforeStartOnlyWarns) {
  YWStat::stopSession();
  EXPECT_TRUE(logged("[WARN]YWStat's init method is NOT invoked."));
}

// The session's own record and e1 wait in the store until another session begins. That begin
// triggers the upload, and the older record arrives ahead of e1.
TEST_F(SessionTest, UnderStrategyThreeEachBeginAsksForAPass) {
  config().setReportStrategy(3);
  start();
  YWStat::trackCustomEvent(std::string("e1"), pf::Value());
  ASSERT_EQ(2u, stored().size());
  EXPECT_TRUE(collector().events().empty());
  YWStat::stopSession();
  YWStat::startNewSession();
  ASSERT_TRUE(collector().waitForEvents(2));
  const std::vector<pf::Value> sent = collector().events();
  EXPECT_EQ(2, sent[0].get("et").intValue());
  EXPECT_EQ("e1", sent[1].get("ei").string());
}

// Setting the number in the middle of a session reports nothing, even when another event follows.
// The next session's begin adds one event of type 1001 with its own id, and reportIM() adds
// another at once.
TEST_F(SessionTest, AnIMSetAfterTheFlagWaitsForTheNextSessionOrReportIM) {
  start();
  YWStat::trackCustomEvent(std::string("a"), pf::Value());
  config().setIm(std::string("123456"));
  YWStat::trackCustomEvent(std::string("b"), pf::Value());
  EXPECT_TRUE(storedOfType(1001).empty());
  YWStat::stopSession();
  YWStat::startNewSession();
  std::vector<pf::Value> additions = storedOfType(1001);
  ASSERT_EQ(1u, additions.size());
  EXPECT_EQ(YWStatCurrentSessionId(runtime()), additions[0].get("si").integerValue());
  YWStat::reportIM(std::string("654321"));
  EXPECT_EQ(2u, storedOfType(1001).size());
  // No debug line shows the number.
  for (const std::string& line : log_.lines()) {
    EXPECT_EQ(std::string::npos, line.find("123456")) << line;
    EXPECT_EQ(std::string::npos, line.find("654321")) << line;
  }
}

// Starts the clock one second before local midnight, so that a single second changes the day.
class MidnightTest : public FacadeFixture {
 protected:
  MidnightTest() : FacadeFixture(kLocalMidnight - 1) {}
};

// Neither check tests for idleness and only a second passes, so the change of day alone begins the
// session. The third check, on the same day, keeps it.
TEST_F(MidnightTest, TheFirstCheckAtLocalMidnightBegins) {
  YWStat::startWithAppkey(std::string("k"));
  const std::uint32_t before = YWStatCheckSessionForKey(runtime(), false, std::nullopt);
  advance(1);
  const std::uint32_t after = YWStatCheckSessionForKey(runtime(), false, std::nullopt);
  EXPECT_NE(before, after);
  EXPECT_EQ(after, YWStatCheckSessionForKey(runtime(), false, std::nullopt));
  EXPECT_EQ(2u, storedOfType(2).size());
}

TEST_F(SessionTest, AThousandIdsInOneSecondAreNeverZeroNorRepeated) {
  // Before start: the sessions' events wait (or are dropped), which keeps
  // this about the ids.
  config().setSessionTimeoutSecs(0);
  std::uint32_t last = 0;
  for (int i = 0; i < 1000; ++i) {
    // Ids must stay within 31 bits, and neighbours must differ although the test does not move the
    // clock between them.
    const std::uint32_t id = check(true);
    ASSERT_NE(0u, id);
    ASSERT_NE(last, id);
    ASSERT_LE(id, 0x7FFFFFFFu);
    last = id;
  }
  for (int i = 0; i < 1000; ++i) ASSERT_NE(0u, YWStatNewSessionId(runtime()));
  EXPECT_FALSE(logged("session == 0"));
}

}  // namespace
}  // namespace analytics
