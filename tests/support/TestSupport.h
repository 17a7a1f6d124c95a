// Fixtures shared by the tests.
#pragma once

#include <functional>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace pf::testing {

// A fresh directory made with mkdtemp under $TMPDIR (or /tmp), removed with
// everything in it when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// Points the app's home ($BRENOXA_HOME) at a fresh temporary directory for
// the object's lifetime, and makes the sandbox and the standard user defaults
// forget what they cached; the previous home comes back afterwards.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool hadPrevious_ = false;
  std::string previous_;
};

// Virtual time. A test moves a virtual clock only once the timer it means to
// fire is armed: on a loaded machine the code under test may arm it well after
// the event the test saw (a request reaching a stand-in), and a timer armed
// after the clock moved counts from the new time and never fires.

// True when a timer, delayed perform or clock wait (pf::Clock::pendingDeadlines)
// falls due later than now and at most `seconds` from now.
bool deadlineArmedWithin(double seconds);
// Waits until `loop` has finished the turn it is in and run a perform queued
// now (pumping the calling thread's loop meanwhile, up to `guardSeconds` of
// real time). What that loop was doing when the call began is then done: a
// transfer that sent its request has reported the bytes sent and set its
// time-out's date; after a clock advance, the timers that fell due have fired.
bool waitForTurn(RunLoop& loop, double guardSeconds = 30);
// Pumps the calling thread's run loop until deadlineArmedWithin(seconds), at
// most `guardSeconds` of real time; returns whether it came.
bool waitForDeadlineWithin(double seconds, double guardSeconds = 30);
// Waits for a deadline within `seconds` (as above), then advances the clock
// by `seconds`. False, without moving the clock, when none was armed in time.
bool advanceWhenArmed(VirtualClock& clock, double seconds, double guardSeconds = 30);
inline bool advanceWhenArmed(ScopedVirtualClock& clock, double seconds, double guardSeconds = 30) {
  return advanceWhenArmed(clock.clock(), seconds, guardSeconds);
}
// For a time-out that activity pushes back, where the last activity may be
// reported after the test saw its cause (a transfer's idle time-out moves
// with each progress report, and curl may report the last bytes sent after
// the peer has read them): pumps the calling thread's run loop until done(),
// advancing the clock by `seconds` each time something is armed to fall due
// within them. False when done() did not come within `guardSeconds` of real
// time.
bool advanceUntil(VirtualClock& clock, double seconds, const std::function<bool()>& done,
                  double guardSeconds = 60);
inline bool advanceUntil(ScopedVirtualClock& clock, double seconds,
                         const std::function<bool()>& done, double guardSeconds = 60) {
  return advanceUntil(clock.clock(), seconds, done, guardSeconds);
}

}  // namespace pf::testing
