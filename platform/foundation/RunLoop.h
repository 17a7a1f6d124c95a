// pf::RunLoop — the event loop of a thread.
//
// One loop per thread that needs one (made on first use of current()); the
// main thread's loop is the process's main loop, on which the main dispatch
// queue drains. The loop waits with poll(2) on its file-descriptor sources
// and an eventfd that other threads write to wake it.
//
// Sources:
//   * performs: functions queued onto the loop, from any thread. A delay of 0
//     means "the next turn of the loop", never inline, and a perform queued
//     while a turn runs its performs waits for the following turn;
//   * timers on pf::Clock monotonic time. Under a virtual clock nothing sleeps
//     for virtual time: advancing the clock wakes every loop, which then fires
//     whatever became due;
//   * file descriptors, called back with the poll events that are ready.
// Every source belongs to one or more modes (plain tags). A loop runs in one
// mode at a time and serves only the sources of that mode; a source
// registered for kCommonModes is served in every mode.
//
// One turn of the loop, as observers see it:
//   Entry (once per run call), then repeatedly
//   BeforeTimers -> due timers fire -> BeforeSources -> due performs run ->
//   BeforeWaiting -> poll -> AfterWaiting -> ready descriptors are served,
//   and Exit when the run call returns. A turn that must not wait (work is
//   ready) and has no descriptor of its mode makes no poll call, but still
//   announces BeforeWaiting and AfterWaiting.
//
// Threads: perform, cancelPerform, wakeUp and stop may be called from any
// thread; so may adding or removing sources (the loop's tables are locked).
// Running a loop is reserved to the thread that owns it. Callbacks always run
// on the loop's own thread with no lock held, so they may add or remove
// sources, queue performs or run the loop again (nested runs).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace pf {

class RunLoop : public std::enable_shared_from_this<RunLoop> {
  struct Tag {};

 public:
  using Mode = std::string;
  static const Mode& kDefaultMode;  // "kCFRunLoopDefaultMode"
  static const Mode& kCommonModes;  // "kCFRunLoopCommonModes": a source in it runs in every mode
  // The same names as constants that static destruction never frees, for
  // threads that may still be at work while the process exits.
  static constexpr std::string_view kDefaultModeName = "kCFRunLoopDefaultMode";
  static constexpr std::string_view kCommonModesName = "kCFRunLoopCommonModes";

  enum Activity : unsigned {
    Entry = 1,
    BeforeTimers = 2,
    BeforeSources = 4,
    BeforeWaiting = 32,
    AfterWaiting = 64,
    Exit = 128,
    AllActivities = 0x0FFFFFFF,
  };

  enum class RunResult {
    Finished,       // not returned by this loop: an empty mode still waits, since
                    // another thread may queue work onto it at any moment
    Stopped,        // stop() was called
    TimedOut,       // the time given has passed
    HandledSource,  // a perform or descriptor was served (returnAfterSourceHandled)
  };

  // This thread's loop, made on first use. On the main thread, main().
  static RunLoop& current();
  // The main thread's loop. The main thread is the one that called
  // markMainThread(), or, when nobody did, the process's initial thread.
  static RunLoop& main();
  static bool isMainThread();
  // Marks the calling thread as the main thread (process entry, test main).
  static void markMainThread();

  explicit RunLoop(Tag);
  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs in kDefaultMode until stop() is called.
  void run();
  // Runs in `mode` until `seconds` of pf::Clock monotonic time have passed
  // (under a virtual clock: until the clock has been advanced that far), until
  // stop(), or — with returnAfterSourceHandled — until one perform or
  // descriptor has been served. seconds <= 0 makes exactly one turn that does
  // not wait. A stop() requested while the loop was not running ends the next
  // run at once.
  RunResult runMode(const Mode& mode, double seconds, bool returnAfterSourceHandled = false);
  // Pumps this loop in `mode` until pred() is true or `timeoutSeconds` of real
  // time pass (even under a virtual clock the time-out is real); returns
  // pred()'s final value. pred() is checked before the first turn and after
  // every turn; while waiting, the loop looks at it again at least every few
  // milliseconds, so a condition set by another thread without waking the
  // loop is still seen promptly. A stop() ends it early too.
  bool runUntil(const std::function<bool()>& pred, double timeoutSeconds = 5.0,
                const Mode& mode = kDefaultMode);
  // Ends the innermost run of this loop (from any thread).
  void stop();
  // Makes a waiting loop look at its sources again (from any thread).
  void wakeUp();
  // The mode of the innermost run in progress, "" when the loop is not running.
  Mode currentMode() const;
  bool isRunning() const;

  // Queues `fn` to run on this loop's thread, in every mode, once
  // `delaySeconds` of pf::Clock monotonic time have passed (0: the next
  // turn). Returns an id for cancelPerform. Performs that are due together
  // run in order of due time, then in the order they were queued.
  std::uint64_t perform(std::function<void()> fn, double delaySeconds = 0);
  // The same in the given modes only.
  std::uint64_t perform(std::function<void()> fn, double delaySeconds, std::vector<Mode> modes);
  // The same, due once pf::Clock monotonic time reaches `monotonicDate`
  // (already reached: the next turn), in every mode. For a date fixed
  // earlier: a delay worked out from it would count from a clock another
  // thread may move in between.
  std::uint64_t performAt(std::function<void()> fn, double monotonicDate);
  // True when the perform had not started yet; it will never run.
  bool cancelPerform(std::uint64_t id);

  // A timer on this loop. Shared handle: the loop keeps the timer while it is
  // valid; invalidate() removes it and releases its callback (so a callback
  // that holds its own timer does not keep itself alive).
  class Timer {
    struct Tag {};

   public:
    Timer(Tag, std::weak_ptr<RunLoop> loop, double fireDate, double interval,
          std::function<void(Timer&)> fn, Mode mode);
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void invalidate();
    bool isValid() const;
    // The next time it fires, in pf::Clock monotonic seconds.
    double fireDate() const;
    // Moves the next firing (wakes the loop so the new date is honoured).
    void setFireDate(double monotonicSeconds);
    // The repeat interval; 0 for a one-shot timer.
    double interval() const;

   private:
    friend class RunLoop;
    std::weak_ptr<RunLoop> loop_;
    mutable Mutex mutex_;
    bool valid_ PF_GUARDED_BY(mutex_) = true;
    // Its callback is running: nested runs must not fire it again.
    bool firing_ PF_GUARDED_BY(mutex_) = false;
    double fireDate_ PF_GUARDED_BY(mutex_);
    double interval_ PF_GUARDED_BY(mutex_);
    std::shared_ptr<std::function<void(Timer&)>> fn_ PF_GUARDED_BY(mutex_);
    std::vector<Mode> modes_ PF_GUARDED_BY(mutex_);
  };

  // Schedules `fn` to fire `interval` seconds from now, and then every
  // `interval` seconds when `repeats` (a repeating timer with interval <= 0
  // fires once). A repeating timer that fell behind fires once and moves to
  // its next date in the future; it does not fire once for every missed date.
  std::shared_ptr<Timer> addTimer(double interval, bool repeats, std::function<void(Timer&)> fn,
                                  const Mode& mode = kDefaultMode);
  // Adds `mode` to the modes of a valid timer of this loop.
  void addTimer(const std::shared_ptr<Timer>& timer, const Mode& mode);

  // Watches `fd` for the poll `events` (POLLIN, POLLOUT, ...); `fn` gets the
  // ready events each turn they are ready (level-triggered) until the source
  // is removed. A descriptor that poll reports invalid (POLLNVAL: closed while
  // watched) is reported once and then removed, so the loop never spins on it.
  std::uint64_t addFdSource(int fd, short events, std::function<void(short revents)> fn,
                            const Mode& mode = kDefaultMode);
  void removeFdSource(std::uint64_t id);
  // Changes the poll events a descriptor source watches, keeping its
  // callback and modes (from any thread). False when there is no such source.
  bool setFdSourceEvents(std::uint64_t id, short events);

  // Observers are told of the activities in `activities` (a mask of Activity).
  std::uint64_t addObserver(unsigned activities, std::function<void(Activity)> fn,
                            const Mode& mode = kCommonModes);
  // Its callback is released at once when removed on the loop's own thread,
  // else by the loop's next notification.
  void removeObserver(std::uint64_t id);
  // For an observer callback, on the loop's own thread: the pf::Clock
  // monotonic time of the activity being announced. It is read once for a
  // stretch of the turn in which the loop calls out to no work, and shared
  // by every activity announced in that stretch and by the loop's own use of
  // the time there (the timers due at BeforeTimers, the performs due at
  // BeforeSources), so watching the loop adds no clock read to a turn it
  // already makes. A stretch ends when a timer, perform or descriptor
  // callback runs, when the loop polls or a nested run returns, and after an
  // observer call that did not ask for the time (it may have worked). The
  // run's own predicate (runUntil) is a check, not work; nor is what an
  // observer does after asking. So between AfterWaiting with nothing served,
  // the next BeforeTimers with no timer fired and its BeforeSources, the
  // time is the same reading.
  double activityTime() {
    phaseAsked_ = true;
    return phaseNowRead_ ? phaseNow_ : readActivityTime();
  }

 private:
  struct State;
  friend class Timer;
  static std::shared_ptr<RunLoop> create(bool isMain);
  RunResult runInternal(const Mode& mode, double clockDeadline, double realDeadline,
                        bool returnAfterSourceHandled, const std::function<bool()>* pred);
  std::uint64_t addPerform(std::function<void()> fn, double due, bool common,
                           std::vector<Mode> modes);
  void notifyObservers(Activity activity, const Mode& mode);
  void refreshObservers(const Mode& mode);
  bool observerRemoved(std::uint64_t id);
  double readActivityTime();
  // The loop ran work: the next activity reads the time afresh.
  void endStretch() { phaseNowRead_ = false; }
  void timersChanged();
  double nextTimerDate(const Mode& mode);
  void fireTimers(const Mode& mode);
  bool runPerforms(const Mode& mode, std::uint64_t boundary, bool justOne);
  // `realNow`: Clock::realMonotonic() as the turn read it just before, or
  // negative when it did not (then read here if needed).
  double waitSeconds(const Mode& mode, double clockDeadline, double realDeadline, double realNow, double slice);
  bool pollAndServe(const Mode& mode, double timeoutSeconds, bool justOne, double realNow);
  bool ownedByCallingThread() const;
  std::unique_ptr<State> state_;
  // The loop's own thread only (here rather than in State so that
  // activityTime() is a read in its callers): the pf::Clock monotonic time
  // of the stretch of the turn in progress, read at most once by its
  // observers and its own work. `phaseNowRead_` is cleared whenever the loop
  // calls out to work: a source, a wait, a nested run, an observer that did
  // not ask for the time. `phaseAsked_` tells, across one observer call,
  // whether that call asked for it.
  double phaseNow_ = 0;
  bool phaseNowRead_ = false;
  bool phaseAsked_ = false;
};

}  // namespace pf
