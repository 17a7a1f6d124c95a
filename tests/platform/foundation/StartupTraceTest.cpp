// The start-up trace: each step's line with its time from the origin, from
// any thread, only when BRENOXA_STARTUP_TRACE asks for it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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
  // Lines "startup <ms> <step>", in the order they were reached.
  std::vector<std::pair<double, std::string>> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    ASSERT_EQ(line.rfind("startup ", 0), 0u) << out;
    const std::size_t space = line.find(' ', 8);
    ASSERT_NE(space, std::string::npos) << out;
    lines.emplace_back(std::stod(line.substr(8, space - 8)), line.substr(space + 1));
  }
  ASSERT_EQ(lines.size(), 4u) << out;
  EXPECT_EQ(lines[0].second, "before-main");
  EXPECT_LT(lines[0].first, 0);  // the CPU time before main, as a time before it
  EXPECT_EQ(lines[1], std::make_pair(0.0, std::string("main")));
  EXPECT_EQ(lines[2].second, "store-ready");
  EXPECT_GE(lines[2].first, 50.0);
  EXPECT_EQ(lines[3].second, "page-did-finish login");
  EXPECT_GE(lines[3].first, lines[2].first);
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
