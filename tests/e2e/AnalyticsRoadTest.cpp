// The app's statistics end to end: the sign-in road starts the analytics SDK
// through the Yoowa registration and ends in the background; the collection
// stand-in in brenoxa-sim decodes what arrives (its request journal) and
// answers with online configuration that the next start applies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "tests/e2e/RoadRun.h"
#include "tests/support/TestSupport.h"

namespace e2e {
namespace {

// The events of each accepted upload, in arrival order.
std::vector<Json> uploads(const RoadRun& run) {
  std::vector<Json> out;
  for (const Json& r : run.requests("analytics-collector", "POST")) {
    const std::string body = r.value("body", "");
    EXPECT_EQ(0u, body.rfind("[", 0)) << "refused: " << body;
    out.push_back(Json::parse(body, nullptr, false));
  }
  return out;
}

TEST(AnalyticsRoadTest, TheSessionWaitsForTheBackgroundThenTheReplyMakesTheNextStartSendAtOnce) {
  pf::testing::TempDir kept;
  RoadOptions options;
  options.road = "0-sign-in.js";
  options.home = kept.file("home");
  options.device = kept.file("device");
  const std::string key = std::string("IYWOP") + kYoowaAppId;

  const RoadRun first = runRoad(options);
  ASSERT_TRUE(first.started) << first.report();
  ASSERT_EQ(0, first.status) << first.report();
  // On a cellular network the session's event was stored; the real-time
  // background event took it along: one request with both.
  const std::vector<Json> sent = uploads(first);
  ASSERT_EQ(1u, sent.size()) << first.report();
  const Json& events = sent[0];
  ASSERT_TRUE(events.is_array());
  ASSERT_EQ(2u, events.size()) << events.dump();
  EXPECT_EQ(2, events[0].value("et", 0));
  EXPECT_EQ(1000, events[1].value("et", 0));
  EXPECT_EQ("onBackground_YW", events[1].value("ei", ""));
  EXPECT_FALSE(events[1].contains("kv"));
  EXPECT_EQ(events[0]["si"], events[1]["si"]);
  for (const Json& event : events) EXPECT_EQ(key, event.value("ky", "")) << event.dump();

  // The reply's configuration ({rs: 1}, version 1) was kept: the next start
  // on the same home sends its session event at once, ahead of the
  // background's.
  const RoadRun second = runRoad(options);
  ASSERT_TRUE(second.started) << second.report();
  ASSERT_EQ(0, second.status) << second.report();
  const std::vector<Json> again = uploads(second);
  ASSERT_EQ(2u, again.size()) << second.report();
  ASSERT_EQ(1u, again[0].size()) << again[0].dump();
  EXPECT_EQ(2, again[0][0].value("et", 0));
  EXPECT_NE(events[0]["si"], again[0][0]["si"]);
  ASSERT_EQ(1u, again[1].size()) << again[1].dump();
  EXPECT_EQ("onBackground_YW", again[1][0].value("ei", ""));
}

}  // namespace
}  // namespace e2e
