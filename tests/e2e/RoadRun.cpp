#include "tests/e2e/RoadRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/TestSupport.h"

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// Guards on real time. Together they stay under ctest's time-out for one road
// test (BRENOXA_E2E_TEST_TIMEOUT, set with the tests in CMakeLists.txt), so
// that a stuck road is cut off here and its output reported, not killed by
// ctest with nothing said: each stand-in's start, the driver's own time-out
// (it then says what it was waiting for), the road a little past that, and
// each stand-in's stop, every one followed by a kill when it runs out.
// A road is CPU work (pages laid out and painted, pictures encoded, the
// sanitizers' checks, the leak check at the app's exit): an order road needs
// about 20 CPU-seconds of the app alone under the sanitizers, 17 s of wall
// time on an idle machine, 80 s at a load of 38 on 8 cores and 165 s (the
// station's road, whose forms are longer) at a load of 55. The driver's
// guard is set for a load of twice that.
constexpr auto kStartGuard = std::chrono::seconds(30);
constexpr int kDriverTimeoutSeconds = 360;
constexpr auto kRoadGuard = std::chrono::seconds(kDriverTimeoutSeconds + 10);
constexpr auto kStopGuard = std::chrono::seconds(10);
constexpr auto kKillGuard = std::chrono::seconds(5);
// Room for the test's own work: the checks, reading the journal and trace.
constexpr auto kTestMargin = std::chrono::seconds(20);
// A road of two runs (it restarts, or has a next script) runs the app twice
// within kRoadGuard, each run with its own kill guard.
static_assert(2 * kStartGuard + kRoadGuard + 2 * kKillGuard + 2 * (kStopGuard + kKillGuard) + kTestMargin <=
                  std::chrono::seconds(BRENOXA_E2E_TEST_TIMEOUT),
              "the harness's guards must end a stuck road before ctest does");

// The environment of this process with `overrides` in place.
std::vector<std::string> environment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string item = *e;
    if (!overrides.count(item.substr(0, item.find('=')))) out.push_back(item);
  }
  for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
  return out;
}

class Child {
 public:
  // Runs `argv` with stdout and stderr into files; with `keepStdin` its
  // standard input is a pipe held here (closing it asks the child to end).
  // The child is sent SIGTERM when this process ends, so a test killed by
  // its time-out leaves no stand-in running.
  bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::string& outPath, const std::string& errPath, bool keepStdin) {
    int in[2] = {-1, -1};
    if (keepStdin && ::pipe2(in, O_CLOEXEC) != 0) return false;
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls.
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
      const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      const int input = keepStdin ? in[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (out < 0 || err < 0 || input < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0 ||
          ::dup2(input, STDIN_FILENO) < 0) {
        ::_exit(127);
      }
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    if (keepStdin) {
      ::close(in[0]);
      stdin_ = in[1];
    }
    if (pid_ < 0) pid_ = -1;
    return pid_ > 0;
  }
  ~Child() { stop(SIGKILL, kKillGuard); }

  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = status;
      pid_ = -1;
      return false;
    }
    return true;
  }
  // Waits for the end; kills the child past `guard`. The exit status, or -1.
  int wait(Clock::duration guard) {
    const auto deadline = Clock::now() + guard;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) stop(SIGKILL, kKillGuard);
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  // The signal that ended it after wait() (0: it exited, or was killed here).
  int signal() const { return killedHere_ || !WIFSIGNALED(status_) ? 0 : WTERMSIG(status_); }
  // Closes its standard input, signals it, and waits (then kills).
  void stop(int signal, Clock::duration guard) {
    if (stdin_ >= 0) {
      ::close(stdin_);
      stdin_ = -1;
    }
    if (!running()) return;
    ::kill(pid_, signal);
    const auto deadline = Clock::now() + guard;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running()) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    killedHere_ = true;
  }
  // Its id while it has not been reaped (running() reaps it once ended).
  pid_t pid() const { return pid_; }
  void closeInput() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = -1;
  bool killedHere_ = false;
};

// Waits until `path` holds a line starting with `prefix` (nothing when the
// child ended or the guard passed first); answers the rest of that line.
std::optional<std::string> waitForLine(Child& child, const std::string& path, const std::string& prefix,
                                       Clock::duration guard = kStartGuard) {
  const auto deadline = Clock::now() + guard;
  while (Clock::now() < deadline) {
    std::istringstream lines(pf::testing::readFile(path));
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    if (!child.running()) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

// The value of the road file's header line "// <key>: value" ("" none).
std::string header(const std::string& file, const std::string& key) {
  std::istringstream lines(pf::testing::readFile(file));
  int n = 0;
  for (std::string line; std::getline(lines, line) && n < 40; ++n) {
    const std::string prefix = "// " + key + ":";
    if (line.rfind(prefix, 0) != 0) continue;
    std::string value = line.substr(prefix.size());
    value.erase(0, value.find_first_not_of(' '));
    return value;
  }
  return {};
}

std::vector<Json> jsonLines(const std::string& path) {
  std::vector<Json> out;
  std::istringstream lines(pf::testing::readFile(path));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    Json j = Json::parse(line, nullptr, false);
    out.push_back(j.is_discarded() ? Json{{"unparsed", line}} : j);
  }
  return out;
}

}  // namespace

std::vector<Json> RoadRun::requests(const std::string& peer, const std::string& method) const {
  std::vector<Json> out;
  for (const Json& j : journal) {
    if (j.value("peer", "") == peer && (method.empty() || j.value("method", "") == method)) out.push_back(j);
  }
  return out;
}

std::vector<Json> RoadRun::zodRequests(int cmd) const {
  std::vector<Json> out;
  for (const Json& entry : requests("zod-collector", "POST")) {
    Json decoded = Json::parse(entry.value("body", ""), nullptr, false);
    if (!decoded.is_discarded() && decoded.value("accepted", false) && decoded.value("cmd", 0) == cmd) {
      out.push_back(decoded);
    }
  }
  return out;
}

std::vector<Json> RoadRun::traced(const std::string& kind) const {
  std::vector<Json> out;
  for (const Json& j : trace) {
    if (j.value("kind", "") == kind) out.push_back(j);
  }
  return out;
}

Json RoadRun::end() const {
  auto ends = traced("end");
  return ends.empty() ? Json() : ends.back();
}

std::string RoadRun::report() const {
  auto tail = [](const std::string& text) { return text.size() > 4000 ? text.substr(text.size() - 4000) : text; };
  std::string first;
  if (!firstOut.empty() || !firstErr.empty()) {
    first = "--- first run: exit " + std::to_string(firstStatus) + ", signal " + std::to_string(firstSignal) +
            "; output\n" + firstOut + "--- first run: errors (tail)\n" + tail(firstErr);
  }
  return first + "exit " + std::to_string(status) + " after " + std::to_string(seconds) + " s\n--- output\n" + out +
         "--- errors (tail)\n" + tail(err);
}

long long wallMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::optional<long long> stopApp(int pid, double guardSeconds, const std::function<void()>& sent) {
  ::kill(pid, SIGSTOP);
  if (sent) sent();
  // The stop is whole once every thread has taken it, as waitid tells a
  // parent; WNOWAIT leaves the report (and an end) for Child to reap.
  const auto deadline = Clock::now() + std::chrono::duration<double>(guardSeconds);
  while (Clock::now() < deadline) {
    siginfo_t info{};
    if (::waitid(P_PID, pid, &info, WSTOPPED | WEXITED | WNOHANG | WNOWAIT) != 0) break;
    if (info.si_pid == pid) {
      if (info.si_code != CLD_STOPPED) return std::nullopt;
      return wallMilliseconds();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::kill(pid, SIGCONT);
  return std::nullopt;
}

bool appStopped(int pid) {
  siginfo_t info{};
  return ::waitid(P_PID, pid, &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid &&
         info.si_code == CLD_STOPPED;
}

long long continueApp(int pid) {
  const long long at = wallMilliseconds();
  ::kill(pid, SIGCONT);
  return at;
}

static std::string guardText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

RoadRun runRoad(const RoadOptions& options) {
  RoadRun run;
  pf::testing::TempDir dir;
  const std::string home = options.home.empty() ? dir.file("home") : options.home;
  const std::string device = options.device.empty() ? dir.file("device") : options.device;
  const std::string journal = dir.file("journal.jsonl"),
                    trace = dir.file("trace.jsonl"), snapshots = dir.file("snapshots"),
                    securityCA = dir.file("security-ca.pem");
  for (const auto& d : {home, device, snapshots}) ::mkdir(d.c_str(), 0700);
  const std::string road =
      options.script.empty() ? std::string(BRENOXA_SOURCE_DIR) + "/scripts/demo/roads/" + options.road : options.script;
  const std::string yoowaOutcome = header(road, "yoowa");
  const bool restarts = header(road, "restart") == "crash";
  std::vector<std::string> simOptions;
  std::istringstream words(header(road, "sim"));
  for (std::string w; words >> w;) simOptions.push_back(w);

  std::vector<std::string> simArgs = {BRENOXA_SIM_PROGRAM, "--app-port", "0", "--sntp", "0",
                                      "--device-keys", home, "--journal", journal,
                                      "--security-key", std::string(kHueAppId) + ":" + kHueAppKey,
                                      "--security-ca", securityCA};
  simArgs.insert(simArgs.end(), simOptions.begin(), simOptions.end());
  simArgs.insert(simArgs.end(), options.simOptions.begin(), options.simOptions.end());
  Child sim;
  if (!sim.spawn(simArgs,
                 environment({{"BRENOXA_YOOWA_APP_ID", kYoowaAppId},
                              {"BRENOXA_YOOWA_MCH_ID", kMerchantId},
                              {"BRENOXA_YOOWA_MERCHANT_KEY", kMerchantKey},
                              {"BRENOXA_HUE_APP_ID", kHueAppId},
                              {"BRENOXA_HUE_APP_KEY", kHueAppKey}}),
                 dir.file("sim.out"), dir.file("sim.err"), false)) {
    run.err = "brenoxa-sim did not start";
    return run;
  }
  // Its last line comes once every stand-in serves.
  const bool simUp = waitForLine(sim, dir.file("sim.out"), "security-service ").has_value();
  const std::string simOut = pf::testing::readFile(dir.file("sim.out"));
  auto field = [&simOut](const std::string& prefix) {
    std::istringstream lines(simOut);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    }
    return std::string();
  };
  run.appServer = field("app-server ");
  const std::string payURL = field("yoowa-pay ");
  const std::string authURL = field("auth-service ");
  const std::string collectorURL = field("analytics-collector ");
  const std::string zodURL = field("zod-collector ");
  if (!simUp || run.appServer.empty() || payURL.empty() || authURL.empty() || collectorURL.empty() ||
      zodURL.empty()) {
    run.err = "brenoxa-sim did not report its stand-ins:\n" + simOut + pf::testing::readFile(dir.file("sim.err"));
    return run;
  }

  Child yoowa;
  if (!yoowaOutcome.empty()) {
    // The merchant key in the environment, as run-demo gives it.
    std::map<std::string, std::string> yoowaEnvironment = options.environment;
    yoowaEnvironment["BRENOXA_DEVICE_DIR"] = device;
    yoowaEnvironment["BRENOXA_YOOWA_MERCHANT_KEY"] = kMerchantKey;
    const bool up = yoowa.spawn({BRENOXA_YOOWA_PROGRAM, "--outcome", yoowaOutcome, "--journal", journal,
                                 "--timeout", "300"},
                                environment(yoowaEnvironment), dir.file("yoowa.out"), dir.file("yoowa.err"), true);
    if (!up || !waitForLine(yoowa, dir.file("yoowa.out"), "ready")) {
      run.err = "the Yoowa app stand-in did not start:\n" + pf::testing::readFile(dir.file("yoowa.err"));
      return run;
    }
  }
  run.started = true;

  const std::map<std::string, std::string> appEnvironment = {
      {"BRENOXA_HOME", home},
      {"BRENOXA_DEVICE_DIR", device},
      {"BRENOXA_SERVER", options.serverWithoutPath ? run.appServer.substr(0, run.appServer.find('/', run.appServer.find("://") + 3))
                                                   : run.appServer},
      {"BRENOXA_DRIVE_TRACE", trace},
      {"BRENOXA_SETTING_YoowaAppId", kYoowaAppId},
      {"BRENOXA_SETTING_YoowaMerchantId", kMerchantId},
      {"BRENOXA_SETTING_YoowaMerchantKey", kMerchantKey},
      {"BRENOXA_SETTING_YoowaPayURL", payURL},
      // The authorisation SDK starts against its stand-ins, which
      // name the security service; the app trusts that one's CA.
      {"BRENOXA_SETTING_HUEAppId", kHueAppId},
      {"BRENOXA_SETTING_HUEAppKey", kHueAppKey},
      {"BRENOXA_SETTING_HUEAppURL", authURL},
      // The app's statistics go to the collection stand-in.
      {"BRENOXA_SETTING_YWStatReportURL", collectorURL},
      {"BRENOXA_SETTING_YWStatReachabilityFlags", kAnalyticsCellularFlags},
      // So do its crash and launch records, over plain HTTP whichever of
      // the two built-in addresses the reporter picks.
      {"BRENOXA_SETTING_ZodSyncURL", zodURL},
      {"BRENOXA_SETTING_ZodSyncHTTPURL", zodURL},
      {"SSL_CERT_FILE", securityCA}};
  // One run of the app; false when it could not start.
  auto runApp = [&](Child& app, const std::string& script, double guardSeconds,
                    std::map<std::string, std::string> extra, const std::string& name) {
    std::map<std::string, std::string> env = appEnvironment;
    for (const auto& [k, v] : options.environment) env[k] = v;
    for (auto& [k, v] : extra) env[k] = v;
    return app.spawn({BRENOXA_PROGRAM, "--drive", script, "--timeout", guardText(guardSeconds), "--snapshots", snapshots},
                     environment(env), dir.file(name + ".out"), dir.file(name + ".err"), false);
  };
  const auto start = Clock::now();
  bool spawned = false;
  if (restarts || !options.thenScript.empty()) {
    // Two runs on one home, each with half of the road's time.
    const double half = options.appGuardSeconds / 2 - 5;
    const auto halfGuard = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(half + 5));
    std::map<std::string, std::string> firstEnv;
    if (restarts) {
      // The first run is to die of a signal. Under AddressSanitizer its own
      // report of the fatal signal would end the process first (an exit,
      // not the signal): the crash reporter's handler and then the signal's
      // default action are what is to run.
      const char* asan = std::getenv("ASAN_OPTIONS");
      firstEnv["ASAN_OPTIONS"] = std::string(asan && *asan ? std::string(asan) + ":" : "") +
                                 "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0";
    }
    Child first;
    if (runApp(first, road, half, firstEnv, "first")) {
      run.firstStatus = first.wait(halfGuard);
      run.firstSignal = first.signal();
    }
    run.firstOut = pf::testing::readFile(dir.file("first.out"));
    run.firstErr = pf::testing::readFile(dir.file("first.err"));
    run.firstJournalLines = jsonLines(journal).size();
    if (restarts ? run.firstSignal != 0 : run.firstStatus == 0) {
      Child app;
      spawned = restarts ? runApp(app, road, half, {{"BRENOXA_ROAD_RESTART", "1"}}, "app")
                         : runApp(app, options.thenScript, half, {}, "app");
      if (spawned) run.status = app.wait(halfGuard);
    }
  } else {
    Child app;
    spawned = runApp(app, road, options.appGuardSeconds, {}, "app");
    const auto deadline = Clock::now() + kRoadGuard;
    if (spawned && options.pauses && !options.pauseAfter.empty() &&
        waitForLine(app, dir.file("app.out"), options.pauseAfter, kRoadGuard) && app.running()) {
      // Within what is left of the road's guard: a late line must not carry
      // the case past the time its checks were given. (The app is not
      // reaped meanwhile: the id stays its own.)
      const std::chrono::duration<double> left = std::max(deadline - Clock::now(), Clock::duration::zero());
      run.paused = options.pauses(app.pid(), dir.file("app.out"), left.count());
    }
    if (spawned) run.status = app.wait(std::max(deadline - Clock::now(), Clock::duration::zero()));
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.out = pf::testing::readFile(dir.file("app.out"));
  run.err = spawned                               ? pf::testing::readFile(dir.file("app.err"))
            : restarts && run.firstSignal == 0   ? "the first run did not die of a signal"
            : !options.thenScript.empty()        ? "the first run failed"
                                                 : "brenoxa did not start";

  // The Yoowa app ends when its input closes.
  yoowa.closeInput();
  yoowa.wait(kStopGuard);
  sim.stop(SIGTERM, kStopGuard);
  if (DIR* d = ::opendir(snapshots.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::string(e->d_name).find(".png") == std::string::npos) continue;
      run.snapshots.push_back(e->d_name);
      run.pictures[e->d_name] = pf::testing::readFile(snapshots + "/" + e->d_name);
    }
    ::closedir(d);
  }
  run.journal = jsonLines(journal);
  run.trace = jsonLines(trace);
  return run;
}

}  // namespace e2e
