// ZodBlockMonitorManager — the main-thread stall monitor. An observer on the
// main run loop (default mode) stamps every activity; the thread
// "BlockMonitorThread" wakes every 499 ms and judges a stall when the loop has
// been busy in one pass for longer than the configured timeout
// (ZodBlockMonitorConfigManager::runloopTimeout). A stall whose main-thread
// stack differs from the last written one is dumped as a stall record
// (ZodThreadCollector) into a dump file (ZodSandboxManager); a stall that
// keeps its stack is not dumped again and the thread backs off along growing
// intervals (500, 1000, 1500, 2500, 4000 ... ms, slept in whole 499 ms steps).
//
// It runs only while the application has switched it on (monitor) and the
// strategy has enabled it (key "B1"). Time comes from pf::Clock monotonic
// time, so virtual time drives it in tests.
//
// Threads: start and stop on the thread whose run loop is watched (the main
// thread; they add and remove the observer on the calling thread's loop).
// stop wakes the monitor thread's sleep and joins it. The switches and the
// lifecycle flag may be set from any thread; the stall state is the monitor
// thread's alone.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace zod {

class ZodBlockMonitorManager {
 public:
  // The sampling step and the first interval, in milliseconds.
  static constexpr double kSleepStepMs = 499.0;
  static constexpr double kInitialIntervalMs = 500.0;
  // Addresses kept of one main-thread sample.
  static constexpr int kSampleCapacity = 256;
  static constexpr const char* kThreadName = "BlockMonitorThread";

  static ZodBlockMonitorManager& sharedManager();

  // Sets the application's switch and the repeat filter of the shared
  // manager, and the application's upload switch of the installed upload.
  static void enableMonitor(bool monitor, bool autoReporter, bool sameFrameFilter);
  // The installed upload's check of the stored dumps; false without one.
  static bool checkLocalDataAndReport();

  // A manager of its own (tests); the process uses sharedManager().
  ZodBlockMonitorManager();
  // Stops a running monitor (joins its thread).
  ~ZodBlockMonitorManager();
  ZodBlockMonitorManager(const ZodBlockMonitorManager&) = delete;
  ZodBlockMonitorManager& operator=(const ZodBlockMonitorManager&) = delete;

  bool monitor() const { return monitor_.load(); }
  void setMonitor(bool on) { monitor_.store(on); }
  bool needFilterRepeat() const { return needFilterRepeat_.load(); }
  void setNeedFilterRepeat(bool on) { needFilterRepeat_.store(on); }

  // Sets the application's switch, then start (YES) or stop (NO) on the
  // calling thread.
  void toggleBlockMonitor(bool on);
  // The application's switch and the strategy's.
  bool isEnable() const;
  // Starts watching when enabled and not running; stops when not enabled.
  void start() PF_EXCLUDES(lifecycle_, mutex_);
  // Ends the monitor: drops the lifecycle subscription, removes the observer
  // from the calling thread's loop, wakes and joins the monitor thread.
  void stop() PF_EXCLUDES(lifecycle_, mutex_);
  bool isRunning() const { return running_.load(); }

  // Writes one stall record as a dump file.
  void dumpThreads();

  // "<Thread: <name>, tid <id>>" of the calling thread, for log lines.
  static std::string currentThreadText();

  // Test hooks. stepsArmed counts the monitor thread's 499 ms sleep steps
  // as each is armed (its deadline is among pf::Clock's pending ones from
  // then until it ends; one step at a time is armed); sleepSteps lists the
  // steps of each sleep in order (the latest few hundred); dumpsWritten
  // counts stall records handed to the sandbox.
  std::uint64_t stepsArmed() const PF_EXCLUDES(mutex_);
  std::vector<int> sleepSteps() const PF_EXCLUDES(mutex_);
  std::uint64_t dumpsWritten() const { return dumpsWritten_.load(); }
  // Waits up to `timeoutSeconds` of real time until stepsArmed() exceeds
  // `count`; true when it did.
  bool waitForStepArmedAfter(std::uint64_t count, double timeoutSeconds) PF_EXCLUDES(mutex_);

 private:
  struct Shared;

  // The monitor thread's body and its parts.
  void onThreadMonitor();
  bool checkRunLoopTimeout();
  bool checkBlockEqualed();
  // Sleeps the current interval's whole 499 ms steps, until cancelled.
  void sleepInterval() PF_EXCLUDES(mutex_);

  void observeAppWillTerminate();
  void observeAppDidEnterBackground();
  void observeAppWillEnterForeground();
  void subscribeLifecycle() PF_EXCLUDES(mutex_);
  void unsubscribeLifecycle() PF_EXCLUDES(mutex_);

  std::atomic<bool> monitor_{false};
  std::atomic<bool> needFilterRepeat_{true};
  std::atomic<bool> needMonitorInLifecycle_{true};
  std::atomic<bool> running_{false};
  std::atomic<std::uint64_t> dumpsWritten_{0};

  // Shared with the observer callback, the clock's advance listener and the
  // monitor thread; outlives this object while any of them holds it.
  std::shared_ptr<Shared> shared_;

  // Held through a whole start or stop, the join included, so the two never
  // overlap.
  pf::Mutex lifecycle_ PF_ACQUIRED_BEFORE(mutex_);
  std::thread monitorThread_ PF_GUARDED_BY(lifecycle_);
  std::uint64_t runloopObserver_ PF_GUARDED_BY(lifecycle_) = 0;
  std::weak_ptr<pf::RunLoop> observedLoop_ PF_GUARDED_BY(lifecycle_);

  mutable pf::Mutex mutex_;
  std::vector<pf::NotificationCenter::Token> lifecycleTokens_ PF_GUARDED_BY(mutex_);
  std::uint64_t stepsArmed_ PF_GUARDED_BY(mutex_) = 0;
  std::vector<int> sleepSteps_ PF_GUARDED_BY(mutex_);
  pf::CondVar sleepArmed_;

  // The monitor thread's own stall state.
  double monitorIntervalTime_ = kInitialIntervalMs;
  double blockLastTimeInterval_ = kInitialIntervalMs;
  double blockTime_ = 0;
  std::vector<std::uint64_t> blockLastMainThreadStackPCArray_;
  std::vector<std::uint64_t> sample_;
};

}  // namespace zod
