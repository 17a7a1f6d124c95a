// The brenoxa program's command line and environment as a user meets them:
// its help, a wrong option named, the app server's address given with or
// without the app's path, and the guard of a driven run, which counts only
// the time the app ran, however a stop lands.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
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

// A driver script's timed waits for a screen that never comes, one after
// another, until the test lets it end (by the file "paused.js" beside it,
// written while the app is stopped). Each wait is under way before its line
// "wait N BEGAN" is printed (BEGAN: its Date.now() before the wait), so that
// a stop which finds the line finds the wait begun; its line "waited N MS"
// tells how long it took on the wall clock. Whatever the test's lateness in
// seeing a line, it stops the app in the first wait that it is in time for.
std::string timedWaits(int seconds) {
  return "for (let n = 1; ; ++n) {\n"
         "  const began = Date.now();\n"
         "  const waited = waitForScreen('NoSuchScreen', " +
         std::to_string(seconds) +
         ").catch(() => {});\n"
         "  print('wait ' + n + ' ' + began);\n"
         "  await waited;\n"
         "  print('waited ' + n + ' ' + (Date.now() - began));\n"
         "  try { load('paused.js'); break; } catch (e) {}\n"
         "}\n"
         "print('done');\n";
}

// The waits of timedWaits as the output tells them, by number: when each
// began, and how long each that has ended took (wall-clock milliseconds).
struct Waits {
  std::map<int, long long> began, took;
};

Waits waitsIn(const std::string& output) {
  Waits waits;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string word;
    int n = 0;
    long long value = 0;
    if (!(words >> word >> n >> value)) continue;
    if (word == "wait") waits.began[n] = value;
    if (word == "waited") waits.took[n] = value;
  }
  return waits;
}

// A pause made: the wait it was made in, and the wall-clock milliseconds
// from which no thread of the app ran to those up to which none did.
struct Pause {
  int wait;
  long long stopped, continued;
};

// Stops the app inside the newest of the script's waits with at least
// `marginMs` of that wait's own `waitSeconds` left: its time so far is taken
// as the wall clock's less the pauses already made in it, the most that a
// wait which leaves the pauses out can have counted. A stop that
// finds the newest wait ended, or too far on (the test was late to see it),
// is undone at once and the next wait is taken. `beforeStop` runs just
// before each stop, `sent` once its signal is sent (stopApp). Answers the
// wait and the moment of the stop, the app left stopped; nothing when it
// ended or `deadline` passed first.
std::optional<std::pair<int, long long>> stopInAWait(int pid, const std::string& output, int waitSeconds,
                                                     long long marginMs, const std::vector<Pause>& made,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     const std::function<void()>& beforeStop = {},
                                                     const std::function<void()>& sent = {}) {
  // Of the newest wait under way at `now`: its number, when it has time
  // enough left.
  auto inTime = [&](const Waits& waits, long long now) -> std::optional<int> {
    if (waits.began.empty()) return std::nullopt;
    const auto [n, began] = *waits.began.rbegin();
    long long ran = now - began;
    for (const Pause& p : made) {
      if (p.wait == n) ran -= p.continued - p.stopped;
    }
    if (waits.took.count(n) || waitSeconds * 1000LL - ran < marginMs) return std::nullopt;
    return n;
  };
  int late = 0;  // the waits up to this one are past
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<int> next = inTime(waitsIn(pf::testing::readFile(output)), wallMilliseconds());
    if (!next || *next <= late) {
      siginfo_t info{};
      if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (beforeStop) beforeStop();
    const std::optional<long long> at =
        stopApp(pid, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count(), sent);
    if (!at) return std::nullopt;
    // What the stopped app has printed is all it did before the stop.
    const Waits waits = waitsIn(pf::testing::readFile(output));
    if (const std::optional<int> n = inTime(waits, *at); n && *n > late) return std::make_pair(*n, *at);
    continueApp(pid);
    if (!waits.began.empty()) late = std::max(late, waits.began.rbegin()->first);
  }
  return std::nullopt;
}

// What a case's checks print about its waits and pauses.
std::string told(const std::vector<Pause>& made) {
  std::string text = "pauses (wait, stopped, continued):";
  for (const Pause& p : made) {
    text += " (" + std::to_string(p.wait) + ", " + std::to_string(p.stopped) + ", " + std::to_string(p.continued) + ")";
  }
  return text + "\n";
}

// Ctrl-Z and fg around a driven run, the pause longer than its guard
// (--timeout): neither the guard nor the script's wait counts the time the
// app was stopped, and the run goes on to its end. The pause is made inside
// a wait with at least half of it left, as both sides' clocks show: counted,
// it would end that wait as soon as the app is continued, and the guard
// with it (the pause alone is longer); not counted, the wait runs its time
// on, so that it lasts its own time and the pause's in all. (Up to three
// waits fit in the guard, for a test late to see the first ones.)
TEST(CommandLineTest, NeitherTheGuardNorAWaitCountsTheTimeTheAppWasStopped) {
  pf::testing::TempDir dir;
  const std::string script = dir.file("waits.js");
  constexpr int kWaitSeconds = 10;
  constexpr double kGuardSeconds = 40;
  constexpr auto kPause = std::chrono::seconds(45);
  std::ofstream(script) << timedWaits(kWaitSeconds);
  std::vector<Pause> made;
  bool whole = false;
  auto pauses = [&](int pid, const std::string& output, double leftSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                  std::chrono::duration<double>(leftSeconds) - kPause);
    const auto stop = stopInAWait(pid, output, kWaitSeconds, kWaitSeconds * 1000 / 2, made, deadline);
    if (!stop) return false;
    std::this_thread::sleep_for(kPause);
    whole = appStopped(pid);
    pf::testing::writeFile(dir.file("paused.js"), "");
    made.push_back({stop->first, stop->second, continueApp(pid)});
    return true;
  };
  RoadRun run = runRoad({.road = "", .script = script, .appGuardSeconds = kGuardSeconds, .pauseAfter = "wait ",
                         .pauses = pauses});
  ASSERT_TRUE(run.started) << run.err;
  ASSERT_TRUE(run.paused) << told(made) << run.report();
  EXPECT_TRUE(whole) << "another process continued the app during the pause\n" << told(made) << run.report();
  EXPECT_EQ(run.status, 0) << told(made) << run.report();
  EXPECT_NE(run.out.find("done"), std::string::npos) << run.report();
  EXPECT_EQ(run.err.find("did not finish within"), std::string::npos) << told(made) << run.report();
  const Pause& pause = made.front();
  EXPECT_GT(pause.continued - pause.stopped, kGuardSeconds * 1000) << told(made);
  // The wait's own time and the pause, but for a little of the watcher's
  // lateness in marking the app as running.
  const Waits waits = waitsIn(run.out);
  ASSERT_TRUE(waits.took.count(pause.wait)) << told(made) << run.report();
  EXPECT_GE(waits.took.at(pause.wait), kWaitSeconds * 1000 + (pause.continued - pause.stopped) - 1000)
      << told(made) << run.report();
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
// wait: for each stop its thread is given the lowest priority on one
// processor, which a thread of the test keeps busy, and the app is stopped
// once that thread waits for the processor (the thread is given back its
// own priority once the stop is sent). Each pause is still counted, in full:
// a script's wait that held pauses of 2 s runs its 15 s of the app's time on
// after them. The pauses are made inside the script's waits with at least
// 3 s of one left, as both sides' clocks show (the next wait, when the test
// was late for one). The watcher is the one thread that takes SIGCONT:
// every other holds it.
TEST(CommandLineTest, APauseCountsWhereverItLandsInTheWatcher) {
  pf::testing::TempDir dir;
  const std::string script = dir.file("waits.js");
  constexpr int kWaitSeconds = 15;
  std::ofstream(script) << timedWaits(kWaitSeconds);
  constexpr int kPauses = 5;
  constexpr auto kPause = std::chrono::seconds(2);
  std::vector<Pause> made;
  bool whole = true;
  std::string problem, takers;
  auto pauses = [&](int pid, const std::string& output, double leftSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                  std::chrono::duration<double>(leftSeconds) - kPause);
    // (The watcher names its thread once that has started to run, which a
    // loaded machine may leave for a while after the script's first line.)
    std::string watcher;
    while (watcher.empty() && std::chrono::steady_clock::now() < deadline) {
      takers.clear();
      for (const auto& [tid, name] : threadsOf(pid)) {
        if (name == "stopped-time") {
          watcher = tid;
        } else if (holds(pid, tid, SIGCONT) == false) {
          takers += " " + name;
        }
      }
      if (watcher.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    if (::sched_setaffinity(std::stoi(watcher), sizeof one, &one) != 0) {
      problem = "the watcher's processor could not be set";
      return false;
    }
    std::atomic<bool> busy{false}, done{false};
    std::thread hog([&] {
      ::sched_setaffinity(0, sizeof one, &one);
      while (!done.load()) {
        if (!busy.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    auto priority = [&](int policy) {
      sched_param none{};
      if (::sched_setscheduler(std::stoi(watcher), policy, &none) != 0) problem = "the watcher's priority could not be set";
    };
    // Waiting for the processor, not in its wait ('R': runnable).
    auto starve = [&] {
      priority(SCHED_IDLE);
      busy = true;
      while (threadState(pid, watcher) != 'R' && std::chrono::steady_clock::now() < deadline) {
      }
    };
    auto release = [&] {
      busy = false;
      priority(SCHED_OTHER);
    };
    while (static_cast<int>(made.size()) < kPauses && problem.empty()) {
      const auto stop = stopInAWait(pid, output, kWaitSeconds, 3'000, made, deadline, starve, release);
      if (!stop) break;
      std::this_thread::sleep_for(kPause);
      whole = whole && appStopped(pid);
      if (static_cast<int>(made.size()) + 1 == kPauses) pf::testing::writeFile(dir.file("paused.js"), "");
      made.push_back({stop->first, stop->second, continueApp(pid)});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    release();
    done = true;
    hog.join();
    return static_cast<int>(made.size()) == kPauses && problem.empty();
  };
  RoadRun run = runRoad({.road = "", .script = script, .appGuardSeconds = 60, .pauseAfter = "wait ",
                         .pauses = pauses});
  ASSERT_TRUE(run.started) << run.err;
  EXPECT_TRUE(run.paused) << made.size() << " pauses made; " << problem << "\n" << told(made) << run.report();
  EXPECT_TRUE(whole) << "another process continued the app during a pause\n" << told(made) << run.report();
  EXPECT_EQ(takers, "") << "threads besides the watcher that take SIGCONT";
  EXPECT_EQ(run.status, 0) << told(made) << run.report();
  // Each wait that held pauses: its own time and theirs, but for a little of
  // the watcher's lateness in marking the app as running.
  std::map<int, long long> paused;
  for (const Pause& p : made) paused[p.wait] += p.continued - p.stopped;
  const Waits waits = waitsIn(run.out);
  for (const auto& [n, length] : paused) {
    ASSERT_TRUE(waits.took.count(n)) << told(made) << run.report();
    EXPECT_GE(waits.took.at(n), kWaitSeconds * 1000 + length - 1000) << "wait " << n << "\n" << told(made) << run.report();
  }
}

}  // namespace
}  // namespace e2e
