// The app ended within seconds of its start, while its start-up work is still
// under way (the security SDK's first calls over TLS, the authorisation
// SDK's start, the first pages on the web thread), or while a page's script
// is busy: every thread of ours must be stopped and joined before the process
// tears its libraries down, or be unable to reach what it tears down, so the
// end is clean (no sanitizer report) and prompt (no hang).
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/RoadRun.h"
#include "tests/support/TestSupport.h"

namespace e2e {
namespace {

TEST(EarlyExitTest, EndsCleanlyAtEveryMomentOfStartUp) {
  pf::testing::TempDir dir;
  // A script that never finishes: the app's guard ends the run.
  const std::string script = dir.file("endless.js");
  std::ofstream(script) << "await waitForScreen('NoSuchScreen', 600);\n";
  for (double moment : {0.1, 0.5, 1.0, 2.0}) {
    SCOPED_TRACE("ended after " + std::to_string(moment) + " s");
    RoadRun run = runRoad({.road = "", .script = script, .appGuardSeconds = moment});
    ASSERT_TRUE(run.started) << run.err;
    // 1: the driver failed on its guard, as asked; -1 would be a hang.
    EXPECT_EQ(run.status, 1) << run.report();
    for (const char* report : {"Sanitizer", "runtime error:", "SUMMARY:"}) {
      EXPECT_EQ(run.err.find(report), std::string::npos) << run.report();
    }
  }
}

// The purchase page runs an endless loop of calls on native code (each reads
// the order through the model's field tables) when the driver's script ends:
// the page's script is stopped at its next call, the app saves and ends.
TEST(EarlyExitTest, EndsCleanlyWhileAPageLoopsOnNativeCalls) {
  pf::testing::TempDir dir;
  const std::string script = dir.file("busy-page.js");
  std::ofstream(script)
      << "await waitForScreen('LoginViewController');\n"
         "await type('#userName', '88000001');\n"
         "await type('#passWord', 'dealer-pass');\n"
         "await tapText('登录');\n"
         "await waitForScreen('DealerBulletinController');\n"
         "await tapTab(1);\n"
         "await waitForScreen('DealerPurchaseController');\n"
         "await waitForPage('purchase.categories.length > 0');\n"
         "await pageState(\"setTimeout(function () { for (;;) native.getOrderJson(); }, 0), true\");\n"
         "// The page's thread is in the loop now: what the driver asks of the page waits in vain.\n"
         "let busy = false;\n"
         "try { await pageState('1', 2); } catch (e) { busy = true; }\n"
         "print('page busy: ' + busy);\n";
  RoadRun run = runRoad({.road = "", .script = script});
  ASSERT_TRUE(run.started) << run.err;
  EXPECT_EQ(run.status, 0) << run.report();
  EXPECT_NE(run.out.find("page busy: true"), std::string::npos) << run.report();
  // The page's thread was stopped, not left at its guard.
  EXPECT_EQ(run.err.find("left running"), std::string::npos) << run.report();
  for (const char* report : {"Sanitizer", "runtime error:", "SUMMARY:"}) {
    EXPECT_EQ(run.err.find(report), std::string::npos) << run.report();
  }
}

}  // namespace
}  // namespace e2e
