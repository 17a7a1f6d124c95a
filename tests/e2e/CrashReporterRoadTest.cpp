// The crash reporter end to end: the real brenoxa program against the crash
// collection stand-in of brenoxa-sim, whose decoding of every request comes
// back through the request journal. The app installs the reporter at its
// start, hands it the signed-in user and each page's scene tag, and its
// pages' script errors and its own crashes come back as records.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>

#include "tests/e2e/RoadRun.h"
#include "tests/support/TestSupport.h"

namespace e2e {
namespace {

// The start types of launch records.
constexpr int kColdStart = 1;
constexpr int kUserChange = 4;
// The dealer of the app-server stand-in, and the home screen's scene tag.
constexpr const char* kDealer = "88000001";
constexpr const char* kDealerHomeScene = "9375";
constexpr const char* kLoginScene = "9406";

// A driver script in `dir` that loads the demo's helpers first.
std::string script(const pf::testing::TempDir& dir, const std::string& name, const std::string& body) {
  const std::string path = dir.file(name);
  std::ofstream(path) << "load('" << BRENOXA_SOURCE_DIR << "/scripts/demo/lib.js');\n" << body;
  return path;
}

// Every launch record the stand-in accepted, in arrival order.
std::vector<Json> launches(const std::vector<Json>& requests) {
  std::vector<Json> out;
  for (const Json& r : requests) {
    for (const Json& l : r.value("launches", Json::array())) out.push_back(l);
  }
  return out;
}

// The stand-in answers every upload with a strategy of its own (command
// 510): the reporter puts it in force and keeps it, so the requests after it
// (the next start's included) carry its update time.
TEST(CrashReporterRoadTest, ColdStartSentTwoSecondsAfterInstallThenTheStrategyAndTheUserChange) {
  pf::testing::TempDir dir;
  const std::string updated = "1765700000000";
  RoadOptions options;
  options.road = "0-sign-in.js";
  options.simOptions = {"--zod-strategy", "{\"strategylastUpdateTime\":" + updated + ",\"valueMap\":{\"B1\":\"true\"}}"};
  options.thenScript = script(dir, "again.js",
                              "await step('started-again', () => waitForScreen('LoginViewController'));\n"
                              "await crashUploadsSent();\n");
  const RoadRun run = runRoad(options);
  ASSERT_TRUE(run.started) << run.report();
  ASSERT_EQ(0, run.firstStatus) << run.report();
  ASSERT_EQ(0, run.status) << run.report();

  const std::vector<Json> sent = run.zodRequests(640);
  ASSERT_FALSE(sent.empty()) << run.report();
  EXPECT_TRUE(run.requests("zod-collector").size() == sent.size()) << "refused or other requests:\n" << run.report();
  // The first upload: the cold start, two seconds after the install that
  // recorded it, before any strategy was in force.
  const Json& first = sent.front();
  EXPECT_EQ("0", first["header"].value("strategylastUpdateTime", "")) << first.dump();
  const std::vector<Json> firstLaunches = launches({first});
  ASSERT_FALSE(firstLaunches.empty()) << first.dump();
  const Json& cold = firstLaunches.front();
  EXPECT_EQ(kColdStart, cold.value("startType", 0)) << first.dump();
  EXPECT_TRUE(cold.value("coldStart", false)) << first.dump();
  const std::int64_t delay = first.value("receivedAt", std::int64_t{0}) - cold.value("startTime", std::int64_t{0});
  EXPECT_GE(delay, 2000) << first.dump();
  EXPECT_LT(delay, 60000) << first.dump();

  // Every later request carries the strategy put in force by the first reply.
  for (std::size_t i = 1; i < sent.size(); ++i) {
    EXPECT_EQ(updated, sent[i]["header"].value("strategylastUpdateTime", "")) << sent[i].dump();
  }
  // The second start sent at least its own cold start.
  ASSERT_LT(run.firstJournalLines, run.journal.size()) << run.report();

  // The sign-in made one user-change record with the dealer's id: sent by
  // the first run, or, when it came while the cold start was being sent,
  // kept for the second start.
  int userChanges = 0;
  int coldStarts = 0;
  for (const Json& l : launches(sent)) {
    if (l.value("startType", 0) == kUserChange) {
      ++userChanges;
      EXPECT_EQ(kDealer, l.value("userid", "")) << l.dump();
    }
    if (l.value("startType", 0) == kColdStart) ++coldStarts;
  }
  EXPECT_EQ(1, userChanges) << run.report();
  EXPECT_EQ(2, coldStarts) << run.report();
}

// A script error of a screen's page becomes a record of type "107", sent at
// once with the scene tag of that screen (the login screen's).
TEST(CrashReporterRoadTest, APageScriptErrorIsSentAsAScriptErrorRecord) {
  pf::testing::TempDir dir;
  RoadOptions options;
  options.script = script(dir, "page-error.js",
                          "await step('login-page', () => waitForScreen('LoginViewController'));\n"
                          "await crashUploadsSent();\n"
                          "await step('page-error', () => pageState(\"setTimeout(function () { "
                          "notDefinedOnThisPage(); }, 0), true\"));\n"
                          "await step('error-kept', () => waitUntil('crashReporter().crashStored'));\n"
                          "await crashUploadsSent();\n");
  const RoadRun run = runRoad(options);
  ASSERT_TRUE(run.started) << run.report();
  ASSERT_EQ(0, run.status) << run.report();
  const std::vector<Json> sent = run.zodRequests(630);
  ASSERT_EQ(1u, sent.size()) << run.report();
  const Json records = sent[0].value("records", Json::array());
  ASSERT_EQ(1u, records.size()) << sent[0].dump();
  const Json& record = records[0];
  EXPECT_EQ("107", record.value("crashType", "")) << record.dump();
  EXPECT_NE(std::string::npos, record.value("causedBy", "").find("notDefinedOnThisPage")) << record.dump();
  EXPECT_EQ(kLoginScene, record["valueMap"].value("C01", "")) << record.dump();
}

// The crash road: a SIGSEGV through the reporter's test operation ends the
// first run; the second sends that crash, once, with the crashing thread's
// frames by name and the scene tag of the screen that showed.
TEST(CrashReporterRoadTest, AFatalSignalIsSentByTheNextStart) {
  RoadOptions options;
  options.road = "6-crash.js";
  const RoadRun run = runRoad(options);
  ASSERT_TRUE(run.started) << run.report();
  ASSERT_EQ(SIGSEGV, run.firstSignal) << run.report();
  ASSERT_EQ(0, run.status) << run.report();

  // Nothing left the dying process: the crash came with the second start.
  std::size_t line = 0;
  for (const Json& entry : run.journal) {
    if (line++ < run.firstJournalLines && entry.value("peer", "") == "zod-collector") {
      EXPECT_EQ(std::string::npos, entry.value("body", "").find("\"cmd\":630")) << entry.dump();
    }
  }
  const std::vector<Json> sent = run.zodRequests(630);
  ASSERT_EQ(1u, sent.size()) << run.report();
  const Json records = sent[0].value("records", Json::array());
  ASSERT_EQ(1u, records.size()) << sent[0].dump();
  const Json& record = records[0];
  EXPECT_EQ("100", record.value("crashType", "")) << record.dump();
  EXPECT_EQ("SIGSEGV", record.value("exceptionType", "")) << record.dump();
  EXPECT_EQ(kDealerHomeScene, record["valueMap"].value("C01", "")) << record.dump();
  // The dealer signed in shortly before the crash.
  EXPECT_EQ(kDealer, record.value("userId", "")) << record.dump();
  // The crashing thread's frames, the app's by name: the driver's function
  // that called the reporter's test operation, in the main thread ...
  const std::string stack = record.value("callStack", "");
  EXPECT_NE(std::string::npos, stack.find("crashThroughTheReporter")) << stack;
  // ... below the reporter's own test operation, whose frame is kept.
  const std::size_t own = stack.find("testSignalError");
  EXPECT_NE(std::string::npos, own) << stack;
  EXPECT_LT(own, stack.find("crashThroughTheReporter")) << stack;
  // A crashed run is no kill: no "SIGKILL" record follows it.
  EXPECT_EQ(std::string::npos, sent[0].dump().find("SIGKILL")) << sent[0].dump();
}

}  // namespace
}  // namespace e2e
