// A program ends, as the app does, while one of its threads is still at work:
// the web thread in a page's endless loop of calls on native code, the
// network thread in the middle of a load, a pool worker in a job that never
// returns. Each child (tests/platform/exit/ExitProbe.cpp) must end within its
// guard, with status 0 and no sanitizer report: nothing it tears down is
// still reached (no static of ours has an exit-time destructor) and nothing
// holds the end up (the page's script is stopped at its next native call;
// a thread that cannot be stopped is left and the libraries' teardown skipped).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

extern char** environ;

namespace {

struct Ended {
  int status = -1;  // the exit status; -1 when killed at the guard or by a signal
  double seconds = 0;
  std::string out, err;
};

std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return text;
    }
  }
}

// Runs the probe in `mode`, killed when still running after `guardSeconds`.
Ended runProbe(const std::string& mode, double guardSeconds) {
  char outName[] = "/tmp/exit_probe_out_XXXXXX";
  char errName[] = "/tmp/exit_probe_err_XXXXXX";
  const int out = mkstemp(outName), err = mkstemp(errName);
  unlink(outName);
  unlink(errName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  const std::string program = BRENOXA_EXIT_PROBE;
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode.c_str()), nullptr};
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  Ended ended;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) return ended;
  posix_spawn_file_actions_destroy(&actions);
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  pollfd p{pidfd, POLLIN, 0};
  bool exited = false;
  const auto deadline = start + std::chrono::duration<double>(guardSeconds);
  while (!exited) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const int r = poll(&p, 1, static_cast<int>(left.count()));
    exited = r > 0;
  }
  if (!exited) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  close(pidfd);
  ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (exited && WIFEXITED(status)) ended.status = WEXITSTATUS(status);
  lseek(out, 0, SEEK_SET);
  lseek(err, 0, SEEK_SET);
  ended.out = readAll(out);
  ended.err = readAll(err);
  close(out);
  close(err);
  return ended;
}

TEST(ProcessExitTest, EndsWhileItsThreadsAreAtWork) {
  // (mode, whether that thread can be stopped: the page's script at its next
  // native call, the network thread between two turns of its loop; the
  // worker's job never returns and is left)
  for (const auto& [mode, stoppable] : {std::pair{"web-loop", true}, std::pair{"network-load", true},
                                        std::pair{"dispatch-busy", false}}) {
    SCOPED_TRACE(mode);
    const Ended ended = runProbe(mode, 60);
    const std::string report = "after " + std::to_string(ended.seconds) + " s\nout:\n" + ended.out +
                               "\nerr:\n" + ended.err;
    EXPECT_EQ(ended.status, 0) << report;
    EXPECT_EQ(ended.out, "busy\n") << report;
    for (const char* finding : {"Sanitizer", "runtime error:", "SUMMARY:", "WARNING:"}) {
      EXPECT_EQ(ended.err.find(finding), std::string::npos) << report;
    }
    EXPECT_EQ(ended.err.find("left running") == std::string::npos, stoppable) << report;
  }
}

}  // namespace
