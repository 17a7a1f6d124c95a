/*
 * Drives a progress view from the byte counts of a session task or a connection operation. For a
 * task, observeTask adds a byte count observer and a state observer, and completion removes both;
 * for an operation, progressBlock wraps the block already set. Both routes compute the fraction on
 * the main queue and hold the view weakly. The task route reads the animated flag from the view at
 * each update, while the operation route fixes it when the block is made.
 */
#include "http/ui/UIProgressView+HTNetworking.h"

#include "http/ui/internal/HTAssociated.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"

namespace http::UIProgressViewHT {
namespace {

// Separate keys let one view animate uploads and not downloads, or the reverse.
constexpr const char* kUploadAnimatedKey = "ht_uploadProgressAnimated";
constexpr const char* kDownloadAnimatedKey = "ht_downloadProgressAnimated";

// A block that calls `previous` (when any), then shows total / expected on
// the view when something is expected.
HTURLConnectionOperation::ProgressBlock progressBlock(const std::shared_ptr<pf::ProgressView>& view,
                                                      HTURLConnectionOperation::ProgressBlock previous, bool animated) {
  std::weak_ptr<pf::ProgressView> weakView = view;
  return [weakView, previous, animated](std::int64_t bytes, std::int64_t total, std::int64_t expected) {
    // Called first and on the calling thread, even when the expected total is unknown and the view
    // is not updated.
    if (previous) previous(bytes, total, expected);
    // Keeps a zero or negative total out of the division: 512 of 2048 bytes shows 0.25, while an
    // expected count of 0 or -1 shows nothing. The casts matter too, as integer division would
    // give 0 for 512 / 2048.
    if (expected < 1) return;
    pf::dispatch::async(pf::dispatch::mainQueue(), [weakView, total, expected, animated] {
      if (auto view = weakView.lock())
        view->setProgress(static_cast<float>(total) / static_cast<float>(expected), animated);
    });
  };
}

// Which counts a task binding follows.
enum class Direction { Upload, Download };

// Follows the task's state and one of its byte counts (the binding's
// context) until the task completes; a change of the count with something
// expected is shown on the main queue.
void observeTask(const std::shared_ptr<pf::ProgressView>& view, const std::shared_ptr<pf::net::URLSessionTask>& task,
                 Direction direction) {
  struct Observation {
    std::uint64_t state = 0;
    std::uint64_t bytes = 0;
  };
  // Shared because the state observer needs both ids, and its own is not known until
  // addStateObserver returns.
  auto ids = std::make_shared<Observation>();
  std::weak_ptr<pf::ProgressView> weakView = view;
  // The task holds these observers, so a strong pointer inside them would keep the task alive
  // through itself.
  std::weak_ptr<pf::net::URLSessionTask> weakTask = task;
  const char* const countKeyPath = direction == Direction::Upload ? "countOfBytesSent" : "countOfBytesReceived";
  // The state observer removes both only once both are registered.
  auto guard = std::make_shared<pf::Mutex>();
  // Held until observeTask returns, after both ids are stored. The mutex is declared first, so it
  // outlives this lock.
  pf::MutexLock hold(*guard);
  ids->bytes = task->addByteCountObserver([weakView, weakTask, direction, countKeyPath](std::string_view keyPath) {
    if (keyPath != countKeyPath) return;
    auto task = weakTask.lock();
    if (!task) return;
    // Checked before anything is queued, so an unknown total never reaches the division below.
    const bool expected = direction == Direction::Upload ? task->countOfBytesExpectedToSend() > 0
                                                         : task->countOfBytesExpectedToReceive() > 0;
    if (!expected) return;
    // Holds the task strongly so its counts can still be read when the block runs. They are read
    // then, not at the time of the change, so several queued updates may show the same latest
    // fraction.
    pf::dispatch::async(pf::dispatch::mainQueue(), [weakView, task, direction] {
      auto view = weakView.lock();
      if (!view) return;
      if (direction == Direction::Upload) {
        view->setProgress(
            static_cast<float>(task->countOfBytesSent()) / static_cast<float>(task->countOfBytesExpectedToSend()),
            ht_uploadProgressAnimated(*view));
      } else {
        view->setProgress(static_cast<float>(task->countOfBytesReceived()) /
                              static_cast<float>(task->countOfBytesExpectedToReceive()),
                          ht_downloadProgressAnimated(*view));
      }
    });
  });
  ids->state =
      task->addStateObserver([weakTask, ids, guard](pf::net::URLSessionTaskState, pf::net::URLSessionTaskState now) {
        if (now != pf::net::URLSessionTaskState::Completed) return;
        auto task = weakTask.lock();
        if (!task) return;
        // A completion reported on another thread waits here until registration is over; without
        // the wait it could remove observers by ids that are still 0.
        pf::MutexLock l(*guard);
        task->removeByteCountObserver(ids->bytes);
        task->removeStateObserver(ids->state);
      });
  // A task that completed meanwhile (or before) reports no further change.
  if (task->state() == pf::net::URLSessionTaskState::Completed) {
    task->removeByteCountObserver(ids->bytes);
    task->removeStateObserver(ids->state);
  }
}

}  // namespace

void setProgressWithUploadProgressOfTask(const std::shared_ptr<pf::ProgressView>& view,
                                         const std::shared_ptr<pf::net::URLSessionTask>& task, bool animated) {
  observeTask(view, task, Direction::Upload);
  // The flag belongs to the view, not the task, so binding a second upload changes the animation
  // for the first too. Updates go through the main queue, so for a call on the main thread the
  // flag is set before any of them is shown.
  ht_setUploadProgressAnimated(*view, animated);
}

void setProgressWithDownloadProgressOfTask(const std::shared_ptr<pf::ProgressView>& view,
                                           const std::shared_ptr<pf::net::URLSessionTask>& task, bool animated) {
  observeTask(view, task, Direction::Download);
  ht_setDownloadProgressAnimated(*view, animated);
}

bool ht_uploadProgressAnimated(const pf::ProgressView& view) {
  return internal::associated<bool>(view, kUploadAnimatedKey);
}

void ht_setUploadProgressAnimated(const pf::ProgressView& view, bool animated) {
  internal::setAssociated(view, kUploadAnimatedKey, animated);
}

bool ht_downloadProgressAnimated(const pf::ProgressView& view) {
  return internal::associated<bool>(view, kDownloadAnimatedKey);
}

void ht_setDownloadProgressAnimated(const pf::ProgressView& view, bool animated) {
  internal::setAssociated(view, kDownloadAnimatedKey, animated);
}

void setProgressWithUploadProgressOfOperation(const std::shared_ptr<pf::ProgressView>& view,
                                              const std::shared_ptr<HTURLConnectionOperation>& operation,
                                              bool animated) {
  // The block already set is wrapped, not replaced, so binding two views to one operation updates
  // both.
  operation->setUploadProgressBlock(progressBlock(view, operation->uploadProgressBlock(), animated));
}

void setProgressWithDownloadProgressOfOperation(const std::shared_ptr<pf::ProgressView>& view,
                                                const std::shared_ptr<HTURLConnectionOperation>& operation,
                                                bool animated) {
  operation->setDownloadProgressBlock(progressBlock(view, operation->downloadProgressBlock(), animated));
}

}  // namespace http::UIProgressViewHT
