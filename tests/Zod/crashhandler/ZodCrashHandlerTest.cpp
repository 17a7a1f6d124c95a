// The crash handler's state: installation and its re-checks, the merge
// decision, the crash flags in the user defaults and the settings file.
#include <gtest/gtest.h>

#include <exception>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/crash/ZodNSExpHandler.h"
#include "Zod/crash/ZodSigHandler.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestSupport.h"

namespace zod {
namespace {

// Drives the process-wide crash handler through its public calls and checks what it leaves in the
// user defaults, the settings model, the log and the process's own handlers. Each test gets a
// fresh home and store, but the handler itself is shared. The installation tests put this function
// in as the terminate handler to play other code taking over, then trigger a re-check by time or
// by an application event and wait on the main run loop for the line that reports the handler's
// return.
void foreignTerminate() { std::abort(); }

class ZodCrashHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<ZodFilePersistHandler>(dir_.path());
    store_->setVersionChangedSource([] { return false; });
    handler().setStoreForTesting(store_.get());
  }
  // Detached first, because the store is destroyed together with the fixture.
  void TearDown() override { handler().setStoreForTesting(nullptr); }
  static ZodCrashHandler& handler() { return ZodCrashHandler::sharedInstance(); }

  // Runs the main queue until what was queued on it so far has run.
  static void drainMainQueue() {
    bool done = false;
    // The main queue runs its blocks in order, so once this one has run, those queued before it
    // have too.
    pf::dispatch::async(pf::dispatch::mainQueue(), [&done] { done = true; });
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&done] { return done; }, 30));
  }

  // The home and the folder are declared before the store and so outlive it.
  pf::testing::ScopedHome home_;
  pf::testing::TempDir dir_;
  std::unique_ptr<ZodFilePersistHandler> store_;
};

TEST_F(ZodCrashHandlerTest, FreshStateWritesNoCrashFlag) {
  EXPECT_TRUE(handler().enableLastCloseRecord());
  EXPECT_FALSE(handler().isCrashAccidentHappen());
  EXPECT_FALSE(pf::UserDefaults::standard().boolForKey("ZodDidCrashLastSession"));
  handler().setCrashAccidentHappen(false);
  EXPECT_FALSE(pf::UserDefaults::standard().boolForKey("ZodDidCrashLastSession"));
  handler().setCrashAccidentHappen(true);
  EXPECT_TRUE(pf::UserDefaults::standard().boolForKey("ZodDidCrashLastSession"));
}

TEST_F(ZodCrashHandlerTest, UserMergeChoiceOverridesTheStrategyForGood) {
  // The handler is shared, so this expects that no merge setting was made earlier in the process.
  EXPECT_FALSE(handler().isExpMergeUpload());
  handler().setExpMergeStrategy(true);
  EXPECT_TRUE(handler().isExpMergeUpload());
  handler().setExpMergeUpload(false);
  EXPECT_FALSE(handler().isExpMergeUpload());
  // Setting the strategy again does not win back over the user's choice.
  handler().setExpMergeStrategy(true);
  EXPECT_FALSE(handler().isExpMergeUpload());
}

TEST_F(ZodCrashHandlerTest, LastCloseByCrashIsConsumedOncePerProcess) {
  handler().persistLastCrashNeedReport(true);
  EXPECT_TRUE(handler().isLastCloseByCrash());
  EXPECT_FALSE(ZodModelBase::getDefualtAnaModel().getKey("last_crash_reported").boolValue());
  // The first call cleared the stored flag, so this answer comes from what the handler remembers,
  // while the check below reads the cleared flag.
  EXPECT_TRUE(handler().isLastCloseByCrash());
  EXPECT_FALSE(handler().hasLastCrashNeedReport());
}

TEST_F(ZodCrashHandlerTest, WrongKindsCountAsAbsentAndTimesBelowOneAreIgnored) {
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  // Both values are strings where a flag and a number are expected, so they read as false and 0
  // instead of being converted.
  model.persistKey(std::string("last_crash_reported"), pf::Value("1"));
  model.persistKey(std::string("last_crash_time"), pf::Value("12"));
  EXPECT_FALSE(handler().hasLastCrashNeedReport());
  EXPECT_EQ(handler().getLastCrashTime(), 0);
  handler().persistLastCrashTime(0);
  // Still the string from above: a time of 0 wrote nothing.
  EXPECT_TRUE(model.getKey(std::string("last_crash_time")).isString());
  handler().persistLastCrashTime(42);
  EXPECT_EQ(handler().getLastCrashTime(), 42);
}

TEST_F(ZodCrashHandlerTest, VersionChangeClearsBothKeys) {
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  handler().persistLastCrashNeedReport(true);
  handler().persistLastCrashTime(42);
  // The stored version 1.0 against the bundle's 2.0 makes the flag and time written above belong
  // to an older version.
  model.persistKey(std::string("ana_ver_hash"), pf::Value("1.0"));
  model.setBundleVer(std::string("2.0"));
  ASSERT_TRUE(ZodModelBase::isVersionChanged());
  EXPECT_FALSE(handler().hasLastCrashNeedReport());
  EXPECT_EQ(handler().getLastCrashTime(), 0);
  // The keys are really removed, not just reported as absent.
  EXPECT_TRUE(model.getKey(std::string("last_crash_reported")).isNil());
  EXPECT_TRUE(model.getKey(std::string("last_crash_time")).isNil());
}

TEST_F(ZodCrashHandlerTest, InstallLineAtEveryLevelAndRecheckTenSecondsLater) {
  // Set up before the installation, so that the delayed re-check is timed by the virtual clock.
  pf::ScopedVirtualClock clock;
  // The install line must appear even at level 0; the level is raised below for the INFO line
  // about the resume.
  setConsoleLogLevel(0);
  pf::LogCapture log;
  handler().installHandler();
  EXPECT_TRUE(log.contains("Ruzar: Install exception handler SUCCESS, signal handler SUCCESS"));
  EXPECT_TRUE(ZodSigHandler::sharedInstance().checkHandler());

  setConsoleLogLevel(5);
  std::set_terminate(foreignTerminate);
  ASSERT_TRUE(pf::testing::advanceWhenArmed(clock, 10));
  ASSERT_TRUE(pf::RunLoop::main().runUntil(
      [&log] { return log.contains("<INFO> Ruzar: Resume [ NSException Handler ]"); }, 30));
  EXPECT_TRUE(ZodNSExpHandler::sharedInstance().checkHandler());
  handler().uninstallHandler();
}

TEST_F(ZodCrashHandlerTest, OnlyBackgroundAndForegroundEventsRecheck) {
  // Never advanced in this test, so the ten-second re-check cannot put the handler back in place
  // of an event.
  pf::ScopedVirtualClock clock;
  handler().installHandler();
  setConsoleLogLevel(5);
  pf::LogCapture log;
  std::set_terminate(foreignTerminate);
  for (int event : {3, 4, 5, 6}) ZodInfo::sharedInfo()->applicationEvent(event);
  // Lets any re-check queued by these events run first; otherwise the two checks below could pass
  // merely by being early.
  drainMainQueue();
  EXPECT_EQ(std::get_terminate(), foreignTerminate);
  EXPECT_FALSE(log.containsFragment("Resume"));

  ZodInfo::sharedInfo()->applicationEvent(1);
  ASSERT_TRUE(pf::RunLoop::main().runUntil(
      [&log] { return log.contains("<INFO> Ruzar: Resume [ NSException Handler ]"); }, 30));
  EXPECT_TRUE(ZodNSExpHandler::sharedInstance().checkHandler());

  // Removed handlers come back at the next foreground event.
  handler().uninstallHandler();
  // Confirms the removal, so that the check after event 2 proves a new installation.
  EXPECT_FALSE(ZodSigHandler::sharedInstance().checkHandler());
  ZodInfo::sharedInfo()->applicationEvent(2);
  ASSERT_TRUE(pf::RunLoop::main().runUntil(
      [&log] { return log.contains("<INFO> Ruzar: Resume [ Signal Handler ]"); }, 30));
  EXPECT_TRUE(ZodSigHandler::sharedInstance().checkHandler());
  handler().uninstallHandler();
}

}  // namespace
}  // namespace zod
