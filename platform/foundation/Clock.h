// pf::Clock — the one source of "now" for the whole system.
//
// Wall time (seconds since 1970, what dates are made of) and monotonic time
// (seconds from an arbitrary origin, what timers and time-outs run on). Tests
// install a VirtualClock and advance it; run loops are told when virtual time
// moves so their timers fire without anyone sleeping.
//
// Monotonic time runs on without a jump when the clock in force changes: the
// readings of an installed clock are shifted so that they go on from the last
// reading of the clock it replaces. A date reckoned under one clock (a timer,
// a delayed perform, a wait's end) therefore falls due under the next after
// the time it had left, whatever the machine's uptime and wherever a virtual
// clock starts. Nor does it go back for any thread: no thread reads a time
// below one it read before, whichever clocks came and went in between. Until
// a clock is installed, monotonic time is the system's CLOCK_MONOTONIC itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace pf {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double wallNow() const = 0;
  virtual double monotonicNow() const = 0;
  virtual bool isVirtual() const { return false; }

  // The clock in force (the system clock unless a virtual one is installed).
  static Clock& current();
  static double now() { return current().wallNow(); }
  // The clock in force's monotonic reading, shifted as said above: the one
  // reading that dates may be reckoned in (never monotonicNow() itself).
  static double monotonic();
  // Real monotonic seconds whatever clock is installed: for time-outs that
  // must pass even while virtual time stands still.
  static double realMonotonic();

  // Installs `clock` for the whole process (null restores the system clock).
  // Monotonic time goes on from where the clock it replaces had it. Advance
  // listeners are told: a wait reckoned under the old clock's pace (real
  // time, or none under a virtual clock) looks again under the new one's.
  static void install(std::shared_ptr<Clock> clock);

  // Called (from the thread that moved the clock) whenever virtual time
  // advances, so that waiting run loops re-examine their timers. Returns an id
  // for removeAdvanceListener.
  static std::uint64_t addAdvanceListener(std::function<void()> listener);
  static void removeAdvanceListener(std::uint64_t id);
  static void notifyAdvanced();

  // What is waiting for monotonic time to reach a date: the valid timers and
  // delayed performs of every run loop, and threads blocked until the clock
  // gets somewhere. pendingDeadlines() lists their dates (earliest first), so
  // that a test can see the timer it means to fire armed before it advances
  // a virtual clock.
  static std::vector<double> pendingDeadlines();
  // A source lists its dates into the vector it is given, under a lock that
  // removeDeadlineSource also takes: once that returns, it is never called
  // again. A source must not call back into the clock's deadline functions.
  static std::uint64_t addDeadlineSource(std::function<void(std::vector<double>&)> source);
  static void removeDeadlineSource(std::uint64_t id);
};

// Marks a thread's wait for monotonic time `due` for its lifetime (see
// Clock::pendingDeadlines).
class ScopedDeadline {
 public:
  explicit ScopedDeadline(double due);
  ~ScopedDeadline();
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;

 private:
  std::uint64_t id_;
};

class SystemClock final : public Clock {
 public:
  double wallNow() const override;
  double monotonicNow() const override;
};

// Time that moves only when told to. Its monotonic time starts where the
// process's is when it is made, and is set to where that has got to when it
// is installed (exactly, so that a date reckoned under it and the reading an
// advance brings add up alike).
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(double wallStart = 1'800'000'000.0);
  double wallNow() const override;
  double monotonicNow() const override;
  bool isVirtual() const override { return true; }

  // Moves both wall and monotonic time forward and wakes the run loops.
  // Monotonic time lands on a pending date (Clock::pendingDeadlines) that it
  // misses by less than a microsecond: what rounding takes from a sum.
  void advance(double seconds);
  // Sets wall time only (a clock change); monotonic time does not move.
  void setWall(double secondsSince1970);

 private:
  friend class Clock;
  void setMonotonic(double seconds);

  mutable Mutex mutex_;
  double wall_ PF_GUARDED_BY(mutex_);
  double mono_ PF_GUARDED_BY(mutex_);
};

// Installs a fresh VirtualClock for the lifetime of the object (tests).
class ScopedVirtualClock {
 public:
  explicit ScopedVirtualClock(double wallStart = 1'800'000'000.0);
  ~ScopedVirtualClock();
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;
  VirtualClock& clock() { return *clock_; }
  void advance(double seconds) { clock_->advance(seconds); }

 private:
  std::shared_ptr<VirtualClock> clock_;
};

}  // namespace pf
