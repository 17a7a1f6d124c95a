// pf::Progress — the platform's progress object: how many units of a piece
// of work are done out of how many, and handlers a user interface calls to
// pause or cancel that work.
//
// Counts may be set and read from any thread. pause() and cancel() call
// their handler on the calling thread, at most once per change (a second
// pause without a resume in between calls nothing); the handlers are called
// without any lock held, so they may read or change the progress.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/foundation/Mutex.h"

namespace pf {

class Progress {
  struct Tag {};

 public:
  static std::shared_ptr<Progress> progressWithTotalUnitCount(std::int64_t total);
  Progress(Tag, std::int64_t total) : total_(total) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  std::int64_t totalUnitCount() const { return total_.load(); }
  void setTotalUnitCount(std::int64_t total) { total_.store(total); }
  std::int64_t completedUnitCount() const { return completed_.load(); }
  void setCompletedUnitCount(std::int64_t completed) { completed_.store(completed); }
  // completed / total; 0 while the total is not positive (unknown or empty).
  double fractionCompleted() const;

  bool isPaused() const;
  bool isCancelled() const;
  void setPausingHandler(std::function<void()> handler);
  void setResumingHandler(std::function<void()> handler);
  void setCancellationHandler(std::function<void()> handler);
  void pause();
  void resume();
  void cancel();

 private:
  std::atomic<std::int64_t> total_;
  std::atomic<std::int64_t> completed_{0};
  mutable Mutex mutex_;
  bool paused_ PF_GUARDED_BY(mutex_) = false;
  bool cancelled_ PF_GUARDED_BY(mutex_) = false;
  std::function<void()> pausing_ PF_GUARDED_BY(mutex_);
  std::function<void()> resuming_ PF_GUARDED_BY(mutex_);
  std::function<void()> cancellation_ PF_GUARDED_BY(mutex_);
};

using ProgressPtr = std::shared_ptr<Progress>;

}  // namespace pf
