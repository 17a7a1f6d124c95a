// brenoxa-sim serves the crash collection server at /zod/sync and writes
// what it decodes to its journal.
#include <gtest/gtest.h>

#include <string>

#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "tests/Zod/protocol/ZodExchangeTestSupport.h"
#include "tests/sim/SimProgram.h"
#include "tests/support/TestSupport.h"

namespace sim {
namespace {

// Runs the simulator as a separate program and drives its crash collector with the real client
// classes. The tests learn the collector's address from the line the program prints, so that line
// must be read before a request can be built. A launch package then goes to that URL through
// ZodNetRequest, and a recording delegate holds the outcome, which must be waited for because the
// request is asynchronous. One test also reads the journal the program leaves behind, and the last
// checks that a bad option keeps the collector from being announced.
TEST(BrenoxaSimProgram, ServesTheCrashCollectorAndJournalsWhatItDecodes) {
  pf::testing::ScopedHome home;
  const std::string journal = home.path() + "/journal.jsonl";
  testing::SimProgram program(BRENOXA_SIM_PROGRAM, {"--app-port", "0", "--sntp", "0", "--zod-port", "0",
                                                    "--journal", journal});
  ASSERT_TRUE(program.started());
  const std::string prefix = "zod-collector ";
  std::string url = program.lineStartingWith(prefix);
  // On an empty line, substr(14) would throw std::out_of_range, 14 being the length of the prefix.
  if (!url.empty()) url = url.substr(prefix.size());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(0u, url.rfind("http://127.0.0.1:", 0)) << url;
  EXPECT_NE(std::string::npos, url.find("/zod/sync")) << url;

  if (!url.empty()) {
    zod::testing::setIdentity();
    auto delegate = std::make_shared<zod::testing::RecordingDelegate>();
    auto request = zod::ZodNetRequest::initWithUrl(url, zod::testing::launchPackage(), delegate);
    request->startAsync();
    ASSERT_TRUE(delegate->waitForOutcome());
    ASSERT_EQ(1, delegate->finished()) << delegate->error()->description();
    EXPECT_EQ(0, delegate->response()->result());
  }
  // Stopped before the journal is read, so the read does not race with the program's writes.
  EXPECT_TRUE(program.stop());

  const std::string written = pf::testing::readFile(journal);
  EXPECT_NE(std::string::npos, written.find(R"("peer":"zod-collector")")) << written;
  // The backslashes are literal: the decoded body is JSON text held inside a JSON string, while
  // "peer" above is a field of the journal entry itself.
  EXPECT_NE(std::string::npos, written.find(R"(\"accepted\":true)")) << written;
  EXPECT_NE(std::string::npos, written.find(R"(\"cmd\":640)")) << written;
}

// --zod-strategy: every accepted upload is answered with command 510 and
// that strategy, its addresses the collector's own unless given.
TEST(BrenoxaSimProgram, AnswersWithTheStrategyItWasGiven) {
  pf::testing::ScopedHome home;
  testing::SimProgram program(
      BRENOXA_SIM_PROGRAM, {"--app-port", "0", "--sntp", "0", "--zod-strategy",
                            R"({"enable":false,"strategylastUpdateTime":1765700000000,"valueMap":{"B1":"false"}})"});
  ASSERT_TRUE(program.started());
  const std::string prefix = "zod-collector ";
  std::string url = program.lineStartingWith(prefix);
  ASSERT_FALSE(url.empty());
  url = url.substr(prefix.size());

  zod::testing::setIdentity();
  // Must precede the request: the cast of sBuffer() below needs the reply to command 510 decoded
  // as this type.
  zod::ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
      zod::ZodResponseObjectType::of<zod::ZodLocalStrategy>("ZodLocalStrategy"), 510);
  auto delegate = std::make_shared<zod::testing::RecordingDelegate>();
  auto request = zod::ZodNetRequest::initWithUrl(url, zod::testing::launchPackage(), delegate);
  request->startAsync();
  ASSERT_TRUE(delegate->waitForOutcome());
  ASSERT_EQ(1, delegate->finished()) << delegate->error()->description();
  ASSERT_EQ(510, delegate->response()->cmd());
  auto strategy = std::dynamic_pointer_cast<zod::ZodLocalStrategy>(delegate->response()->sBuffer());
  ASSERT_TRUE(strategy);
  EXPECT_FALSE(strategy->enable);
  // The option's JSON does not name userInfoEnable, so true is a default here.
  EXPECT_TRUE(strategy->userInfoEnable);
  EXPECT_EQ(url, strategy->url());
  EXPECT_EQ(url, strategy->expUrl());
  // The value does not fit in 32 bits, so a narrowing on the way would show.
  EXPECT_EQ(1765700000000, strategy->strategylastUpdateTime());
  EXPECT_EQ("false", strategy->valueMap.get("B1").stringValue());
  EXPECT_TRUE(program.stop());
}

// "[1]" parses as JSON but is an array, so the refusal concerns its kind, not its syntax.
TEST(BrenoxaSimProgram, RefusesAStrategyThatIsNoJSONObject) {
  pf::testing::ScopedHome home;
  testing::SimProgram program(BRENOXA_SIM_PROGRAM, {"--app-port", "0", "--sntp", "0", "--zod-strategy", "[1]"});
  ASSERT_TRUE(program.started());
  // It ends before serving, with a usage status.
  EXPECT_EQ("", program.lineStartingWith("zod-collector "));
  EXPECT_FALSE(program.stop());
}

}  // namespace
}  // namespace sim
