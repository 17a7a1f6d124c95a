// The runner ctest uses for every test program (tests/support/CaseRunner.h),
// tried on a program whose cases fail, crash and hang on purpose: a runner
// that took any of those for a pass would hide every fault of the suite.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/TestSupport.h"

namespace {

struct ProbeRun {
  int status = -1;
  std::string output;
};

ProbeRun runProbe(const std::string& args, const std::string& pidFile = "") {
  const std::string command = "BRENOXA_PROBE_MISBEHAVE=1 BRENOXA_PROBE_PID_FILE='" + pidFile +
                              "' " BRENOXA_PROBE_PROGRAM " " + args + " 2>&1";
  ProbeRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) run.output.append(buf.data(), n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Whether process `pid` still runs (a zombie waiting for its reaper does not).
bool running(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const size_t paren = line.rfind(')');
  return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'Z';
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Whether the probe's cases end with a leak check: this file is built without
// the sanitizers, the probe with them, and the runtime is the same.
bool leaksChecked() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return dlsym(RTLD_DEFAULT, "__lsan_do_leak_check") != nullptr &&
         !(options && has(options, "detect_leaks=0"));
}

TEST(CaseRunnerTest, EachCaseRunsAloneAndEveryFailureIsReportedWithItsOutput) {
  pf::testing::TempDir dir;
  const ProbeRun run = runProbe("--brenoxa_shard=0/1 --brenoxa_case_timeout=20", dir.file("pid"));
  SCOPED_TRACE(run.output);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(has(run.output, "[  ok  ] Probe.FirstSeesAFreshProcess"));
  EXPECT_TRUE(has(run.output, "[  ok  ] Probe.SecondSeesAFreshProcessToo"));
  EXPECT_TRUE(has(run.output, "[  ok  ] Probe.LeavesAProcessRunning"));
  const int left = std::atoi(pf::testing::readFile(dir.file("pid")).c_str());
  ASSERT_GT(left, 0);
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (running(left) && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(running(left)) << "the process the case left behind still runs";
  EXPECT_TRUE(has(run.output, "[ FAIL ] Probe.FailsAnAssertion: exit status 1"));
  EXPECT_TRUE(has(run.output, "probe: output of a failing case"));
  EXPECT_TRUE(has(run.output, "probe: the failure message"));
  EXPECT_TRUE(has(run.output, "[ FAIL ] Probe.Aborts: killed by signal 6"));
  EXPECT_TRUE(has(run.output, "[ FAIL ] Probe.Hangs: timed out after 20 s"));
  EXPECT_FALSE(has(run.output, "a disabled case ran"));
  if (leaksChecked()) {
    // A leak fails its case, one made by a static object's destructor too:
    // the leak check comes after them.
    for (const char* name : {"ProbeLeak.DropsWhatItAllocated", "ProbeLeak.LeaksWhenAStaticObjectIsDestroyed"}) {
      const std::string head = std::string("[ FAIL ] ") + name + ": exit status 1";
      const size_t begin = run.output.find(head);
      const size_t end = run.output.find(std::string("[ FAIL ] end of ") + name);
      ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end) << name;
      EXPECT_TRUE(has(run.output.substr(begin, end - begin), "ERROR: LeakSanitizer: detected memory leaks"))
          << name;
    }
    EXPECT_TRUE(has(run.output, "5 of 8 cases failed"));
  } else {
    EXPECT_TRUE(has(run.output, "3 of 8 cases failed"));
  }
}

TEST(CaseRunnerTest, ShardsSplitTheCasesBetweenThem) {
  // Case i goes to shard i % 3: the first shard has cases 0, 3 and 6, the
  // third cases 2 and 5.
  const ProbeRun first = runProbe("--brenoxa_shard=0/3");
  EXPECT_TRUE(has(first.output, "shard 0/3: 3 of 8 cases")) << first.output;
  EXPECT_TRUE(has(first.output, "[  ok  ] Probe.FirstSeesAFreshProcess")) << first.output;
  EXPECT_TRUE(has(first.output, "[ FAIL ] Probe.Aborts")) << first.output;
  EXPECT_FALSE(has(first.output, "Probe.SecondSeesAFreshProcessToo")) << first.output;
  const ProbeRun third = runProbe("--brenoxa_shard=2/3");
  EXPECT_TRUE(has(third.output, "shard 2/3: 2 of 8 cases")) << third.output;
  EXPECT_TRUE(has(third.output, "[ FAIL ] Probe.FailsAnAssertion")) << third.output;
  EXPECT_TRUE(has(third.output, "[  ok  ] Probe.LeavesAProcessRunning")) << third.output;
  EXPECT_EQ(third.status, 1) << third.output;
}

TEST(CaseRunnerTest, AMalformedShardIsRefused) {
  for (const char* bad : {"--brenoxa_shard=3/3", "--brenoxa_shard=1", "--brenoxa_shard=-1/2",
                          "--brenoxa_case_timeout=0"}) {
    const ProbeRun run = runProbe(bad);
    EXPECT_EQ(run.status, 2) << bad << "\n" << run.output;
  }
}

}  // namespace
