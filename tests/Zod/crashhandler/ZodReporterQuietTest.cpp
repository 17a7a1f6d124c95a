// The wait that fixtures make before their collection-server stand-in goes:
// what the reporter still has to send when a case ends (a launch summary in
// its send delay, records left for the follow-up pass two minutes on) goes
// out to the stand-in during the wait, its delays passed on a virtual clock
// (the test's, or under the system clock one the wait brings), not in real
// time. A request the stand-in holds unanswered ends by its own time-out on
// that clock; one it answers is let finish however long that takes, and so
// is an upload between its steps; a pass the stand-in keeps refusing ends
// the wait at once with its own answer; the module's queued start-up is
// waited for.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/protocol/internal/ZodHttpRequest.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "Zod/upload/ZodBlockReportManager.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/Zod/crashhandler/ZodStallUploadTestSupport.h"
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

  const ReporterQuiet result = waitForReporterQuiet();

  EXPECT_TRUE(result.quiet);

  if (c.pending == Pending::LaunchSummary) {
    EXPECT_EQ(world_.collector().accepted(640).size(), 1u);
    EXPECT_EQ(outcomes.load(), 1);
    EXPECT_TRUE(sentUnderVirtualClock.load()) << "the send delay passed in real time";
  } else {
    const auto sent = world_.collector().accepted(630);
    ASSERT_EQ(sent.size(), 2u) << "the follow-up pass was not waited for";
    EXPECT_EQ(sent[0].records.size() + sent[1].records.size(), 5u);
    // The delays add up to 124 s, the follow-up pass's 120 of them: the
    // clock's, however long the machine took.
    EXPECT_GE(result.drivenSeconds, 120.0) << "the delays passed in real time";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZodReporterQuietTest,
    ::testing::Values(Case{"SummaryUnderTheTestClock", Time::Virtual, Pending::LaunchSummary},
                      Case{"SummaryUnderTheSystemClock", Time::System, Pending::LaunchSummary},
                      Case{"FollowUpUnderTheTestClock", Time::Virtual, Pending::LeftForTheFollowUp},
                      Case{"FollowUpUnderTheSystemClock", Time::System, Pending::LeftForTheFollowUp}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The stand-in's answers that no delay of the reporter's brings to an end.
class ZodReporterQuietStandInTest : public ::testing::TestWithParam<Time> {
 protected:
  ZodReporterQuietStandInTest() : world_(Network::WiFi, GetParam()) { world_.strategyInForce(); }
  // Stores `count` records and starts a pass over them.
  static void uploadStored(int count) {
    for (int i = 0; i < count; ++i) {
      ASSERT_TRUE(UploadWorld::store().saveOneCrash(storedRecord("h" + std::to_string(i), 1700000000000 + i * 1000)));
    }
    ZodCrashUploadHandler::sharedInstance()->uploadCrashes();
  }
  static std::size_t stored() { return UploadWorld::store().getAllCrashed(100).size(); }
  UploadWorld world_;
};

TEST_P(ZodReporterQuietStandInTest, ARequestTheStandInNeverAnswersEndsByItsOwnTimeOut) {
  sim::ZodCollector::Faults silent;
  silent.noAnswer = true;
  world_.collector().setFaults(silent);
  uploadStored(1);

  const ReporterQuiet result = waitForReporterQuiet();

  EXPECT_TRUE(result.quiet);
  // The send delay and the request's time-out, on the virtual clock.
  EXPECT_GE(result.drivenSeconds, ZodNetRequest::kTimeoutSeconds) << "the time-out passed in real time";
  EXPECT_EQ(world_.collector().server().requestCount(), 1u);
  EXPECT_TRUE(
      world_.log().containsFragment("<ERROR> Ruzar: CrashUploadHandler failed with error The request timed out."));
  EXPECT_EQ(stored(), 1u);
  // Held still, unanswered, until the stand-in stops.
  EXPECT_EQ(world_.collector().heldRequests(), 1u);
}

// The stand-in answers, but later than a loaded machine may take for any
// exchange: the request has its answer, not its time-out.
TEST_P(ZodReporterQuietStandInTest, AnAnswerThatTakesLongIsWaitedFor) {
  sim::ZodCollector::Faults slow;
  slow.delay = std::chrono::seconds(6);
  world_.collector().setFaults(slow);
  uploadStored(1);

  const ReporterQuiet result = waitForReporterQuiet();

  EXPECT_TRUE(result.quiet);
  // The send delay only.
  EXPECT_LT(result.drivenSeconds, ZodNetRequest::kTimeoutSeconds);
  EXPECT_EQ(world_.collector().accepted(630).size(), 1u);
  EXPECT_FALSE(world_.log().containsFragment("timed out"));
  EXPECT_EQ(stored(), 0u);
}

TEST_P(ZodReporterQuietStandInTest, APassTheStandInKeepsRefusingEndsTheWaitAsReArming) {
  sim::ZodCollector::ReplyPlan refusing;
  refusing.result = 1;
  world_.collector().setReply(refusing);
  // Three go in each pass (on Wi-Fi): two are always left for the next.
  uploadStored(5);

  const ReporterQuiet result = waitForReporterQuiet();

  EXPECT_FALSE(result.quiet);
  EXPECT_TRUE(result.rearming);
  // Each follow-up pass comes two minutes on, on the clock.
  EXPECT_GE(result.drivenSeconds, 120.0) << "the follow-up pass's delay passed in real time";
  const std::size_t requests = world_.collector().server().requestCount();
  EXPECT_GE(requests, 2u) << "the first follow-up pass was not driven";
  EXPECT_LE(requests, 20u);
  // Nothing is on its way: what is left waits for the next pass's date.
  EXPECT_FALSE(reporterUploading());
  EXPECT_TRUE(reporterSessionIdle(std::chrono::seconds(30)));
  const std::optional<double> next = ZodRuntime::current().deferredWork().earliest();
  ASSERT_TRUE(next.has_value());
  EXPECT_GT(*next, pf::Clock::monotonic());
  EXPECT_EQ(stored(), 5u);

  // Asked again, it answers at once with nothing more sent.
  EXPECT_TRUE(waitForReporterQuiet().rearming);
  EXPECT_EQ(world_.collector().server().requestCount(), requests);
}

// A piece of the reporter's work puts its request on the network just
// after the session has listed its tasks, and arms a pass for later as it
// goes, the way a crash upload's send does. The stand-in answers after a
// short while: the pass must find the request answered, as it would in real
// time, not be brought on (nor the request's time-out) while it is out.
TEST_P(ZodReporterQuietStandInTest, WorkThatGoesOutWhileTheSessionIsListedIsLetFinishBeforeTheNextDate) {
  sim::ZodCollector::Faults slow;
  slow.delay = std::chrono::milliseconds(300);
  world_.collector().setFaults(slow);
  ZodDeferredWork& deferred = ZodRuntime::current().deferredWork();
  struct Shared {
    std::atomic<bool> released{false};
    std::atomic<bool> outcome{false};
    std::atomic<bool> answered{false};
    std::atomic<bool> passRan{false};
    std::atomic<bool> passFoundOutcome{false};
    std::shared_ptr<ZodHttpRequest> request;
  };
  auto shared = std::make_shared<Shared>();
  const std::string url = world_.collector().syncURL();
  deferred.after(0, pf::dispatch::globalQueue(), "test send", [shared, url, &deferred] {
    const double guard = pf::Clock::realMonotonic() + 30;
    while (!shared->released.load() && pf::Clock::realMonotonic() < guard) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Before the request's own time-out (120 s).
    deferred.after(100, pf::dispatch::mainQueue(), "test pass", [shared] {
      shared->passFoundOutcome = shared->outcome.load();
      shared->passRan = true;
    });
    shared->request = ZodHttpRequest::initWithUrlString(
        url, makeData(pf::Data{1, 2, 3}),
        [shared](const ZodData&, const std::optional<pf::net::URLResponse>&, const pf::ErrorPtr& error) {
          shared->answered = !error;
          shared->outcome = true;
        });
    shared->request->start();
  });
  // The first time the session is listed, the send goes out, and is done
  // before the wait reads the work left.
  const auto sendBetweenTheReadings = [shared, &deferred] {
    if (shared->released.exchange(true)) return;
    const double guard = pf::Clock::realMonotonic() + 30;
    const auto sending = [&deferred] {
      const std::vector<ZodDeferredWork::Pending> pending = deferred.pending();
      return std::any_of(pending.begin(), pending.end(),
                         [](const ZodDeferredWork::Pending& p) { return p.kind == "test send"; });
    };
    while (sending() && pf::Clock::realMonotonic() < guard) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };

  const ReporterQuiet result = waitForReporterQuiet(kReporterQuietGuard, sendBetweenTheReadings);

  EXPECT_TRUE(result.quiet);
  EXPECT_TRUE(shared->answered.load()) << "the request did not get its answer";
  EXPECT_TRUE(shared->passRan.load());
  EXPECT_TRUE(shared->passFoundOutcome.load()) << "the clock was moved while the request was out";
  EXPECT_EQ(world_.collector().server().requestCount(), 1u);
}

// A stall report's send goes on after its deferred piece has ended: the
// dumps are read on a global queue and the request is made on the main
// queue, and meanwhile only the upload's flag shows it. A pass armed ahead
// must find the upload finished, as it would in real time.
TEST_P(ZodReporterQuietStandInTest, AnUploadThatGoesOnAfterItsPieceIsLetFinishBeforeTheNextDate) {
  ZodBlockReportManager& stalls = ZodBlockReportManager::sharedManager();
  stalls.enableReporter(true);
  allowStallUploads(Network::WiFi, /*trafficKb=*/10);
  saveDump(stallRecord("Ewindow", 1500), 1);
  ZodDeferredWork& deferred = ZodRuntime::current().deferredWork();
  struct Shared {
    std::atomic<bool> passRan{false};
    std::atomic<bool> uploadRunning{true};
    std::atomic<std::size_t> sent{0};
  };
  auto shared = std::make_shared<Shared>();
  sim::ZodCollector* collector = &world_.collector();
  // As the reporter arms its stall report, and a pass before the request's
  // time-out.
  deferred.after(0, pf::dispatch::globalQueue(), "stall report",
                 [] { ZodBlockReportManager::sharedManager().checkLocalDataAndReport(); });
  deferred.after(100, pf::dispatch::mainQueue(), "test pass", [shared, collector] {
    auto task = ZodBlockReportManager::sharedManager().reportTask();
    shared->uploadRunning = task && task->isRunning();
    shared->sent = collector->accepted(630).size();
    shared->passRan = true;
  });
  // The piece has ended and the dumps are read; the request is still to be
  // made on the main queue, which this thread does not run until the wait.
  const auto reportArmed = [&deferred] {
    const std::vector<ZodDeferredWork::Pending> pending = deferred.pending();
    return std::any_of(pending.begin(), pending.end(),
                       [](const ZodDeferredWork::Pending& p) { return p.kind == "stall report"; });
  };
  const double guard = pf::Clock::realMonotonic() + kGuard;
  while ((reportArmed() || stalls.reportTask()->fileArray().empty()) && pf::Clock::realMonotonic() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_FALSE(reportArmed());
  ASSERT_TRUE(stalls.reportTask()->isRunning());

  const ReporterQuiet result = waitForReporterQuiet();

  EXPECT_TRUE(result.quiet);
  EXPECT_TRUE(shared->passRan.load());
  EXPECT_FALSE(shared->uploadRunning.load()) << "the clock was moved while the stall upload was under way";
  EXPECT_EQ(shared->sent.load(), 1u);
  EXPECT_EQ(world_.collector().server().requestCount(), 1u);
  EXPECT_TRUE(dumpsLeft().empty());
}

INSTANTIATE_TEST_SUITE_P(Clocks, ZodReporterQuietStandInTest, ::testing::Values(Time::Virtual, Time::System),
                         [](const ::testing::TestParamInfo<Time>& info) {
                           return std::string(info.param == Time::Virtual ? "TestClock" : "SystemClock");
                         });

// The crash module's start-up runs on a queue after enableModule returns and
// may report a killed last run, which is then uploaded: the wait is over
// only once that has gone.
TEST(ZodReporterQuietStartUpTest, TheModulesQueuedStartUpIsWaitedFor) {
  UploadWorld world(Network::WiFi, Time::System);
  world.strategyInForce();
  // The last run went neither into the background nor down by a crash.
  pf::UserDefaults::standard().setBool("ZodAppWentIntoBackgroundSafely", false);
  pf::UserDefaults::standard().synchronize();
  ZodCrashModule& module = ZodCrashModule::sharedInstance();

  module.enableModule();
  EXPECT_TRUE(waitForReporterQuiet().quiet);

  EXPECT_EQ(module.backgroundStartupsFinished(), 1u);
  const auto sent = world.collector().accepted(630);
  ASSERT_EQ(sent.size(), 1u) << "the kill report was not waited for";
  ASSERT_EQ(sent[0].records.size(), 1u);
  EXPECT_EQ(sent[0].records[0].exceptionType, "SIGKILL");
}

}  // namespace
}  // namespace zod::testing
