// brenoxa-sim runs the app-server stand-in and prints its base URL.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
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

// The programs it starts (the "zip" that makes the demo's algorithm package)
// run as any program would: no signal blocked, none ignored, so a TERM ends
// one that hangs. A "zip" of the test's own, first on the PATH, writes down
// the signal state it was started with.
TEST(BrenoxaSimProgram, StartsItsChildrenWithNoSignalBlockedOrIgnored) {
  char dirTemplate[] = "/tmp/brenoxa-sim-child-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
  const std::filesystem::path dir = dirTemplate;
  const std::filesystem::path report = dir / "status";
  {
    std::ofstream zip(dir / "zip");
    zip << "#!/bin/sh\nexec cat /proc/self/status >\"$BRENOXA_TEST_CHILD_STATUS\"\n";
  }
  std::filesystem::permissions(dir / "zip", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  const std::optional<std::string> oldPath = path ? std::optional<std::string>(path) : std::nullopt;
  // The environment and the folder are the test's own only while it runs,
  // however it ends.
  struct Restore {
    std::optional<std::string> path;
    std::filesystem::path dir;
    ~Restore() {
      if (path) {
        ::setenv("PATH", path->c_str(), 1);
      } else {
        ::unsetenv("PATH");
      }
      ::unsetenv("BRENOXA_TEST_CHILD_STATUS");
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  } restore{oldPath, dir};
  ASSERT_EQ(::setenv("PATH", (dir.string() + ":" + oldPath.value_or("/usr/bin:/bin")).c_str(), 1), 0);
  ASSERT_EQ(::setenv("BRENOXA_TEST_CHILD_STATUS", report.c_str(), 1), 0);
  {
    testing::SimProgram program(BRENOXA_SIM_PROGRAM, {"--app-port", "0", "--sntp", "0"});
    ASSERT_TRUE(program.started());
    // Printed once the package was made, the child ended.
    ASSERT_FALSE(program.lineStartingWith("security-service ").empty());
    EXPECT_TRUE(program.stop());
  }
  std::ifstream in(report);
  std::stringstream status;
  status << in.rdbuf();
  ASSERT_FALSE(status.str().empty()) << "the program started no zip";
  auto mask = [&status](const std::string& field) {
    const std::size_t at = status.str().find("\n" + field + ":\t");
    return at == std::string::npos ? ~0ull : std::stoull(status.str().substr(at + field.size() + 3, 16), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk"), 0u) << status.str();
  // Signals 32 and 33 are the C library's own: its posix_spawn (which
  // started the program here) leaves them ignored, and no program can
  // change them through it.
  const unsigned long long libraryOwn = (1ull << 31) | (1ull << 32);
  EXPECT_EQ(mask("SigIgn") & ~libraryOwn, 0u) << status.str();
}

}  // namespace
}  // namespace sim
