#include "Zod/crashhandler/internal/ZodBlockMonitorManager.h"

#include <pthread.h>

#include <chrono>
#include <cinttypes>
#include <cmath>
#include <mutex>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/upload/ZodSandboxManager.h"
#include "Zod/signal/ZodSignalStage.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodThreadCollector.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoopThread.h"
#include "platform/foundation/SignalStack.h"
#include "platform/foundation/Text.h"
#include "platform/system/Threads.h"
#include "platform/uikit/UIKitConstants.h"
#include "Zod/ZodRuntime.h"

namespace zod {

// What the observer callback, the clock's advance listener and the monitor
// thread share. The last activity is one atomic word: its pf::Clock monotonic
// time in microseconds shifted left by one, with the busy flag in bit 0, so
// the monitor always reads a time and a flag that belong together.
struct ZodBlockMonitorManager::Shared {
  std::atomic<std::uint64_t> activity{0};
  pf::Mutex mutex;
  pf::CondVar wake;
  bool cancelled PF_GUARDED_BY(mutex) = false;
  std::uint64_t advanceListener = 0;

  bool isCancelled() PF_EXCLUDES(mutex) {
    pf::MutexLock lock(mutex);
    return cancelled;
  }
};

namespace {

std::uint64_t micros(double seconds) {
  return seconds <= 0 ? 0 : static_cast<std::uint64_t>(seconds * 1e6 + 0.5);
}

std::uint64_t monotonicMicros() { return micros(pf::Clock::monotonic()); }

constexpr std::uint64_t kBusyBit = 1;
constexpr std::size_t kSleepHistory = 512;

// The observer's table: which activities stamp the time, which set or clear
// the busy flag. It runs several times every turn of the main loop: the time
// is the one the loop reads for the activity anyway, and the word is written
// only, without a lock.
void stampActivity(std::atomic<std::uint64_t>& word, pf::RunLoop& loop, pf::RunLoop::Activity activity) {
  switch (activity) {
    case pf::RunLoop::Entry:
      word.fetch_or(kBusyBit, std::memory_order_relaxed);
      break;
    case pf::RunLoop::BeforeTimers:
    case pf::RunLoop::BeforeSources:
    case pf::RunLoop::AfterWaiting:
      word.store((micros(loop.activityTime()) << 1) | kBusyBit, std::memory_order_relaxed);
      break;
    case pf::RunLoop::BeforeWaiting:
      word.store(micros(loop.activityTime()) << 1, std::memory_order_relaxed);
      break;
    case pf::RunLoop::Exit:
      word.fetch_and(~kBusyBit, std::memory_order_relaxed);
      break;
    default:
      break;
  }
}

}  // namespace

ZodBlockMonitorManager& ZodBlockMonitorManager::sharedManager() {
  return *ZodRuntime::current().shared<ZodBlockMonitorManager>([] {
    std::shared_ptr<ZodBlockMonitorManager> made(new ZodBlockMonitorManager());
    // Its thread is ended with the process's other threads, or when the
    // runtime lets go of it.
    pf::addProcessThreadStop([weak = std::weak_ptr<ZodBlockMonitorManager>(made)] {
      if (auto manager = weak.lock()) manager->stop();
      return true;
    });
    return made;
  });
}

void ZodBlockMonitorManager::enableMonitor(bool monitor, bool autoReporter, bool sameFrameFilter) {
  ZodBlockMonitorManager& manager = sharedManager();
  manager.setMonitor(monitor);
  manager.setNeedFilterRepeat(sameFrameFilter);
  if (auto port = ZodBlockMonitorConfigManager::blockReportPort()) port->enableReporter(autoReporter);
}

bool ZodBlockMonitorManager::checkLocalDataAndReport() {
  auto port = ZodBlockMonitorConfigManager::blockReportPort();
  return port ? port->checkLocalDataAndReport() : false;
}

ZodBlockMonitorManager::ZodBlockMonitorManager() : shared_(std::make_shared<Shared>()) {
  sample_.reserve(kSampleCapacity);
}

ZodBlockMonitorManager::~ZodBlockMonitorManager() {
  monitor_.store(false);
  needFilterRepeat_.store(false);
  stop();
}

void ZodBlockMonitorManager::toggleBlockMonitor(bool on) {
  setMonitor(on);
  if (on) {
    start();
  } else {
    stop();
  }
}

bool ZodBlockMonitorManager::isEnable() const {
  return monitor() && ZodBlockMonitorConfigManager::sharedManager().isMonitorEnable();
}

std::string ZodBlockMonitorManager::currentThreadText() {
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return pf::text::format("<Thread: %s, tid %d>", name, static_cast<int>(pf::system::currentThreadTid()));
}

void ZodBlockMonitorManager::start() {
  if (running_.load()) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitor: monitor is running ...");
    if (!isEnable()) stop();
    return;
  }
  if (!isEnable()) {
    stop();
    return;
  }
  subscribeLifecycle();
  pf::MutexLock lock(lifecycle_);
  if (running_.load()) return;
  pf::RunLoop& loop = pf::RunLoop::current();
  std::shared_ptr<Shared> shared = shared_;
  runloopObserver_ = loop.addObserver(
      pf::RunLoop::AllActivities,
      // The loop keeps the observer, so it outlives every call of it.
      [shared, watched = &loop](pf::RunLoop::Activity activity) {
        stampActivity(shared->activity, *watched, activity);
      },
      pf::RunLoop::kDefaultMode);
  observedLoop_ = loop.weak_from_this();
  {
    pf::MutexLock sharedLock(shared_->mutex);
    shared_->cancelled = false;
  }
  // Virtual time moves without waking anyone: the listener wakes the sleep
  // so it looks at the clock again.
  shared_->advanceListener = pf::Clock::addAdvanceListener([shared] {
    pf::MutexLock sharedLock(shared->mutex);
    shared->wake.notifyAll();
  });
  monitorIntervalTime_ = kInitialIntervalMs;
  blockLastTimeInterval_ = kInitialIntervalMs;
  running_.store(true);
  monitorThread_ = std::thread([this] {
    // A crash handler runs on it even when this thread's stack overflows.
    const pf::ThreadSignalStack signalStack;
    // "BlockMonitorThread" as far as a thread name holds (15 characters).
    ::pthread_setname_np(::pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
    onThreadMonitor();
  });
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitor: start the monitor thread");
}

void ZodBlockMonitorManager::stop() {
  if (!running_.load()) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitor: monitor is stop.");
    return;
  }
  // Before the lifecycle lock: dropping a subscription waits for its
  // callbacks running elsewhere, and the terminate callback itself stops.
  unsubscribeLifecycle();
  pf::MutexLock lock(lifecycle_);
  if (!running_.load()) return;
  {
    pf::MutexLock sharedLock(shared_->mutex);
    shared_->cancelled = true;
    shared_->wake.notifyAll();
  }
  if (auto loop = observedLoop_.lock()) loop->removeObserver(runloopObserver_);
  observedLoop_.reset();
  runloopObserver_ = 0;
  // The monitor thread never starts or stops itself, so this is another
  // thread.
  if (monitorThread_.joinable()) monitorThread_.join();
  pf::Clock::removeAdvanceListener(shared_->advanceListener);
  shared_->advanceListener = 0;
  running_.store(false);
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitor: stop monitor in the thread %s", currentThreadText().c_str());
}

void ZodBlockMonitorManager::subscribeLifecycle() {
  pf::MutexLock lock(mutex_);
  if (!lifecycleTokens_.empty()) return;
  auto& center = pf::NotificationCenter::defaultCenter();
  lifecycleTokens_.push_back(center.addObserver(this, pf::kApplicationWillTerminateNotification, nullptr,
                                                [this](const pf::Notification&) { observeAppWillTerminate(); }));
  lifecycleTokens_.push_back(center.addObserver(this, pf::kApplicationDidEnterBackgroundNotification, nullptr,
                                                [this](const pf::Notification&) { observeAppDidEnterBackground(); }));
  lifecycleTokens_.push_back(center.addObserver(this, pf::kApplicationWillEnterForegroundNotification, nullptr,
                                                [this](const pf::Notification&) { observeAppWillEnterForeground(); }));
}

void ZodBlockMonitorManager::unsubscribeLifecycle() {
  std::vector<pf::NotificationCenter::Token> tokens;
  {
    pf::MutexLock lock(mutex_);
    tokens.swap(lifecycleTokens_);
  }
  for (const auto token : tokens) pf::NotificationCenter::defaultCenter().removeObserver(token);
}

void ZodBlockMonitorManager::observeAppWillTerminate() {
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitor: app will terminate");
  stop();
}

void ZodBlockMonitorManager::observeAppDidEnterBackground() {
  needMonitorInLifecycle_.store(false);
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitor: app enter background");
}

void ZodBlockMonitorManager::observeAppWillEnterForeground() {
  needMonitorInLifecycle_.store(true);
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitor: app become active");
}

void ZodBlockMonitorManager::onThreadMonitor() {
  while (!shared_->isCancelled()) {
    // A fatal crash switches the monitor off: the crash handler cannot stop
    // this thread itself, so it sets the word this loop reads.
    if (stage::crashInProgress()) return;
    if (needMonitorInLifecycle_.load()) {
      if (!checkRunLoopTimeout()) {
        monitorIntervalTime_ = kInitialIntervalMs;
        blockLastTimeInterval_ = kInitialIntervalMs;
      } else if (!needFilterRepeat() || !checkBlockEqualed()) {
        dumpThreads();
      }
    }
    sleepInterval();
  }
}

bool ZodBlockMonitorManager::checkRunLoopTimeout() {
  // The shared record gets its type only when the next start decodes the
  // crash; the crash-in-progress word is what is set while one is handled.
  if (stage::crashInProgress() || !ZodCrashData::expData().type().empty()) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: there is an exception occur, ignore it");
    return false;
  }
  const std::uint64_t word = shared_->activity.load(std::memory_order_relaxed);
  const std::uint64_t stamped = word >> 1;
  const bool busy = (word & kBusyBit) != 0;
  const std::uint64_t now = monotonicMicros();
  // A time stamped at all, earlier than now.
  if (!busy || stamped == 0 || stamped >= now) return false;
  const std::uint64_t elapsed = now - stamped;
  const double timeout = ZodBlockMonitorConfigManager::sharedManager().runloopTimeout();
  if (static_cast<double>(elapsed) < timeout) return false;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitor: check runloop timeout %" PRIu64 " > %lu ms", elapsed / 1000,
             static_cast<unsigned long>(timeout / 1000));
  blockTime_ = static_cast<double>(elapsed / 1000);
  return true;
}

bool ZodBlockMonitorManager::checkBlockEqualed() {
  sample_.clear();
  ZodThreadCollector::dumpMainThreadStack([this](std::uint64_t address) {
    if (sample_.size() < static_cast<std::size_t>(kSampleCapacity)) sample_.push_back(address);
  });
  const bool same = sample_ == blockLastMainThreadStackPCArray_;
  if (same) {
    blockTime_ += monitorIntervalTime_;
    const double previous = monitorIntervalTime_;
    monitorIntervalTime_ += blockLastTimeInterval_;
    blockLastTimeInterval_ = previous;
  } else {
    monitorIntervalTime_ = kInitialIntervalMs;
    blockLastTimeInterval_ = kInitialIntervalMs;
    blockLastMainThreadStackPCArray_ = sample_;
  }
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockMonitor: check the block is %s, timeinterval = %lu",
             same ? "same" : "different", static_cast<unsigned long>(blockTime_));
  return same;
}

void ZodBlockMonitorManager::sleepInterval() {
  const int steps = static_cast<int>(monitorIntervalTime_ / kSleepStepMs);
  {
    pf::MutexLock lock(mutex_);
    // Only the latest sleeps are kept: the monitor runs for the life of the
    // app.
    if (sleepSteps_.size() >= kSleepHistory) {
      sleepSteps_.erase(sleepSteps_.begin(), sleepSteps_.begin() + kSleepHistory / 2);
    }
    sleepSteps_.push_back(steps);
  }
  for (int step = 0; step < steps; ++step) {
    const double due = pf::Clock::monotonic() + kSleepStepMs / 1000.0;
    pf::ScopedDeadline deadline(due);
    {
      pf::MutexLock lock(mutex_);
      ++stepsArmed_;
      sleepArmed_.notifyAll();
    }
    pf::MutexLock lock(shared_->mutex);
    for (;;) {
      if (shared_->cancelled) return;
      const double left = due - pf::Clock::monotonic();
      if (left <= 0) break;
      shared_->wake.waitFor(shared_->mutex, std::chrono::duration<double>(left));
    }
  }
}

void ZodBlockMonitorManager::dumpThreads() {
  // Written at every log level.
  pf::log(pf::text::format("Ruzar: Dump the live threads with block duration: %lu ms",
                           static_cast<unsigned long>(blockTime_)));
  ZodSandboxManager::sharedManager()->saveBlockDumpData(ZodThreadCollector::dumpLiveThreads());
  dumpsWritten_.fetch_add(1);
  blockTime_ = 0;
}

std::uint64_t ZodBlockMonitorManager::stepsArmed() const {
  pf::MutexLock lock(mutex_);
  return stepsArmed_;
}

std::vector<int> ZodBlockMonitorManager::sleepSteps() const {
  pf::MutexLock lock(mutex_);
  return sleepSteps_;
}

bool ZodBlockMonitorManager::waitForStepArmedAfter(std::uint64_t count, double timeoutSeconds) {
  pf::MutexLock lock(mutex_);
  const double end = pf::Clock::realMonotonic() + timeoutSeconds;
  while (stepsArmed_ <= count) {
    const double left = end - pf::Clock::realMonotonic();
    if (left <= 0) return false;
    sleepArmed_.waitFor(mutex_, std::chrono::duration<double>(left));
  }
  return true;
}

}  // namespace zod
