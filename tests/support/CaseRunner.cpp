#include "tests/support/CaseRunner.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"

// GCC tells an AddressSanitizer build by __SANITIZE_ADDRESS__, clang only by
// __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define PF_CASE_RUNNER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PF_CASE_RUNNER_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(PF_CASE_RUNNER_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace pf::testing {
namespace {

[[noreturn]] void usage(const char* flag) {
  std::fprintf(stderr,
               "bad flag %s: expected --brenoxa_shard=I/N (0 <= I < N) or "
               "--brenoxa_case_timeout=SECONDS\n",
               flag);
  std::exit(2);
}

bool startsWith(const char* s, const char* prefix) {
  return std::strncmp(s, prefix, std::strlen(prefix)) == 0;
}

// The program's cases in the order GoogleTest lists them, disabled ones left out.
std::vector<std::string> caseNames() {
  std::vector<std::string> names;
  const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < unit.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
    if (startsWith(suite.name(), "DISABLED_")) continue;
    for (int j = 0; j < suite.total_test_count(); ++j) {
      const ::testing::TestInfo& info = *suite.GetTestInfo(j);
      if (startsWith(info.name(), "DISABLED_")) continue;
      names.push_back(std::string(suite.name()) + "." + info.name());
    }
  }
  return names;
}

int threadCount() {
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int n = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void say(const std::string& line) { writeAll(STDOUT_FILENO, line.data(), line.size()); }

// Copies what a case wrote (the whole of `fd`) to this process's output.
void replay(int fd) {
  if (lseek(fd, 0, SEEK_SET) < 0) return;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    writeAll(STDOUT_FILENO, buf, static_cast<size_t>(n));
  }
}

#if defined(PF_CASE_RUNNER_ADDRESS_SANITIZER)
// A case's child ends with the leak check and nothing after it. exit() runs
// the program's static destructors, then the loaded objects' finalizers, and
// only then the sanitizer's leak check. The finalizers were a sixth of a short
// case's cost: AddressSanitizer's one un-poisons each instrumented global of the
// program (tens of megabytes of them in the larger programs), writing pages
// the child still shares with the runner; and what they do decides nothing.
// Registered before any of the program's own static objects is built, this
// runs after their destructors and before the finalizers, so a leak that a
// destructor makes is still found.
int g_childExitStatus = -1;

void endChildAfterStaticDestructors() {
  if (g_childExitStatus < 0) return;  // an exit() of the case's own: as usual
  __lsan_do_leak_check();             // exits with the leak status on a leak
  std::fflush(nullptr);
  _exit(g_childExitStatus);
}

__attribute__((constructor(101))) void registerChildEnd() {
  std::atexit(endChildAfterStaticDestructors);
}
#endif

// In the child: runs `name` and exits with its status.
[[noreturn]] void runCaseHere(const std::string& name, bool forkedChildren, const char* program) {
  if (!forkedChildren) {
    const std::string filter = "--gtest_filter=" + name;
    char* args[] = {const_cast<char*>(program), const_cast<char*>(filter.c_str()), nullptr};
    execv("/proc/self/exe", args);
    std::fprintf(stderr, "cannot run %s again: %s\n", program, std::strerror(errno));
    _exit(127);
  }
  // Nothing has been written through stdout in this process yet (the runner
  // writes with write()), so its buffering may still be chosen: by lines, so
  // that a case that crashes loses none of what it printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  RunLoop::markMainThread();
  GTEST_FLAG_SET(filter, name);
  const int status = RUN_ALL_TESTS();
  if (!stopProcessThreads()) {
    // A thread left at work: no teardown under it (as
    // pf::exitAfterStoppingThreads ends a program).
    std::fflush(nullptr);
    _exit(status);
  }
  // exit(), not _exit(): static destructors, the leak check and
  // ThreadSanitizer's exit status after a race run as they would at the end
  // of a program of its own (under AddressSanitizer without the finalizers
  // after the leak check, see endChildAfterStaticDestructors).
#if defined(PF_CASE_RUNNER_ADDRESS_SANITIZER)
  g_childExitStatus = status;
#endif
  std::exit(status);
}

struct Outcome {
  bool passed = false;
  std::string what;  // why not, for a failure
  double cpuSeconds = 0;  // the case's, and its waited-for children's
};

Outcome waitFor(pid_t pid, double timeoutSeconds) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool timedOut = false;
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        timedOut = true;
        break;
      }
      const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60000)));
      if (r > 0) break;
      if (r < 0 && errno != EINTR) break;
    }
    close(pidfd);
  }
  if (timedOut) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // Whatever the case started and left behind goes with it.
  kill(-pid, SIGKILL);
  if (timedOut) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "timed out after %g s", timeoutSeconds);
    return {false, buf, cpu};
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {true, "", cpu};
    return {false, "exit status " + std::to_string(WEXITSTATUS(status)), cpu};
  }
  if (WIFSIGNALED(status)) {
    return {false,
            std::string("killed by signal ") + std::to_string(WTERMSIG(status)) + " (" +
                strsignal(WTERMSIG(status)) + ")",
            cpu};
  }
  return {false, "ended oddly", cpu};
}

// The leak check at the end of each case matches what it found against the
// suppressions, and to do so symbolizes the allocating frames, beginning with
// the sanitizer's own allocator. The first symbolization in a process reads
// the debug information of every loaded object (a quarter of what a short
// case costs in the larger programs); done here once, the children inherit it.
void warmSymbolizer() {
#if defined(PF_CASE_RUNNER_ADDRESS_SANITIZER)
  if (void* malloc = dlsym(RTLD_DEFAULT, "malloc")) {
    char out[256];
    __sanitizer_symbolize_pc(malloc, "%p %F %L", out, sizeof out);
  }
#endif
}

// The leak check reads every loaded object's data, the sanitizer runtimes'
// own a dozen megabytes of it, most never touched otherwise: in each child
// that was thousands of page faults, a third of a short case's cost. One
// check here maps those pages in the runner, and the children inherit them.
// Whatever it found is reported again by the runner's own check at exit.
void warmLeakCheck() {
#if defined(PF_CASE_RUNNER_ADDRESS_SANITIZER)
  __lsan_do_recoverable_leak_check();
#endif
}

}  // namespace

CaseRunnerOptions takeCaseRunnerFlags(int& argc, char** argv) {
  CaseRunnerOptions options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (startsWith(arg, "--brenoxa_shard=")) {
      Shard shard;
      char tail = 0;
      if (std::sscanf(arg + std::strlen("--brenoxa_shard="), "%d/%d%c", &shard.index, &shard.count,
                      &tail) != 2 ||
          shard.count < 1 || shard.index < 0 || shard.index >= shard.count) {
        usage(arg);
      }
      options.shard = shard;
    } else if (startsWith(arg, "--brenoxa_case_timeout=")) {
      char* end = nullptr;
      const char* value = arg + std::strlen("--brenoxa_case_timeout=");
      options.caseTimeoutSeconds = std::strtod(value, &end);
      if (end == value || *end != '\0' || !(options.caseTimeoutSeconds > 0)) usage(arg);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  argv[argc] = nullptr;
  return options;
}

int runShardInChildren(const CaseRunnerOptions& options, const char* program) {
  const Shard shard = options.shard.value_or(Shard{});
  const std::vector<std::string> all = caseNames();
  std::vector<std::string> mine;
  for (size_t i = 0; i < all.size(); ++i) {
    if (static_cast<int>(i % static_cast<size_t>(shard.count)) == shard.index) mine.push_back(all[i]);
  }
  // A forked child has only the thread that forked; with another thread
  // running already, a child could inherit a lock that thread held.
  const bool forkedChildren = threadCount() == 1;
  if (forkedChildren) {
    warmSymbolizer();
    warmLeakCheck();
  }
  say("shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) + ": " +
      std::to_string(mine.size()) + " of " + std::to_string(all.size()) + " cases, each " +
      (forkedChildren ? "in a forked child" : "in a fresh process") + "\n");

  std::vector<std::string> failed;
  for (const std::string& name : mine) {
    const int out = memfd_create("case-output", MFD_CLOEXEC);
    if (out < 0) {
      say("cannot make an output file: " + std::string(std::strerror(errno)) + "\n");
      return 1;
    }
    const pid_t parent = getpid();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
      say("fork failed: " + std::string(std::strerror(errno)) + "\n");
      close(out);
      return 1;
    }
    if (pid == 0) {
      // Its own process group, so whatever it starts can be ended with it;
      // and it ends when the runner does (killed by ctest's time-out, say).
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
      close(out);
      runCaseHere(name, forkedChildren, program);
    }
    setpgid(pid, pid);
    const Outcome outcome = waitFor(pid, options.caseTimeoutSeconds);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    char took[64];
    std::snprintf(took, sizeof took, "%.2f s, %.2f s CPU", seconds, outcome.cpuSeconds);
    if (outcome.passed) {
      say("[  ok  ] " + name + " (" + took + ")\n");
    } else {
      say("[ FAIL ] " + name + ": " + outcome.what + " (" + took + "); its output:\n");
      replay(out);
      say("[ FAIL ] end of " + name + "\n");
      failed.push_back(name);
    }
    close(out);
  }
  if (failed.empty()) {
    say(std::to_string(mine.size()) + " cases passed\n");
    return 0;
  }
  say(std::to_string(failed.size()) + " of " + std::to_string(mine.size()) + " cases failed:\n");
  for (const std::string& name : failed) say("  " + name + "\n");
  return 1;
}

}  // namespace pf::testing
