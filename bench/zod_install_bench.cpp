// What installing the crash reporter costs the main thread at start-up:
// installWithAppId timed on the main thread of a fresh process, in a fresh
// home and device folder under $TMPDIR (removed after each run), median,
// shortest and longest of 20 runs each
//   * with nothing stored (target: median <= 20 ms);
//   * with one raw crash file of the last run to complete (target: median
//     <= 100 ms): a run before it installs the reporter and raises SIGSEGV.
// The collection-server addresses point at a closed loopback port.
//
// A fresh process pays here what the app's earlier start-up steps have paid
// before its install: the dispatch pool's first workers, the timer thread of
// dispatch::after, the first reads of Info.plist and Settings.plist, the
// preferences folder and the first user-defaults file. Install starts only
// the workers its own queued work needs, does not wait for the timer thread,
// and its user-defaults writes do not wait for the disk (only a synchronize
// does); the rest of the time is the work it queues competing for the two
// cores with the main thread.
//
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target zod_install_bench
//   build-bench/bench/zod_install_bench [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchHome.h"
#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"

extern char** environ;

namespace {

constexpr const char* kAppId = "900018213";

// One child of this program in `mode` ("measure" or "crash"), its output in `out`.
int runChild(const char* self, const char* mode, const std::string& out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::string program = self;
  std::string arg = mode;
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, &actions, nullptr, argv, environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

double readMs(const std::string& path) {
  std::ifstream in(path);
  double ms = -1;
  in >> ms;
  return ms;
}

void report(const char* what, std::vector<double> ms, double target) {
  if (ms.empty()) {
    std::printf("%s: no runs\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  std::printf("%-28s median %8.2f ms  shortest %8.2f ms  longest %8.2f ms  (%zu runs, target <= %.0f ms: %s)\n",
              what, median, ms.front(), ms.back(), ms.size(), target, median <= target ? "met" : "MISSED");
}

// A child: installs on the main thread and prints the milliseconds it took.
int child(const std::string& mode) {
  pf::RunLoop::markMainThread();
  zod::CrashReporter& reporter = zod::CrashReporter::sharedInstance();
  reporter.enableLog(false);
  const auto start = std::chrono::steady_clock::now();
  const bool installed = reporter.installWithAppId(std::string(kAppId));
  const auto end = std::chrono::steady_clock::now();
  if (!installed) return 3;
  if (mode == "crash") reporter.testSignalError();
  std::printf("%.3f\n", std::chrono::duration<double, std::milli>(end - start).count());
  std::fflush(stdout);
  // Nothing waits for the reporter's background work: the process ends here.
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::string(argv[1]) == "measure" || std::string(argv[1]) == "crash")) return child(argv[1]);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  ::setenv("BRENOXA_RESOURCES", BRENOXA_RESOURCES_DIR, 1);
  const std::string closed = "http://127.0.0.1:9/zod/sync";
  for (const char* key : {zod::ZodLocalStrategy::kSyncUrlSetting, zod::ZodLocalStrategy::kSyncHttpUrlSetting}) {
    ::setenv(pf::Settings::environmentName(key).c_str(), closed.c_str(), 1);
  }
  const char* self = "/proc/self/exe";
  std::string selfPath = std::filesystem::read_symlink(self).string();

  std::vector<double> empty;
  std::vector<double> withRaw;
  for (int i = 0; i < runs; ++i) {
    for (const bool raw : {false, true}) {
      const std::string home = bench::makeTemporaryHome();
      if (home.empty()) return 1;
      const std::string out = home + "/out.txt";
      if (raw) {
        const int status = runChild(selfPath.c_str(), "crash", out);
        if (!WIFSIGNALED(status)) std::fprintf(stderr, "the crashing run did not crash (status %d)\n", status);
      }
      if (runChild(selfPath.c_str(), "measure", out) == 0) (raw ? withRaw : empty).push_back(readMs(out));
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    }
  }
  report("install, nothing stored", empty, 20);
  report("install, one raw crash file", withRaw, 100);
  return 0;
}
