// Kill detection across runs: children that install the reporter for real on
// one home directory. A run killed with SIGKILL in the foreground is reported
// by the next start as one "SIGKILL" record at the collection-server stand-in;
// a run that crashed, or was killed in the background, is not.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/UserDefaults.h"
#include "sim/zodcollect/ZodCollector.h"
#include "tests/Zod/ZodTestHome.h"
#include "tests/support/TestSupport.h"

// POSIX leaves this declaration to the program. ChildRun copies the list at each spawn, so the
// collector addresses the fixture sets with setenv() reach the children started after it.
extern char** environ;

namespace zod::testing {
namespace {

// Compared for equality with a record's causedBy, so it has to match the reporter's text letter
// for letter, spelling included.
constexpr const char* kUncleanEndReason = "The application did not terminate cleanly but no crash occured.";
// Searched for in the stderr of the run after the kill. Two tests assert its absence, and these
// would pass without testing anything if the reporter's wording changed and this did not.
constexpr const char* kDetected = "<INFO> Ruzar: SIGKILL detected for last session";
constexpr auto kChildGuard = std::chrono::seconds(60);

// One run of the reporter child, its output in files under the home.
class ChildRun {
 public:
  // Starts the child at once; the caller then waits with ready(). Output goes to files rather than
  // pipes, so it can be read again and again while the child runs and after it has ended, and a
  // full pipe cannot block the child.
  ChildRun(const std::string& home, const std::string& mode, bool crashes = false) : home_(home) {
    // Shared by the runs of this test process, so two runs on one home get different files, e.g.
    // run1-memory.out, then run2-foreground.out.
    static int count = 0;
    const std::string stem = home + "/run" + std::to_string(++count) + "-" + mode;
    out_ = stem + ".out";
    err_ = stem + ".err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A run that crashes itself: the sanitizer leaves the fatal signal to
    // the reporter's handler. The options the suite runs with stay (those
    // given later win), e.g. a library preloaded before the sanitizer's.
    std::vector<std::string> env;
    std::string asan;
    // ASAN_OPTIONS is left out of the copy and rebuilt below, so the child sees one entry for it.
    // 13 is the length of "ASAN_OPTIONS=".
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) {
        env.emplace_back(*e);
      } else if ((*e)[13] != '\0') {
        // The colon joins the inherited options to those added below: "a=1" becomes
        // "a=1:detect_leaks=0". An empty inherited value is skipped, which avoids a leading colon.
        asan = std::string(*e + 13) + ":";
      }
    }
    env.emplace_back("ASAN_OPTIONS=" + asan +
                     (crashes ? "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_abort=0" : "detect_leaks=0"));
    // Holds pointers into the strings of `env`, so `env` must not grow or change between here and
    // the spawn. The list has to end with a null pointer.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = ZOD_REPORTER_CHILD;
    std::string arg = mode;
    char* argv[] = {program.data(), arg.data(), nullptr};
    // posix_spawn() returns its error instead of setting errno. With pid_ at -1, ready() gives
    // false and wait() returns without waiting.
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Ends and reaps a run that a failed ASSERT left behind. After kill() or wait() pid_ is -1 and
  // nothing is done here.
  ~ChildRun() {
    if (pid_ > 0) kill(SIGKILL);
  }

  // Waits for "ready" (false when the run ended or the guard ran out first).
  bool ready() {
    const auto end = std::chrono::steady_clock::now() + kChildGuard;
    while (std::chrono::steady_clock::now() < end) {
      // Looked at before waitpid(), so a child whose "ready" is already in the file counts as
      // ready even if it has crashed since; wait() then still collects its signal.
      if (out().find("ready\n") != std::string::npos) return true;
      int status = 0;
      // WNOHANG gives 0 while the child runs. Once it gives the pid the child is reaped and its
      // number may be reused, so pid_ is cleared and the status kept for a later wait().
      if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = status;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Ends the run with `signal`; returns the signal it died of (0: exited).
  int kill(int signal) {
    // The guard matters: ::kill() with -1 would signal every process this user may signal.
    if (pid_ > 0) ::kill(pid_, signal);
    return wait();
  }
  int wait() {
    if (pid_ > 0) {
      // A signal caught by the test process can interrupt the wait, which is then simply repeated.
      // Otherwise this blocks until the child ends.
      while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  }
  std::string out() const { return pf::testing::readFile(out_); }
  std::string err() const { return pf::testing::readFile(err_); }
  std::string why() const { return "stdout:\n" + out() + "\nstderr:\n" + err(); }

 private:
  std::string home_;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  int status_ = 0;
};

// Gives each test its own home and collector. Children learn the collector's address from the
// environment, and successive runs share what the earlier ones left under the home.
class ZodKillDetectionTest : public ::testing::Test {
 protected:
  ZodKillDetectionTest() {
    pf::testing::writeFile(std::string(std::getenv("BRENOXA_RESOURCES")) + "/Settings.plist",
                           pf::testing::readFile(std::string(BRENOXA_SOURCE_DIR) + "/resources/Settings.plist"));
    sim::ZodCollector::Options options;
    options.requestKey = pf::Settings::string("ZodRequestKey");
    options.responseKey = pf::Settings::string("ZodResponseKey");
    collector_ = sim::ZodCollector::start(options);
    // Both address settings are redirected, so the child's upload reaches the collector whichever
    // of the two it picks.
    for (const char* key : {ZodLocalStrategy::kSyncUrlSetting, ZodLocalStrategy::kSyncHttpUrlSetting}) {
      ::setenv(pf::Settings::environmentName(key).c_str(), collector_->syncURL().c_str(), 1);
    }
  }
  ~ZodKillDetectionTest() override {
    // The environment belongs to the whole process; left in place, these would point later tests
    // at a collector that is gone.
    for (const char* key : {ZodLocalStrategy::kSyncUrlSetting, ZodLocalStrategy::kSyncHttpUrlSetting}) {
      ::unsetenv(pf::Settings::environmentName(key).c_str());
    }
  }

  const std::string& home() const { return home_.home(); }
  // The records of every accepted crash upload so far.
  std::vector<sim::ZodCollector::ExceptionRecord> records() const {
    // Built anew on each call, and an upload may arrive between two calls. Tests therefore take
    // one copy and make their checks on that.
    std::vector<sim::ZodCollector::ExceptionRecord> all;
    for (const auto& r : collector_->accepted(630)) all.insert(all.end(), r.records.begin(), r.records.end());
    return all;
  }
  bool waitForRecords(std::size_t count) const {
    const auto end = std::chrono::steady_clock::now() + kChildGuard;
    while (records().size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Asked once more after the loop, so records that came in during the last sleep still count.
    // More than `count` is also true; exact numbers are for the test to check.
    return records().size() >= count;
  }
  static std::size_t count(const std::vector<sim::ZodCollector::ExceptionRecord>& rs, const std::string& type) {
    std::size_t n = 0;
    for (const auto& r : rs) n += r.exceptionType == type ? 1 : 0;
    return n;
  }
  bool storedFlag(const char* key) const {
    // A new object on the same path reads what a child process wrote, instead of values this
    // process may have loaded earlier.
    pf::UserDefaults fresh(pf::UserDefaults::standard().path());
    return fresh.boolForKey(key);
  }

  ZodTestHome home_;
  std::unique_ptr<sim::ZodCollector> collector_;
};

struct ForegroundKill {
  const char* mode;
  std::string reason;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be shown
// as raw bytes.
void PrintTo(const ForegroundKill& run, std::ostream* os) { *os << run.mode; }

class KilledInTheForeground : public ZodKillDetectionTest, public ::testing::WithParamInterface<ForegroundKill> {};

TEST_P(KilledInTheForeground, TheNextStartUploadsOneSigkillRecord) {
  {
    ChildRun first(home(), GetParam().mode);
    ASSERT_TRUE(first.ready()) << first.why();
    // SIGKILL cannot be caught, so the run gets no chance to note its own end. The next start has
    // to conclude it from what was stored before.
    ASSERT_EQ(SIGKILL, first.kill(SIGKILL));
  }
  ChildRun next(home(), "foreground");
  ASSERT_TRUE(next.ready()) << next.why();
  // Read right after ready(), so the reporter has to log the detection before the child prints
  // "ready".
  EXPECT_NE(std::string::npos, next.err().find(kDetected)) << next.why();
  ASSERT_TRUE(waitForRecords(1)) << next.why();
  const auto rs = records();
  ASSERT_EQ(1u, rs.size());
  EXPECT_EQ("102", rs[0].crashType);
  EXPECT_EQ("SIGKILL", rs[0].exceptionType);
  EXPECT_EQ(GetParam().reason, rs[0].causedBy);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KilledInTheForeground,
    ::testing::Values(ForegroundKill{"foreground", kUncleanEndReason},
                      ForegroundKill{"memory", std::string(kUncleanEndReason) +
                                                   "\nThe application received at least one Low Memory Warning."}),
    [](const ::testing::TestParamInfo<ForegroundKill>& info) { return std::string(info.param.mode); });

TEST_F(ZodKillDetectionTest, ACrashedRunGivesItsRecordAndNoKill) {
  {
    ChildRun first(home(), "crash", true);
    ASSERT_TRUE(first.ready()) << first.why();
    // wait() sends nothing: the child has to die of its own SIGSEGV, which also shows that the
    // signal still ends the process after the reporter's handler ran.
    ASSERT_EQ(SIGSEGV, first.wait()) << first.why();
  }
  ChildRun next(home(), "foreground");
  ASSERT_TRUE(next.ready()) << next.why();
  EXPECT_EQ(std::string::npos, next.err().find(kDetected)) << next.why();
  EXPECT_FALSE(storedFlag("ZodDidCrashLastSession"));
  ASSERT_TRUE(waitForRecords(1)) << next.why();
  const auto rs = records();
  EXPECT_EQ(1u, count(rs, "SIGSEGV")) << next.why();
  EXPECT_EQ(0u, count(rs, "SIGKILL"));
  // The user id set right before the crash, not the one of the install.
  for (const auto& r : rs) {
    if (r.exceptionType == "SIGSEGV") {
      EXPECT_EQ("dealer-signed-in-at-the-crash", r.userId);
    }
  }
}

TEST_F(ZodKillDetectionTest, ACrashRightAfterInstallCarriesTheDeviceAndProcessFacts) {
  std::string pid;
  std::string udid;
  {
    ChildRun first(home(), "early-crash", true);
    ASSERT_TRUE(first.ready()) << first.why();
    ASSERT_EQ(SIGSEGV, first.wait()) << first.why();
    const std::string out = first.out();
    const auto facts = out.find("facts: pid=");
    ASSERT_NE(std::string::npos, facts) << first.why();
    const auto udidAt = out.find(" udid=", facts);
    // 11 is the length of "facts: pid=" and 6 that of " udid=". For "facts: pid=42 udid=ab" plus a
    // newline, udidAt is 13, so pid takes 2 characters from 11 and udid 2 from 19.
    pid = out.substr(facts + 11, udidAt - facts - 11);
    udid = out.substr(udidAt + 6, out.find('\n', udidAt) - udidAt - 6);
    ASSERT_FALSE(udid.empty()) << first.why();
  }
  ChildRun next(home(), "foreground");
  ASSERT_TRUE(next.ready()) << next.why();
  ASSERT_TRUE(waitForRecords(1)) << next.why();
  const auto rs = records();
  ASSERT_EQ(1u, count(rs, "SIGSEGV")) << next.why();
  for (const auto& r : rs) {
    if (r.exceptionType != "SIGSEGV") continue;
    EXPECT_EQ(udid, r.deviceId);
    // The uploading run has another pid, so this holds only if the fact comes from the crashed
    // process.
    EXPECT_EQ(pid, r.valueMap.at("A33"));
    // The executable's whole name (longer than the kernel's 15-byte command name).
    EXPECT_EQ("zod_reporter_child", r.valueMap.at("A34"));
    EXPECT_EQ("zod_reporter_child", r.appProcessName);
    EXPECT_NE("0", r.valueMap.at("A1"));  // memory
    EXPECT_NE("0", r.valueMap.at("A2"));  // disk
    EXPECT_NE("", r.valueMap.at("A5"));   // processor kind
  }
}

TEST_F(ZodKillDetectionTest, ARunKilledInTheBackgroundIsNoKill) {
  {
    ChildRun first(home(), "background");
    ASSERT_TRUE(first.ready()) << first.why();
    // Checked while the child is still alive: the flag must be on disk before the kill, as nothing
    // can be written afterwards.
    EXPECT_TRUE(storedFlag("ZodAppWentIntoBackgroundSafely"));
    ASSERT_EQ(SIGKILL, first.kill(SIGKILL));
  }
  ChildRun next(home(), "foreground");
  ASSERT_TRUE(next.ready()) << next.why();
  EXPECT_EQ(std::string::npos, next.err().find(kDetected)) << next.why();
  EXPECT_FALSE(storedFlag("ZodAppWentIntoBackgroundSafely"));
}

TEST_F(ZodKillDetectionTest, ACrashAfterAStrategyReEnabledTheModuleIsRecorded) {
  {
    ChildRun first(home(), "toggle-crash", true);
    ASSERT_TRUE(first.ready()) << first.why();
    // Both lines are looked for right after ready(), so the child has to print them before
    // "ready".
    EXPECT_NE(std::string::npos, first.out().find("off: enabled=0 handler=0")) << first.why();
    EXPECT_NE(std::string::npos, first.out().find("on: enabled=1 handler=1")) << first.why();
    ASSERT_EQ(SIGSEGV, first.wait()) << first.why();
  }
  ChildRun next(home(), "foreground");
  ASSERT_TRUE(next.ready()) << next.why();
  ASSERT_TRUE(waitForRecords(1)) << next.why();
  const auto rs = records();
  EXPECT_EQ(1u, count(rs, "SIGSEGV"));
  EXPECT_EQ(0u, count(rs, "SIGKILL"));
}

}  // namespace
}  // namespace zod::testing
