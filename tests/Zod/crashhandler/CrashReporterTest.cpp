// The facade: installation and its guards, the console lines it owes at
// every level, uninstall and handler clean-up, the environment values that
// make user-change records, and the reports of exceptions the application
// caught itself, stored and uploaded to the collection-server stand-in.
#include <gtest/gtest.h>
#include <signal.h>

#include <stdexcept>
#include <string>

#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodSigHandler.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

std::string facadeText(const pf::Value& v) { return v.isString() ? v.string() : std::string("<none>"); }

class CrashReporterTest : public ::testing::Test {
 protected:
  CrashReporter& reporter() { return CrashReporter::sharedInstance(); }
  // Installs and waits until the module's background start-up has run.
  void installAndStart(const std::string& appId = "900018213") {
    // ASSERT macros work only in void functions and return from this helper alone, not from the
    // test that called it.
    ASSERT_TRUE(reporter().installWithAppId(appId));
    // The count is cumulative, so this wait is met at once if a start-up has already finished. A
    // test that installs a second time has to wait for 2 itself.
    ASSERT_TRUE(UploadWorld::until([] { return ZodCrashModule::sharedInstance().backgroundStartupsFinished() >= 1; }));
  }
  // Counts matching lines, not matches within a line, over everything logged so far. Expected
  // numbers therefore add up through a test: a second successful install makes the "Init sdk["
  // count 2.
  std::size_t linesContaining(const std::string& part) {
    std::size_t n = 0;
    for (const std::string& line : world_.log().lines()) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  UploadWorld world_;
};

TEST_F(CrashReporterTest, ASecondInstallAnswersNoAndWarnsOnlyFromLevelThree) {
  installAndStart();
  EXPECT_TRUE(reporter().isInstalled());
  EXPECT_TRUE(reporter().checkSignalHandler());
  EXPECT_EQ(1u, linesContaining("Ruzar: Init sdk["));

  // The order matters because the count is cumulative: level 2 must still find 0 lines and level 3
  // then adds one. The other way round, level 2 would find the line left by level 3.
  for (const int level : {2, 3}) {
    setConsoleLogLevel(level);
    EXPECT_FALSE(reporter().installWithAppId(std::string("other")));
    EXPECT_EQ(level >= 3 ? 1u : 0u, linesContaining("<WARN> Ruzar: sdk has been initialized")) << level;
  }
  // Nothing started again: one install line, one start-up, the first app id.
  EXPECT_EQ(1u, linesContaining("Ruzar: Init sdk["));
  EXPECT_EQ(1u, ZodCrashModule::sharedInstance().backgroundStartupsFinished());
  // The refused installs passed "other", which must not have replaced the id in force.
  EXPECT_EQ("900018213", ZodModelBase::getDefualtAnaModel().appId().value_or(""));
}

TEST_F(CrashReporterTest, BlankIdsInstallNothingAndBlanksAroundAnIdAreTrimmed) {
  // No id, an empty id and one of blanks only are tried before any valid install; afterwards a
  // refusal would only show that the reporter was already installed.
  for (const std::optional<std::string>& id : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>(" \t\n ")}) {
    EXPECT_FALSE(reporter().installWithAppId(id));
    EXPECT_FALSE(reporter().isInstalled());
  }
  EXPECT_EQ(0u, linesContaining("Ruzar: Init sdk["));
  EXPECT_FALSE(ZodCrashModule::sharedInstance().isModuleEnabled());

  installAndStart("  app-7 \t");
  EXPECT_EQ("app-7", ZodModelBase::getDefualtAnaModel().appId().value_or(""));
  EXPECT_EQ(1u, linesContaining("Ruzar: Init sdk[1.4.5.1] with appid:[app-7], bundle:[com.brenoxa.test, "));
}

TEST_F(CrashReporterTest, WithLoggingOffOnlyTheLinesOfEveryLevelAppear) {
  // Logging goes off before the install, so that its start-up lines are held to level 0 as well.
  reporter().enableLog(false);
  EXPECT_EQ(0, reporter().logLevel());
  installAndStart();
  // A new user id writes an <INFO> line when logging is on, so this call gives the level something
  // to hold back.
  reporter().setUserId(std::string("u-1"));
  EXPECT_EQ(1u, linesContaining("Ruzar: Init sdk["));
  EXPECT_EQ(1u, linesContaining("Ruzar: Install exception handler SUCCESS, signal handler SUCCESS"));
  // The lines that still appear carry no level tag, so any tagged line here has slipped past the
  // level.
  for (const std::string& line : world_.log().lines()) {
    EXPECT_EQ(std::string::npos, line.find("<INFO>")) << line;
    EXPECT_EQ(std::string::npos, line.find("<WARN>")) << line;
    EXPECT_EQ(std::string::npos, line.find("<ERROR>")) << line;
  }
  reporter().enableLog(true);
  EXPECT_EQ(5, reporter().logLevel());
}

TEST_F(CrashReporterTest, UninstallDisablesCaptureAndALaterInstallRunsAgain) {
  // Before any install, uninstall() only warns.
  reporter().uninstall();
  EXPECT_EQ(1u, linesContaining("<WARN> Ruzar: crash reporter already uninstalled."));

  installAndStart();
  ASSERT_TRUE(ZodCrashModule::sharedInstance().isModuleEnabled());
  reporter().uninstall();
  EXPECT_EQ(1u, linesContaining("<INFO> Ruzar: crash reporter uninstalling..."));
  EXPECT_FALSE(reporter().isInstalled());
  EXPECT_FALSE(ZodCrashModule::sharedInstance().isModuleEnabled());
  EXPECT_FALSE(reporter().checkSignalHandler());

  // Installed again: capture back, the re-enabled start-up stops early.
  EXPECT_TRUE(reporter().installWithAppId(std::string("900018213")));
  EXPECT_TRUE(reporter().checkSignalHandler());
  // The second start-up counts as finished although it stops early, so 2 is the number to wait
  // for. The warning checked next comes from that background run and may not be there sooner.
  ASSERT_TRUE(UploadWorld::until([] { return ZodCrashModule::sharedInstance().backgroundStartupsFinished() >= 2; }));
  EXPECT_EQ(1u, linesContaining("<WARN> Ruzar: sdk crash module has been initialized"));
  EXPECT_EQ(2u, linesContaining("Ruzar: Init sdk["));
}

TEST_F(CrashReporterTest, HandlerCleanUpBeforeInstallResetsTheSixSignalsAndAfterItChangesNothing) {
  struct sigaction custom {};
  custom.sa_handler = SIG_IGN;
  // Ignoring the signals first makes the check meaningful: SIG_DFL found afterwards must come from
  // the clean-up and not from an untouched default.
  for (const int s : kZodSignals) ::sigaction(s, &custom, nullptr);
  reporter().cleanUncaughtExceptionAndSignalHandler();
  for (const int s : kZodSignals) {
    struct sigaction now {};
    ::sigaction(s, nullptr, &now);
    EXPECT_EQ(SIG_DFL, now.sa_handler) << s;
  }
  for (const char* line : {"Note: NSSetUncaughtExceptionHandler set to NULL", "Note: sigaction set to NULL",
                           "Note: signal set to SIG_DFL"}) {
    EXPECT_EQ(1u, linesContaining(line)) << line;
  }

  installAndStart();
  ASSERT_TRUE(reporter().checkSignalHandler());
  // The note about the wrong order must appear even with the console log off.
  setConsoleLogLevel(0);
  reporter().cleanUncaughtExceptionHandler(true, true);
  EXPECT_EQ(1u, linesContaining("Note: You should clean the handler before initilize the sdk."));
  EXPECT_TRUE(reporter().checkSignalHandler());
  EXPECT_TRUE(reporter().checkNSExceptionHandler());
  // Still the one line from the first clean-up, so the second call never reached the step that
  // resets the signals.
  EXPECT_EQ(1u, linesContaining("Note: sigaction set to NULL"));
}

TEST_F(CrashReporterTest, OnlyANewUserIdMakesAUserChangeRecordAndItIsUploaded) {
  world_.strategyInForce();
  installAndStart();
  // The cold start's upload first: a launch upload in flight takes no more.
  ZodSummaryInfoHandler& launches = ZodSummaryInfoHandler::sharedHandler();
  // The install's own launch report is held until the send delay has passed; the test moves the
  // clock on instead of waiting.
  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  ASSERT_EQ(1u, world_.accepted(640, 1).size());
  ASSERT_TRUE(UploadWorld::until([&] { return !launches.uploading(); }));

  ZodFilePersistHandler& store = UploadWorld::store();
  // Reads the store again on each call and counts the records with start type 4, the type a user
  // change gets; the cold start's own record is left out.
  auto userChanges = [&] {
    std::size_t n = 0;
    for (const auto& info : store.getAllDatas()) n += info->startType == 4 ? 1 : 0;
    return n;
  };
  reporter().setUserId(std::string("88001"));
  EXPECT_EQ(1u, userChanges());
  EXPECT_EQ("88001", ZodModelBase::getDefualtAnaModel().userid().value_or(""));
  // The id already in force, an empty one and a missing one must each leave the count at 1.
  for (const std::optional<std::string>& same :
       {std::optional<std::string>("88001"), std::optional<std::string>(""), std::optional<std::string>()}) {
    reporter().setUserId(same);
  }
  EXPECT_EQ(1u, userChanges());
  EXPECT_EQ(1u, linesContaining("<INFO> Ruzar: create one summary info for user change"));

  ASSERT_TRUE(world_.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  // The list also holds the cold-start upload from above, so the user change is entry 1 of 2.
  const auto sent = world_.accepted(640, 2);
  ASSERT_EQ(2u, sent.size());
  ASSERT_EQ(1u, sent[1].launches.size());
  EXPECT_EQ(4, sent[1].launches[0].startType);
  EXPECT_EQ("88001", sent[1].launches[0].userid);
}

TEST_F(CrashReporterTest, GenericReportsNeedANameOrAStackAndAnInstalledReporter) {
  ZodFilePersistHandler& store = UploadWorld::store();
  // Before the install a report leaves one console line and nothing in the store, even when it has
  // a name and a stack.
  reporter().reportException(5, std::string("TypeError"), std::string("x is undefined"), std::string("at f\nat g"),
                             pf::Value(), false);
  EXPECT_EQ(1u, linesContaining("The sdk has not been initilized"));
  EXPECT_TRUE(store.getAllCrashed(10).empty());

  installAndStart();
  // With neither name nor stack the report is dropped after the install too, and its message is
  // not logged.
  reporter().reportException(5, std::nullopt, std::string("no name, no stack"), std::nullopt, pf::Value(), false);
  EXPECT_TRUE(store.getAllCrashed(10).empty());
  EXPECT_EQ(0u, linesContaining("no name, no stack"));

  // The 3 comes back as crash type "102" in the stored record. The stack text handed over contains
  // "first", the word looked for in the stored stack below.
  reporter().reportException(3, std::string("BadState"), std::string("the cart is gone"),
                             std::string("0 App 0x1 first\n1 App 0x2 second"), pf::Value::dictionary({{"k", "v"}}),
                             false);
  const auto stored = store.getAllCrashed(10);
  ASSERT_EQ(1u, stored.size());
  EXPECT_EQ("102", facadeText(stored[0]->crashType));
  EXPECT_EQ("BadState", facadeText(stored[0]->exceptionType));
  EXPECT_EQ(1u, linesContaining("<INFO> Ruzar: Report an Exception: \n { \nBadState : the cart is gone"));
  // The reporting thread's stack: this test's frame comes first once the
  // report operation's own frame is left out.
  const std::string stack = facadeText(stored[0]->callStack);
  EXPECT_NE(std::string::npos, stack.find("first")) << stack;
}

TEST_F(CrashReporterTest, ErrorsAndCaughtExceptionsAreReportedOnlyWhenInstalled) {
  ZodFilePersistHandler& store = UploadWorld::store();
  auto error = pf::Error::make("AppDomain", 7);
  reporter().reportError(error, std::string("why"), pf::Value());
  EXPECT_EQ(0u, linesContaining("The sdk has not been initilized"));  // the error form is silent
  auto exception = std::make_shared<pf::ExceptionRecord>();
  exception->name = "std::out_of_range";
  exception->reason = "vector";
  reporter().reportException(exception, std::string("message"));
  // One line after two calls: the exception form writes it and the error form adds none.
  EXPECT_EQ(1u, linesContaining("The sdk has not been initilized"));
  EXPECT_TRUE(store.getAllCrashed(10).empty());

  installAndStart();
  // Null objects store nothing even when the reporter is installed, so the 2 records counted below
  // come from the two calls after these.
  reporter().reportError(nullptr, std::string("why"), pf::Value());
  reporter().reportException(nullptr, std::string("message"));
  EXPECT_TRUE(store.getAllCrashed(10).empty());
  reporter().reportError(error, std::string("why"), pf::Value());
  reporter().reportException(exception, std::string("message"), pf::Value());
  EXPECT_EQ(2u, store.getAllCrashed(10).size());
  EXPECT_EQ(1u, linesContaining("<INFO> Ruzar: Report an NSError: \n"));
  EXPECT_EQ(1u, linesContaining("<INFO> Ruzar: Report an NSException: \n {\nstd::out_of_range : vector"));
}

TEST_F(CrashReporterTest, ValuesGoToTheEnvironmentAndTheSharedCrashRecord) {
  reporter().setSceneTag(3);
  // Two missing values would also compare equal, so the next line asks for a value to be there.
  EXPECT_EQ(reporter().sceneValueForKey("C01"), ZodCrashData::expData().sceneValueForKey("C01"));
  EXPECT_TRUE(reporter().sceneValueForKey("C01").has_value());
  reporter().setChannel(std::string(""));
  reporter().setChannel(std::string("store"));
  EXPECT_EQ("store", ZodModelBase::getDefualtAnaModel().channel().value_or(""));
  reporter().setDeviceId(std::string("dev-1"));
  EXPECT_EQ("dev-1", reporter().deviceIdentifier().value_or(""));
  EXPECT_EQ("1.4.5.1", reporter().sdkVersion());
  reporter().sessionEvent(std::string("opened the cart"));
  // The exact match on the whole list also shows that the setters above add no session events.
  EXPECT_EQ(std::vector<std::string>{"opened the cart"}, ZodCrashData::expData().sessionEvents());
}

TEST_F(CrashReporterTest, TheTestCrashesThrowAndRaise) {
  EXPECT_THROW(reporter().testThrowNSException(), std::out_of_range);
  EXPECT_EQ(1u, linesContaining("[Test] sdk will throw an NSRangeException for test"));
  // The block runs in a child process, so the signal ends the child and not the test run. SIGSEGV
  // goes back to its default there first, because KilledBySignal needs the signal itself to end
  // the process, not a handler that exits.
  EXPECT_EXIT(
      {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGSEGV, &dfl, nullptr);
        reporter().testSignalError();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
}  // namespace zod::testing
