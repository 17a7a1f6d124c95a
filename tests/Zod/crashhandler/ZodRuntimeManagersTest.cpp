// The crash reporter's managers, handlers and request sources come from its
// runtime: after ZodRuntime::reset() each is made anew and nothing set on
// the first is seen (the stall upload's port, the request ids, a reporter).
#include <gtest/gtest.h>

#include <memory>

#include "Zod/ZodRuntime.h"
#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/JSExceptionReporter.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/upload/ZodSandboxManager.h"
#include "Zod/protocol/internal/ZodReqDataPackage.h"
#include "tests/Zod/ZodTestHome.h"

namespace zod::testing {
namespace {

// A port whose calls do nothing, with checkLocalDataAndReport answering false. The test uses only
// its identity, to see whether the manager hands back the very object that was set.
class NoPort : public ZodBlockReportPort {
 public:
  void start() override {}
  void stop() override {}
  void enableReporter(bool) override {}
  bool checkLocalDataAndReport() override { return false; }
};

TEST(ZodRuntimeManagersTest, AResetMakesEachManagerAnewAndForgetsWhatWasSet) {
  ZodTestHome home;
  // The second round begins with the managers made by the checks after the first round's last
  // reset, so its opening reset has a used runtime to clear, not a fresh one.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ZodRuntime::reset();
    EXPECT_EQ(nullptr, ZodBlockMonitorConfigManager::blockReportPort());
    EXPECT_EQ(0, ZodReqDataPackage::nextRequestId());
    EXPECT_EQ(nullptr, ZodRuntime::current().existing<CrashReporter>());

    auto port = std::make_shared<NoPort>();
    ZodBlockMonitorConfigManager::setBlockReportPort(port);
    // The earlier read gave 0 and the later one must give 0 + 7 = 7, so nextRequestId may not
    // advance the counter by itself.
    ZodRuntime::current().requestIds().fetch_add(7);
    // This call makes the reporter; existing only looks it up, which is why it gave null just
    // above.
    CrashReporter::sharedInstance();
    // Held across the next reset, the old reporter keeps its address taken, so the new one can't
    // land there and make the later comparison of addresses fail by chance.
    const auto reporter = ZodRuntime::current().existing<CrashReporter>();
    const auto sandbox = ZodSandboxManager::sharedManager();
    const auto uploads = ZodCrashUploadHandler::sharedInstance();
    const auto scripts = JSExceptionReporter::sharedInstance();
    ASSERT_NE(nullptr, reporter);
    EXPECT_EQ(reporter.get(), &CrashReporter::sharedInstance());  // one per runtime
    EXPECT_EQ(sandbox, ZodSandboxManager::sharedManager());
    EXPECT_EQ(port, ZodBlockMonitorConfigManager::blockReportPort());
    EXPECT_EQ(7, ZodReqDataPackage::nextRequestId());

    ZodRuntime::reset();
    EXPECT_EQ(nullptr, ZodBlockMonitorConfigManager::blockReportPort());
    EXPECT_EQ(0, ZodReqDataPackage::nextRequestId());
    EXPECT_NE(reporter.get(), &CrashReporter::sharedInstance());
    EXPECT_NE(sandbox, ZodSandboxManager::sharedManager());
    EXPECT_NE(uploads, ZodCrashUploadHandler::sharedInstance());
    EXPECT_NE(scripts, JSExceptionReporter::sharedInstance());
  }
}

}  // namespace
}  // namespace zod::testing
