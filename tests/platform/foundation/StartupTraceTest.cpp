// The start-up trace: each step's line with its time from the origin, from
// any thread, only when BRENOXA_STARTUP_TRACE asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/StartupTrace.h"

namespace {

TEST(StartupTraceTest, WritesEachStepWithItsTimeFromTheOrigin) {
  ::setenv("BRENOXA_STARTUP_TRACE", "1", 1);
  testing::internal::CaptureStderr();
  // The origin lies 50 ms back: every step after it is at least that late.
  pf::startup::begin(pf::Clock::realMonotonic() - 0.05);
  pf::startup::mark("store-ready");
  std::thread([] { pf::startup::mark("page-did-finish login"); }).join();
  const std::string out = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(pf::startup::enabled());
  const std::regex expected(
      "startup -[0-9]+\\.[0-9] before-main\n"
      "startup 0\\.0 main\n"
      "startup ([0-9]+\\.[0-9]) store-ready\n"
      "startup ([0-9]+\\.[0-9]) page-did-finish login\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(out, m, expected)) << out;
  EXPECT_GE(std::stod(m[1]), 50.0);
  EXPECT_GE(std::stod(m[2]), std::stod(m[1]));
}

TEST(StartupTraceTest, SaysNothingUnlessAskedFor) {
  for (const char* value : {static_cast<const char*>(nullptr), "", "0"}) {
    if (value) {
      ::setenv("BRENOXA_STARTUP_TRACE", value, 1);
    } else {
      ::unsetenv("BRENOXA_STARTUP_TRACE");
    }
    testing::internal::CaptureStderr();
    pf::startup::begin(pf::Clock::realMonotonic());
    pf::startup::mark("store-ready");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << (value ? value : "(unset)");
    EXPECT_FALSE(pf::startup::enabled());
  }
}

}  // namespace
