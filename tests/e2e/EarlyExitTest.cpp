// The app ended within seconds of its start, while its start-up work is still
// under way (the security SDK's first calls over TLS, the authorisation
// SDK's start, the first pages on the web thread): every thread of ours must
// be stopped and joined before the process tears its libraries down, so the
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

}  // namespace
}  // namespace e2e
