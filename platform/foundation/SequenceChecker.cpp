/*
 * Remembers which serial queue or thread an object belongs to and tests callers against it. An
 * explicit bind or, failing that, the first checked call fixes the owner; later checks only
 * compare, until unbind() or another bind. That state is read and written under mutex_.
 */
#include "platform/foundation/SequenceChecker.h"

#include "platform/foundation/Dispatch.h"

namespace pf {

void SequenceCheckerImpl::bindToQueue(const std::shared_ptr<dispatch::Queue>& queue) {
  MutexLock lock(mutex_);
  binding_ = Binding::Queue;
  queue_ = queue.get();
  // The label is copied now, so a failure can still name a queue that has since gone.
  where_ = queue && queue == dispatch::mainQueue() ? "the main thread"
                                                   : "the queue \"" + (queue ? queue->label() : "") + "\"";
}

void SequenceCheckerImpl::bindToMainThread() { bindToQueue(dispatch::mainQueue()); }

void SequenceCheckerImpl::unbind() {
  MutexLock lock(mutex_);
  // thread_ may stay stale: it is read only under Binding::Thread, which sets it first.
  binding_ = Binding::None;
  queue_ = nullptr;
  where_.clear();
}

bool SequenceCheckerImpl::validLocked() const {
  switch (binding_) {
    case Binding::None:
      if (const dispatch::Queue* q = dispatch::currentSerialQueue()) {
        binding_ = Binding::Queue;
        queue_ = q;
        where_ = q == dispatch::mainQueue().get() ? "the main thread"
                                                   : "the queue \"" + q->label() + "\"";
      } else {
        binding_ = Binding::Thread;
        thread_ = std::this_thread::get_id();
        where_ = "its thread";
      }
      return true;
    case Binding::Queue:
      // Comparing with currentSerialQueue() instead would refuse a caller inside a nested sync.
      return dispatch::isOnQueue(queue_);
    case Binding::Thread:
      return thread_ == std::this_thread::get_id();
  }
  return false;
}

bool SequenceCheckerImpl::calledOnValidSequence() const {
  MutexLock lock(mutex_);
  return validLocked();
}

void SequenceCheckerImpl::check(const char* function, const char* file, int line) const {
  // Copied under the lock, since the failure is reported after its release, when another thread
  // may rebind.
  std::string where;
  {
    MutexLock lock(mutex_);
    if (validLocked()) return;
    where = where_;
  }
  dispatch::failSequenceCheck(function, where.c_str(), file, line);
}

}  // namespace pf
