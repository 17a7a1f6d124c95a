// brenoxa-sim runs the app-server stand-in and prints its base URL.
#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

namespace sim {
namespace {

TEST(BrenoxaSimProgram, PrintsTheAppServerBaseURLAndServesIt) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {BRENOXA_SIM_PROGRAM, "--app-port", "0", "--sntp", "0", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, BRENOXA_SIM_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  // The first line: "app-server http://127.0.0.1:<port>/breno-mobile/".
  FILE* lines = ::fdopen(out[0], "r");
  ASSERT_NE(lines, nullptr);
  char buffer[256] = {};
  const bool read = std::fgets(buffer, sizeof buffer, lines) != nullptr;
  std::string line = buffer;
  if (read) {
    const std::string prefix = "app-server http://127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int port = std::atoi(line.c_str() + prefix.size());
    EXPECT_NE(line.find("/breno-mobile/\n"), std::string::npos) << line;
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30, 0);
    auto res = client.Get("/breno-mobile/service/appservice/version/lastestVersion?platform=ios");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"resCode":0,"resData":{"version":"1.0.0","forceUpdate":false}})");
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::fclose(lines);
  EXPECT_TRUE(read);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace sim
