/*
 * Keeps the paused and cancelled flags under one mutex; each change picks its handler inside the
 * lock and runs it after release. Cancelling is final: afterwards pause and resume do nothing, and
 * paused_ keeps its last value.
 */
#include "platform/foundation/Progress.h"

namespace pf {

std::shared_ptr<Progress> Progress::progressWithTotalUnitCount(std::int64_t total) {
  return std::make_shared<Progress>(Tag{}, total);
}

double Progress::fractionCompleted() const {
  // Loaded once, so the check and the division use the same total. The result is not clamped: 15
  // of 10 gives 1.5.
  std::int64_t total = total_.load();
  if (total <= 0) return 0.0;
  return static_cast<double>(completed_.load()) / static_cast<double>(total);
}

bool Progress::isPaused() const {
  MutexLock lock(mutex_);
  return paused_;
}

bool Progress::isCancelled() const {
  MutexLock lock(mutex_);
  return cancelled_;
}

void Progress::setPausingHandler(std::function<void()> handler) {
  MutexLock lock(mutex_);
  pausing_ = std::move(handler);
}

void Progress::setResumingHandler(std::function<void()> handler) {
  MutexLock lock(mutex_);
  resuming_ = std::move(handler);
}

void Progress::setCancellationHandler(std::function<void()> handler) {
  MutexLock lock(mutex_);
  cancellation_ = std::move(handler);
}

void Progress::pause() {
  std::function<void()> handler;
  {
    MutexLock lock(mutex_);
    if (paused_ || cancelled_) return;
    paused_ = true;
    // The copy stays callable even if another thread replaces pausing_ meanwhile.
    handler = pausing_;
  }
  if (handler) handler();
}

void Progress::resume() {
  std::function<void()> handler;
  {
    MutexLock lock(mutex_);
    if (!paused_ || cancelled_) return;
    paused_ = false;
    handler = resuming_;
  }
  if (handler) handler();
}

void Progress::cancel() {
  std::function<void()> handler;
  {
    MutexLock lock(mutex_);
    if (cancelled_) return;
    // Nothing resets this flag, so a cancellation handler set later is never called.
    cancelled_ = true;
    handler = cancellation_;
  }
  if (handler) handler();
}

}  // namespace pf
