// brenoxa-sim serves the crash collection server at /zod/sync and writes
// what it decodes to its journal.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Zod/protocol/ZodNetRequest.h"
#include "tests/Zod/protocol/ZodExchangeTestSupport.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace sim {
namespace {

TEST(BrenoxaSimProgram, ServesTheCrashCollectorAndJournalsWhatItDecodes) {
  pf::testing::ScopedHome home;
  const std::string journal = home.path() + "/journal.jsonl";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {BRENOXA_SIM_PROGRAM, "--app-port", "0", "--sntp", "0", "--zod-port", "0",
                        "--journal", journal.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, BRENOXA_SIM_PROGRAM, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);

  FILE* lines = ::fdopen(out[0], "r");
  ASSERT_NE(lines, nullptr);
  std::string url;
  char buffer[512];
  const std::string prefix = "zod-collector ";
  while (url.empty() && std::fgets(buffer, sizeof buffer, lines)) {
    std::string line = buffer;
    if (line.rfind(prefix, 0) == 0) url = line.substr(prefix.size(), line.size() - prefix.size() - 1);
  }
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
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  std::fclose(lines);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string written = pf::testing::readFile(journal);
  EXPECT_NE(std::string::npos, written.find(R"("peer":"zod-collector")")) << written;
  EXPECT_NE(std::string::npos, written.find(R"(\"accepted\":true)")) << written;
  EXPECT_NE(std::string::npos, written.find(R"(\"cmd\":640)")) << written;
}

}  // namespace
}  // namespace sim
