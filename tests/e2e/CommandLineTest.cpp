// The brenoxa program's command line and environment as a user meets them:
// its help, a wrong option named, the app server's address given with or
// without the app's path, and the guard of a driven run, which counts only
// the time the app ran, however a stop lands.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/RoadRun.h"
#include "tests/support/TestSupport.h"

namespace e2e {
namespace {

struct Ran {
  int status = -1;
  std::string out, err;
};

// brenoxa with `arguments` (shell words) and `environment` ("NAME=value ..."),
// its output in files of `dir`.
Ran brenoxa(const pf::testing::TempDir& dir, const std::string& environment, const std::string& arguments) {
  const std::string out = dir.file("out"), err = dir.file("err");
  const std::string command = "env " + environment + " BRENOXA_HOME=" + dir.file("home") + " " + BRENOXA_PROGRAM +
                              " " + arguments + " >" + out + " 2>" + err + " </dev/null";
  const int raw = std::system(command.c_str());
  Ran ran;
  ran.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  ran.out = pf::testing::readFile(out);
  ran.err = pf::testing::readFile(err);
  return ran;
}

TEST(CommandLineTest, HelpAndMistakesAreSaidBeforeTheAppStarts) {
  pf::testing::TempDir dir;
  const Ran help = brenoxa(dir, "", "--help");
  EXPECT_EQ(help.status, 0) << help.err;
  for (const char* part : {"headless", "--drive FILE.js", "--timeout SECONDS", "--snapshots FOLDER",
                           "--snapshot-prefix TEXT", "BRENOXA_SERVER", "breno-mobile/", "BRENOXA_SETTING_<KEY>",
                           "BRENOXA_HOME", "BRENOXA_DEVICE_DIR", "BRENOXA_STARTUP_TRACE"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part << "\n" << help.out;
  }
  struct Case {
    std::string environment, arguments, said;
  };
  const Case cases[] = {
      {"", "--verbose", "brenoxa: unknown option --verbose\n"},
      {"", "extra", "brenoxa: unexpected argument extra\n"},
      {"", "--drive", "brenoxa: --drive needs a value\n"},
      {"", "--timeout 0", "brenoxa: --timeout needs a number of seconds above 0, not 0\n"},
      {"", "--timeout 5s", "not 5s\n"},
      {"BRENOXA_SERVER=http://127.0.0.1:9/shop/", "--timeout 1",
       "BRENOXA_SERVER=http://127.0.0.1:9/shop/ is not the app server's base URL: it is expected as\n"
       "http(s)://HOST[:PORT]/breno-mobile/"},
      {"BRENOXA_SERVER=127.0.0.1:9", "--timeout 1", "BRENOXA_SERVER=127.0.0.1:9 is not"},
  };
  for (const Case& c : cases) {
    const Ran ran = brenoxa(dir, c.environment, c.arguments);
    EXPECT_EQ(ran.status, 2) << c.arguments << "\n" << ran.err;
    EXPECT_NE(ran.err.find(c.said), std::string::npos) << c.arguments << "\n" << ran.err;
    EXPECT_TRUE(ran.out.empty()) << ran.out;
  }
}

// The app server's origin alone: the app adds its path, and the sign-in
// reaches the server.
TEST(CommandLineTest, AServerGivenWithoutThePathIsUsedUnderIt) {
  pf::testing::TempDir dir;
  const std::string script = dir.file("sign-in.js");
  std::ofstream(script) << "await waitForScreen('LoginViewController');\n"
                           "await type('#userName', '88000001');\n"
                           "await type('#passWord', 'dealer-pass');\n"
                           "await tapText('登录');\n"
                           "await waitForScreen('DealerBulletinController');\n";
  RoadRun run = runRoad({.road = "", .script = script, .serverWithoutPath = true});
  ASSERT_TRUE(run.started) << run.err;
  EXPECT_EQ(run.status, 0) << run.report();
  bool versionCheck = false;
  for (const Json& r : run.requests("app-server")) {
    versionCheck |= r.value("path", "").rfind("/breno-mobile/service/appservice/version/lastestVersion", 0) == 0;
  }
  EXPECT_TRUE(versionCheck) << run.report();
}

// Ctrl-Z and fg around a driven run, the pause longer than its guard
// (--timeout): neither the guard nor the script's wait counts the time the
// app was stopped, and the run goes on to its end. (The script still has a
// wait to do once continued: a guard that counted the pause would end the
// run first.)
TEST(CommandLineTest, NeitherTheGuardNorAWaitCountsTheTimeTheAppWasStopped) {
  pf::testing::TempDir dir;
  const std::string script = dir.file("waits.js");
  // The pause falls inside a wait of 15 s: counted, it would end that wait
  // as soon as the app is continued; not counted, the wait runs its 15 s on.
  std::ofstream(script) << "print('driving');\n"
                           "const began = Date.now();\n"
                           "try { await waitForScreen('NoSuchScreen', 15); } catch (e) {}\n"
                           "print('waited ' + (Date.now() - began));\n"
                           "print('done');\n";
  RoadRun run = runRoad({.road = "", .script = script, .appGuardSeconds = 30, .pauseAfter = "driving",
                         .pauseSeconds = 40});
  ASSERT_TRUE(run.started) << run.err;
  EXPECT_TRUE(run.paused) << run.report();
  EXPECT_EQ(run.status, 0) << run.report();
  EXPECT_NE(run.out.find("done"), std::string::npos) << run.report();
  EXPECT_EQ(run.err.find("did not finish within"), std::string::npos) << run.report();
  const std::size_t at = run.out.find("waited ");
  ASSERT_NE(at, std::string::npos) << run.report();
  EXPECT_GE(std::stol(run.out.substr(at + 7)), 47'000) << run.report();
}

// The state letter of thread `tid` of process `pid` ('\0' when gone).
char threadState(int pid, const std::string& tid) {
  const std::string stat = pf::testing::readFile("/proc/" + std::to_string(pid) + "/task/" + tid + "/stat");
  const std::size_t at = stat.rfind(") ");
  return at == std::string::npos || at + 2 >= stat.size() ? '\0' : stat[at + 2];
}

// The threads of process `pid`: id and name.
std::vector<std::pair<std::string, std::string>> threadsOf(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::vector<std::pair<std::string, std::string>> found;
  if (DIR* d = ::opendir(tasks.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string name = pf::testing::readFile(tasks + "/" + e->d_name + "/comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      found.emplace_back(e->d_name, name);
    }
    ::closedir(d);
  }
  return found;
}

// Whether thread `tid` of process `pid` holds (blocks) `signal`; none when
// the thread has ended since it was listed (a worker that was let go).
std::optional<bool> holds(int pid, const std::string& tid, int signal) {
  std::istringstream status(pf::testing::readFile("/proc/" + std::to_string(pid) + "/task/" + tid + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return std::nullopt;
}

// Stops that land while the app's watcher of stopped time is not in its
// wait: its thread is given the lowest priority on one processor, which a
// thread of the test keeps busy, and the app is stopped each time that
// thread waits for the processor. Each pause is still counted, in full: the
// script's wait runs its 15 s of the app's time on after five pauses of 2 s.
// The watcher is the one thread that takes SIGCONT: every other holds it.
TEST(CommandLineTest, APauseCountsWhereverItLandsInTheWatcher) {
  pf::testing::TempDir dir;
  const std::string script = dir.file("waits.js");
  // (The wait starts before the line that the pauses wait for.)
  std::ofstream(script) << "const began = Date.now();\n"
                           "const waited = waitForScreen('NoSuchScreen', 15).catch(() => {});\n"
                           "print('driving');\n"
                           "await waited;\n"
                           "print('waited ' + (Date.now() - began));\n";
  constexpr int kPauses = 5;
  constexpr auto kPause = std::chrono::seconds(2);
  int made = 0;
  std::string problem, takers;
  auto pauses = [&](int pid, double leftSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(leftSeconds);
    std::string watcher;
    for (const auto& [tid, name] : threadsOf(pid)) {
      if (name == "stopped-time") {
        watcher = tid;
      } else if (holds(pid, tid, SIGCONT) == false) {
        takers += " " + name;
      }
    }
    cpu_set_t own;
    if (watcher.empty() || ::sched_getaffinity(0, sizeof own, &own) != 0) {
      problem = "no watcher thread, or no processor to put it on";
      return false;
    }
    int cpu = 0;
    while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &own)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_param lowest{};
    if (::sched_setaffinity(std::stoi(watcher), sizeof one, &one) != 0 ||
        ::sched_setscheduler(std::stoi(watcher), SCHED_IDLE, &lowest) != 0) {
      problem = "the watcher's processor or priority could not be set";
      return false;
    }
    std::atomic<bool> busy{false}, done{false};
    std::thread hog([&] {
      ::sched_setaffinity(0, sizeof one, &one);
      while (!done.load()) {
        if (!busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    for (; made < kPauses && std::chrono::steady_clock::now() + kPause < deadline; ++made) {
      busy = true;
      // Waiting for the processor, not in its wait ('R': runnable).
      while (threadState(pid, watcher) != 'R' && std::chrono::steady_clock::now() + kPause < deadline) {
      }
      ::kill(pid, SIGSTOP);
      busy = false;
      std::this_thread::sleep_for(kPause);
      ::kill(pid, SIGCONT);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    done = true;
    hog.join();
    return made == kPauses;
  };
  RoadRun run = runRoad({.road = "", .script = script, .appGuardSeconds = 60, .pauseAfter = "driving",
                         .pauses = pauses});
  ASSERT_TRUE(run.started) << run.err;
  EXPECT_TRUE(run.paused) << made << " pauses made; " << problem << "\n" << run.report();
  EXPECT_EQ(takers, "") << "threads besides the watcher that take SIGCONT";
  EXPECT_EQ(run.status, 0) << run.report();
  const std::size_t at = run.out.find("waited ");
  ASSERT_NE(at, std::string::npos) << run.report();
  EXPECT_GE(std::stol(run.out.substr(at + 7)), 15'000 + kPauses * 2'000) << run.report();
}

}  // namespace
}  // namespace e2e
