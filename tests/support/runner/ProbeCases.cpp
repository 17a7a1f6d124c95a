// Cases that misbehave on purpose, for CaseRunnerTest: it runs this program
// as ctest would and reads what the runner says of each case. Run on its
// own (without BRENOXA_PROBE_MISBEHAVE) every case passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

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

TEST(Probe, LeavesAThreadRunning) {
  // A thread still running at exit must not keep the case from ending.
  if (misbehave()) std::thread([] { pause(); }).detach();
}

TEST(Probe, DISABLED_NeverRuns) { FAIL() << "probe: a disabled case ran"; }

}  // namespace
