// The wait that fixtures make before their collection-server stand-in goes:
// what the reporter still has to send when a case ends (a launch summary in
// its send delay, records left for the follow-up pass two minutes on) goes
// out to the stand-in during the wait, its delays passed on a virtual clock
// (the test's, or under the system clock one the wait brings), not in real
// time.
#include <gtest/gtest.h>

#include <atomic>

#include "Zod/protocol/ZodSummaryInfo.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

enum class Pending { LaunchSummary, LeftForTheFollowUp };

struct Case {
  const char* name;
  Time time;
  Pending pending;
};

class ZodReporterQuietTest : public ::testing::TestWithParam<Case> {
 protected:
  ZodReporterQuietTest() : world_(Network::WiFi, GetParam().time) { world_.strategyInForce(); }
  UploadWorld world_;
};

TEST_P(ZodReporterQuietTest, WhatIsLeftToSendGoesOutWithItsDelaysOnAVirtualClock) {
  const Case& c = GetParam();
  std::atomic<int> outcomes{0};
  std::atomic<bool> sentUnderVirtualClock{false};
  if (c.pending == Pending::LaunchSummary) {
    auto info = std::make_shared<ZodSummaryInfo>();
    info->startTime = 1000;
    info->startType = 1;
    info->sessionId = "1000";
    ZodSummaryInfoHandler::sharedHandler().persistSummaryInfo(info);
    ZodSummaryInfoHandler::sharedHandler().startReport(true, [&](bool ok) {
      sentUnderVirtualClock = ok && pf::Clock::current().isVirtual();
      ++outcomes;
    });
  } else {
    // Three go in the first pass (on Wi-Fi), two in the follow-up.
    for (int i = 0; i < 5; ++i) {
      ASSERT_TRUE(UploadWorld::store().saveOneCrash(storedRecord("h" + std::to_string(i), 1700000000000 + i * 1000)));
    }
    ZodCrashUploadHandler::sharedInstance()->uploadCrashes();
  }
  const double realStart = pf::Clock::realMonotonic();

  EXPECT_TRUE(waitForReporterQuiet().quiet);

  if (c.pending == Pending::LaunchSummary) {
    EXPECT_EQ(world_.collector().accepted(640).size(), 1u);
    EXPECT_EQ(outcomes.load(), 1);
    EXPECT_TRUE(sentUnderVirtualClock.load()) << "the send delay passed in real time";
  } else {
    const auto sent = world_.collector().accepted(630);
    ASSERT_EQ(sent.size(), 2u) << "the follow-up pass was not waited for";
    EXPECT_EQ(sent[0].records.size() + sent[1].records.size(), 5u);
    // The delays add up to 124 s (a guard, not a speed test).
    EXPECT_LT(pf::Clock::realMonotonic() - realStart, 60.0) << "the delays passed in real time";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZodReporterQuietTest,
    ::testing::Values(Case{"SummaryUnderTheTestClock", Time::Virtual, Pending::LaunchSummary},
                      Case{"SummaryUnderTheSystemClock", Time::System, Pending::LaunchSummary},
                      Case{"FollowUpUnderTheTestClock", Time::Virtual, Pending::LeftForTheFollowUp},
                      Case{"FollowUpUnderTheSystemClock", Time::System, Pending::LeftForTheFollowUp}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zod::testing
