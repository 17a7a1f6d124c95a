// The chain's queues: how a context reaches its ancestors.
#include "platform/coredata/ManagedObjectContext.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/coredata/internal/ContextShared.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/QueueCheck.h"
#include "platform/foundation/RunLoop.h"

namespace pf {

using namespace coredata;

namespace {

using Impl = ManagedObjectContext::Impl;

// The ancestors the calling thread holds in chain passes, outermost first,
// and how many of those holds park the main thread for it.
thread_local std::vector<const Impl*> t_held;
thread_local int t_mainParked = 0;

bool heldByThisThread(const Impl* c) {
  return std::find(t_held.begin(), t_held.end(), c) != t_held.end();
}

struct Held {
  explicit Held(const Impl* c) { t_held.push_back(c); }
  ~Held() { t_held.pop_back(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
};

// The main thread, parked in a task of the main queue: between two of that
// queue's tasks, touching nothing, until the holder releases it.
class MainParking {
 public:
  // Returns once the main thread is parked.
  static std::shared_ptr<MainParking> park() {
    auto p = std::make_shared<MainParking>();
    dispatch::async(dispatch::mainQueue(), [p] { p->stayParked(); });
    MutexLock lock(p->mutex_);
    while (!p->parked_) p->cv_.wait(p->mutex_);
    return p;
  }
  void release() PF_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    released_ = true;
    cv_.notifyAll();
  }

 private:
  void stayParked() PF_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    parked_ = true;
    cv_.notifyAll();
    while (!released_) cv_.wait(mutex_);
  }

  Mutex mutex_;
  CondVar cv_;
  bool parked_ PF_GUARDED_BY(mutex_) = false;
  bool released_ PF_GUARDED_BY(mutex_) = false;
};

void beforeWait() {
  if (auto hook = g_beforeAncestorWait.load()) hook();
}

// Holds `c` and, from inside that hold, its own ancestors; then runs `fn`.
void holdFrom(const ManagedObjectContextPtr& c, const std::function<void()>& fn) {
  if (!c || heldByThisThread(&I(*c))) {
    fn();
    return;
  }
  auto& a = I(*c);
  auto enter = [&] {
    ManagedObjectContextPtr next;
    ContextLock g(*a.lock);
    Held held(&a);
    next = a.parent;
    holdFrom(next, fn);
  };
  if (c->concurrencyType() == ConcurrencyType::MainQueue) {
    if (RunLoop::isMainThread() || t_mainParked > 0) {
      enter();
      return;
    }
    beforeWait();
    auto parking = MainParking::park();
    struct Unpark {
      MainParking& p;
      ~Unpark() {
        --t_mainParked;
        p.release();
      }
    };
    ++t_mainParked;
    Unpark unpark{*parking};
    enter();
    return;
  }
  if (dispatch::isOnQueue(c->queue())) {
    enter();
    return;
  }
  beforeWait();
  dispatch::sync(c->queue(), enter);
}

}  // namespace

void ManagedObjectContext::Impl::withChainHeld(const std::function<void()>& fn) {
  holdFrom(parent, fn);
}

bool ManagedObjectContext::Impl::needsChainHold() const {
  return parent && !heldByThisThread(&I(*parent));
}

bool ManagedObjectContext::Impl::heldHere() const {
  if (heldByThisThread(this)) return true;
  if (self->concurrencyType() == ConcurrencyType::MainQueue) {
    return RunLoop::isMainThread() || t_mainParked > 0;
  }
  return dispatch::isOnQueue(self->queue());
}

}  // namespace pf
