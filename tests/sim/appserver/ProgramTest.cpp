// brenoxa-sim runs the app-server stand-in and prints its base URL.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <string>

#include "tests/sim/SimProgram.h"

namespace sim {
namespace {

TEST(BrenoxaSimProgram, PrintsTheAppServerBaseURLAndServesIt) {
  testing::SimProgram program(BRENOXA_SIM_PROGRAM, {"--app-port", "0", "--sntp", "0"});
  ASSERT_TRUE(program.started());
  // "app-server http://127.0.0.1:<port>/breno-mobile/".
  const std::string prefix = "app-server http://127.0.0.1:";
  const std::string line = program.lineStartingWith("app-server ");
  EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
  if (line.rfind(prefix, 0) == 0) {
    const int port = std::atoi(line.c_str() + prefix.size());
    EXPECT_NE(line.find("/breno-mobile/"), std::string::npos) << line;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto res = client.Get("/breno-mobile/service/appservice/version/lastestVersion?platform=ios");
    ASSERT_TRUE(res) << "no reply: " << httplib::to_string(res.error());
    EXPECT_EQ(res->body, R"({"resCode":0,"resData":{"version":"1.0.0","forceUpdate":false}})");
  }
  EXPECT_TRUE(program.stop());
}

// TERM ends it with status 0 whenever it comes once it runs: while it
// starts the rest of its servers, and once it serves (again and again,
// since a TERM that lands between the program's look for one and its wait
// is the case that used to leave it asleep).
TEST(BrenoxaSimProgram, EndsCleanlyOnATermAtAnyMoment) {
  {
    testing::SimProgram program(BRENOXA_SIM_PROGRAM, {"--app-port", "0", "--sntp", "2"});
    ASSERT_TRUE(program.started());
    ASSERT_FALSE(program.lineStartingWith("app-server ").empty());
    EXPECT_TRUE(program.stop()) << "a TERM while it starts its other servers";
  }
  for (int i = 0; i < 20; ++i) {
    testing::SimProgram program(BRENOXA_SIM_PROGRAM, {"--app-port", "0", "--sntp", "0"});
    ASSERT_TRUE(program.started());
    ASSERT_FALSE(program.lineStartingWith("security-service ").empty()) << "run " << i;
    EXPECT_TRUE(program.stop()) << "a TERM once it serves, run " << i;
  }
}

}  // namespace
}  // namespace sim
