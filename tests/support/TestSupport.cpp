/*
 * Gives tests throwaway directories, a redirected app home and ways to step virtual time in line
 * with run loops. The clock helpers share one test of the armed deadlines: they pump the calling
 * thread's loop until it holds, and only then advance the clock.
 */
#include "tests/support/TestSupport.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace pf::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/brenoxa-test-XXXXXX";
  // mkdtemp writes the generated name over the X's, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // With an error code, a failed removal is not thrown out of the destructor, which would end the
  // program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

ScopedHome::ScopedHome() {
  if (const char* old = std::getenv("BRENOXA_HOME")) {
    // Tells a home that was set but empty from one that was unset.
    hadPrevious_ = true;
    previous_ = old;
  }
  ::setenv("BRENOXA_HOME", dir_.path().c_str(), 1);
  pf::sandbox::reset();
  pf::UserDefaults::resetStandard();
}

ScopedHome::~ScopedHome() {
  if (hadPrevious_) {
    ::setenv("BRENOXA_HOME", previous_.c_str(), 1);
  } else {
    ::unsetenv("BRENOXA_HOME");
  }
  // Runs before dir_ is destroyed, so the variable no longer names the directory when it is
  // removed.
  pf::sandbox::reset();
  pf::UserDefaults::resetStandard();
}

}  // namespace pf::testing

namespace pf::testing {

bool deadlineArmedWithin(double seconds) {
  // A date armed `seconds` ahead may read a hair past now + seconds: the sums
  // round differently at the arbitrary readings the test clock starts from.
  // The slack is that of VirtualClock::advance, which lands on such a date.
  constexpr double kRoundingSlack = 1e-6;
  const double now = Clock::monotonic();
  for (double due : Clock::pendingDeadlines()) {
    // With now 100 and seconds 5, a date of 105.0000005 counts; 100 itself does not.
    if (due > now && due <= now + seconds + kRoundingSlack) return true;
  }
  return false;
}

bool waitForTurn(RunLoop& loop, double guardSeconds) {
  // Shared with the queued closure, which may still run after the guard has expired and this call
  // has returned.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  loop.perform([ran] { ran->store(true); });
  return RunLoop::current().runUntil([&] { return ran->load(); }, guardSeconds);
}

bool waitForDeadlineWithin(double seconds, double guardSeconds) {
  return RunLoop::current().runUntil([seconds] { return deadlineArmedWithin(seconds); },
                                     guardSeconds);
}

bool advanceWhenArmed(VirtualClock& clock, double seconds, double guardSeconds) {
  if (!waitForDeadlineWithin(seconds, guardSeconds)) return false;
  clock.advance(seconds);
  return true;
}

bool advanceUntil(VirtualClock& clock, double seconds, const std::function<bool()>& done,
                  double guardSeconds) {
  const double end = Clock::realMonotonic() + guardSeconds;
  for (;;) {
    const double left = end - Clock::realMonotonic();
    if (left <= 0) return done();
    // Each wait gets only what remains of the guard: 40 s once 20 of 60 have passed.
    RunLoop::current().runUntil([&] { return done() || deadlineArmedWithin(seconds); }, left);
    if (done()) return true;
    // Checked again because the wait may have ended on its guard with nothing armed.
    if (deadlineArmedWithin(seconds)) clock.advance(seconds);
  }
}

}  // namespace pf::testing
