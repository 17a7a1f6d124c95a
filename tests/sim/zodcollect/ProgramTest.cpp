// brenoxa-sim serves the crash collection server at /zod/sync and writes
// what it decodes to its journal.
#include <gtest/gtest.h>

#include <string>

#include "Zod/protocol/ZodNetRequest.h"
#include "tests/Zod/protocol/ZodExchangeTestSupport.h"
#include "tests/sim/SimProgram.h"
#include "tests/support/TestSupport.h"

namespace sim {
namespace {

TEST(BrenoxaSimProgram, ServesTheCrashCollectorAndJournalsWhatItDecodes) {
  pf::testing::ScopedHome home;
  const std::string journal = home.path() + "/journal.jsonl";
  testing::SimProgram program(BRENOXA_SIM_PROGRAM, {"--app-port", "0", "--sntp", "0", "--zod-port", "0",
                                                    "--journal", journal});
  ASSERT_TRUE(program.started());
  const std::string prefix = "zod-collector ";
  std::string url = program.lineStartingWith(prefix);
  if (!url.empty()) url = url.substr(prefix.size());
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
  EXPECT_TRUE(program.stop());

  const std::string written = pf::testing::readFile(journal);
  EXPECT_NE(std::string::npos, written.find(R"("peer":"zod-collector")")) << written;
  EXPECT_NE(std::string::npos, written.find(R"(\"accepted\":true)")) << written;
  EXPECT_NE(std::string::npos, written.find(R"(\"cmd\":640)")) << written;
}

}  // namespace
}  // namespace sim
