// The facade and the crash module from several threads (run under
// ThreadSanitizer too): installs and uninstalls racing on two threads leave
// the installed flag, the module and the handlers agreeing; lifecycle events
// and memory warnings arriving while the background start-up runs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/UIKitConstants.h"
#include "tests/Zod/crashhandler/ZodUploadTestSupport.h"

namespace zod::testing {
namespace {

// The install's cold-start report (sent 2 s later) reaches the stand-in and
// its upload ends before the test does. Left pending, it would start on the
// network thread while the process exits, after the TLS library's exit-time
// clean-up has freed the locks it takes.
void coldStartReportSent(UploadWorld& world) {
  ASSERT_TRUE(world.advanceWhenArmed(ZodSummaryInfoHandler::kSendDelaySeconds));
  ASSERT_GE(world.accepted(640, 1).size(), 1u);
  ASSERT_TRUE(UploadWorld::until([] { return !ZodSummaryInfoHandler::sharedHandler().uploading(); }));
}

TEST(CrashReporterConcurrencyTest, InstallAndUninstallFromTwoThreadsStayConsistent) {
  UploadWorld world;
  setConsoleLogLevel(0);
  CrashReporter& reporter = CrashReporter::sharedInstance();
  ZodCrashModule& module = ZodCrashModule::sharedInstance();
  constexpr int kRounds = 20;
  std::atomic<bool> go{false};
  std::atomic<int> installs{0};
  std::thread installer([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) installs += reporter.installWithAppId(std::string("900018213")) ? 1 : 0;
  });
  std::thread uninstaller([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) reporter.uninstall();
  });
  go.store(true);
  installer.join();
  uninstaller.join();

  EXPECT_GE(installs.load(), 1);
  // Whatever the interleaving, the flag, the module and the handlers agree.
  EXPECT_EQ(reporter.isInstalled(), module.isModuleEnabled());
  EXPECT_EQ(reporter.isInstalled(), reporter.checkSignalHandler());
  // Every queued start-up runs to its end.
  ASSERT_TRUE(UploadWorld::until([&] { return module.backgroundStartupsFinished() >= 1; }));
  reporter.uninstall();
  EXPECT_FALSE(module.isModuleEnabled());
  EXPECT_FALSE(reporter.checkSignalHandler());
  coldStartReportSent(world);
}

TEST(CrashReporterConcurrencyTest, LifecycleEventsDuringTheBackgroundStartUp) {
  UploadWorld world;
  CrashReporter& reporter = CrashReporter::sharedInstance();
  ZodCrashModule& module = ZodCrashModule::sharedInstance();
  pf::NotificationCenter& center = pf::NotificationCenter::defaultCenter();
  ASSERT_TRUE(reporter.installWithAppId(std::string("900018213")));
  // Events on the main thread and a second one while the start-up runs on a
  // global queue: the handlers read and write the same flags it does.
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) {
      center.post(pf::kApplicationDidReceiveMemoryWarningNotification);
      module.appResumed();
      module.appEnterBackground();
      module.checkUnexpectedExit();
    }
  });
  for (int i = 0; i < 50; ++i) {
    center.post(i % 2 == 0 ? pf::kApplicationDidEnterBackgroundNotification
                           : pf::kApplicationWillEnterForegroundNotification);
    reporter.setUserId("user-" + std::to_string(i));
    pf::RunLoop::main().runUntil([] { return false; }, 0.0);
  }
  other.join();
  ASSERT_TRUE(UploadWorld::until([&] { return module.backgroundStartupsFinished() >= 1; }));
  EXPECT_TRUE(module.moduleStarted());
  EXPECT_TRUE(module.didLogLowMemoryWarning());
  EXPECT_TRUE(reporter.checkSignalHandler());
  // The last user id is the one in force.
  EXPECT_EQ("user-49", ZodModelBase::getDefualtAnaModel().userid().value_or(""));
  coldStartReportSent(world);
}

}  // namespace
}  // namespace zod::testing
