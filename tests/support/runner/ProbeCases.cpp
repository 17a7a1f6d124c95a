// Cases that misbehave on purpose, for CaseRunnerTest: it runs this program
// as ctest would and reads what the runner says of each case. Run on its
// own (without BRENOXA_PROBE_MISBEHAVE) every case passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool misbehave() { return std::getenv("BRENOXA_PROBE_MISBEHAVE") != nullptr; }

// Each case in a fresh process sees this at zero.
int g_casesSeen = 0;

TEST(Probe, FirstSeesAFreshProcess) { EXPECT_EQ(++g_casesSeen, 1); }

TEST(Probe, SecondSeesAFreshProcessToo) { EXPECT_EQ(++g_casesSeen, 1); }

TEST(Probe, FailsAnAssertion) {
  std::printf("probe: output of a failing case\n");
  EXPECT_FALSE(misbehave()) << "probe: the failure message";
}

TEST(Probe, Aborts) {
  if (misbehave()) std::abort();
}

TEST(Probe, Hangs) {
  if (misbehave()) pause();
}

TEST(Probe, LeavesAProcessRunning) {
  // A process the case started and left behind must not keep the case from
  // ending, and goes with it. Its pid goes to the file the test names.
  const char* pidFile = std::getenv("BRENOXA_PROBE_PID_FILE");
  if (!misbehave() || !pidFile || !*pidFile) return;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (;;) pause();
  }
  FILE* f = std::fopen(pidFile, "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "%d\n", static_cast<int>(pid));
  std::fclose(f);
}

TEST(Probe, DISABLED_NeverRuns) { FAIL() << "probe: a disabled case ran"; }

// Memory reachable only from here; volatile, so the stores stay.
int* volatile g_leaked = nullptr;

// Made apart, so that no copy of the address stays in the case's frame.
__attribute__((noinline)) void allocate() { g_leaked = new int[4]; }

TEST(ProbeLeak, DropsWhatItAllocated) {
  if (!misbehave()) return;
  allocate();
  g_leaked = nullptr;
}

// Built before main, like the program's own static objects; its destructor
// drops what it holds without freeing it, a leak that only the end of the
// program makes.
struct DroppingHolder {
  int* volatile held = nullptr;
  ~DroppingHolder() { held = nullptr; }
};
DroppingHolder g_holder;

__attribute__((noinline)) void allocateHeld() { g_holder.held = new int[4]; }

TEST(ProbeLeak, LeaksWhenAStaticObjectIsDestroyed) {
  if (misbehave()) allocateHeld();
}

}  // namespace
