// The chain's queues: how a context reaches its ancestors.
#include "platform/coredata/ManagedObjectContext.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "platform/coredata/internal/ContextShared.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/QueueCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/NoDestructor.h"

namespace pf {

using namespace coredata;

namespace {

using Impl = ManagedObjectContext::Impl;

// The ancestors the calling thread holds in chain passes, outermost first,
// and how many of those holds park the main thread for it.
PF_THREAD_EXIT_DESTRUCTOR_BEGIN
thread_local std::vector<const Impl*> t_held;
PF_THREAD_EXIT_DESTRUCTOR_END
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

// The main thread, parked in a task of the main queue, serving the other
// threads' turns at the main-queue contexts one at a time: a chain pass's hold
// (the main thread waits, touching nothing, until the holder is done) or a
// main-queue context's performAndWait block (run here, on the main thread).
// A background import needs several such turns per object (the fetch, the new
// ids, the save into the main context, the main context's own save); one
// parking serves them as they come, so they do not each wait for the main
// loop to come round. While it waits for the next turn, a hold, or a block
// that needs the main queue's turn but not its thread, is lent to the asking
// thread: the main thread sleeps on, touching nothing, until that is done.
// A parking ends once its share of turns is used up (kParkingShare), or when
// no turn is asked for within kIdleWait, so the main loop still turns
// regularly.
class MainServer {
 public:
  static MainServer& shared() {
    static MainServer* s = new MainServer;  // never destroyed: workers may call it late
    return *s;
  }

  // Marks a perform onto a main-queue context by the calling thread: a later
  // performAndWait of that thread is served only by a parking queued after
  // it, so it runs after that perform's block, as on a serial queue.
  void notePerform() PF_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    t_lastPerform = ++sequence_;
  }

  // Waits for the main thread's turn; with `block`, runs it there and returns
  // when it is done; without one, returns with the main thread parked until
  // release(). A block that stands for a hold comes after nothing in
  // particular, as a hold does; other blocks come after this thread's
  // performs.
  void acquire(const std::function<void()>* block, bool afterPerforms = true)
      PF_EXCLUDES(mutex_) {
    Request r;
    r.block = block;
    r.after = block && afterPerforms ? t_lastPerform : 0;
    MutexLock lock(mutex_);
    pending_.push_back(&r);
    if (newestParking_ <= r.after) postParking();
    cv_.notifyAll();
    while (!(block ? r.done : r.granted)) cv_.wait(mutex_);
  }

  // Takes the main thread's turn for a hold without waking it, when a
  // parking sits idle waiting for the next turn and nothing is in line: the
  // main thread, asleep in that parking, stays there until release(). True
  // when taken; the hold then counts as one of the parking's turns. With
  // `afterPerforms`, only from a parking queued after this thread's last
  // perform onto a main-queue context (that block has run then), as a block
  // given to performAndWait must come after it.
  bool tryLend(bool afterPerforms = false) PF_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!idleTurns_ || holding_ || !pending_.empty() || *idleTurns_ >= kParkingShare) {
      return false;
    }
    if (afterPerforms && idleSequence_ <= t_lastPerform) return false;
    *idleTurns_ += kLentTurn;
    holding_ = true;
    return true;
  }

  void release() PF_EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    holding_ = false;
    // The parking needs no wake-up when no one is in line: it finds the hold
    // over when its wait ends, and meanwhile lends the next hold as it is.
    if (!pending_.empty()) cv_.notifyAll();
  }

 private:
  struct Request {
    const std::function<void()>* block = nullptr;
    std::uint64_t after = 0;  // served only by a parking queued after this sequence
    bool granted = false;
    bool done = false;
  };
  // A parking's share of turns, in units: a turn the main thread serves (a
  // block it runs, a hold it grants) costs kServedTurn, a hold lent out of
  // its wait kLentTurn. The share bounds how long the main loop stays parked;
  // a lent turn spares the main thread its two hand-overs, so more of them
  // fit in about the same time.
  static constexpr int kServedTurn = 2;
  static constexpr int kLentTurn = 1;
  static constexpr int kParkingShare = 16 * kServedTurn;
  static constexpr auto kIdleWait = std::chrono::milliseconds(3);

  void postParking() PF_REQUIRES(mutex_) {
    std::uint64_t seq = ++sequence_;
    newestParking_ = seq;
    ++alive_;
    dispatch::async(dispatch::mainQueue(), [this, seq] { park(seq); });
  }

  // The first pending request this parking may serve.
  Request* next(std::uint64_t seq) PF_REQUIRES(mutex_) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if ((*it)->after < seq) {
        Request* r = *it;
        pending_.erase(it);
        return r;
      }
    }
    return nullptr;
  }

  bool hasServable(std::uint64_t seq) const PF_REQUIRES(mutex_) {
    for (const Request* r : pending_) {
      if (r->after < seq) return true;
    }
    return false;
  }

  void park(std::uint64_t seq) PF_EXCLUDES(mutex_) {
    mutex_.lock();
    int turns = 0;
    for (;;) {
      // No turn is served while another thread holds the main thread here.
      Request* r = holding_ || turns >= kParkingShare ? nullptr : next(seq);
      if (!r) {
        if (!holding_ && turns >= kParkingShare) break;
        // Idle, or held: either way a hold may be lent out of this wait
        // (tryLend) as soon as no hold is in progress, which counts among the
        // turns and keeps the parking going. A holder's release wakes this
        // wait only for a request in line, so a hold that follows another
        // costs the main thread no wake-up either.
        const int turnsBefore = turns;
        idleTurns_ = &turns;
        idleSequence_ = seq;
        cv_.waitFor(mutex_, kIdleWait);
        idleTurns_ = nullptr;
        if (holding_ || turns != turnsBefore || hasServable(seq)) continue;
        break;
      }
      turns += kServedTurn;
      if (r->block) {
        mutex_.unlock();
        (*r->block)();
        mutex_.lock();
        r->done = true;
        cv_.notifyAll();
      } else {
        holding_ = true;
        r->granted = true;
        cv_.notifyAll();
      }
    }
    --alive_;
    if (alive_ == 0) newestParking_ = 0;
    // Requests this parking could not serve (its share is used up, or they
    // came after a newer perform) get a parking of their own.
    if (!pending_.empty() && newestParking_ <= maxAfter()) postParking();
    mutex_.unlock();
  }

  std::uint64_t maxAfter() const PF_REQUIRES(mutex_) {
    std::uint64_t m = 0;
    for (const Request* r : pending_) m = std::max(m, r->after);
    return m;
  }

  static thread_local std::uint64_t t_lastPerform;

  Mutex mutex_;
  CondVar cv_;
  std::deque<Request*> pending_ PF_GUARDED_BY(mutex_);
  std::uint64_t sequence_ PF_GUARDED_BY(mutex_) = 0;
  std::uint64_t newestParking_ PF_GUARDED_BY(mutex_) = 0;  // 0: none queued or running
  int alive_ PF_GUARDED_BY(mutex_) = 0;
  bool holding_ PF_GUARDED_BY(mutex_) = false;
  // The turn count of the parking in its wait, if one is: a hold lent out of
  // that wait counts there.
  int* idleTurns_ PF_GUARDED_BY(mutex_) = nullptr;
  // The queue sequence of that parking.
  std::uint64_t idleSequence_ PF_GUARDED_BY(mutex_) = 0;
};

thread_local std::uint64_t MainServer::t_lastPerform = 0;

void beforeWait() {
  if (auto hook = g_beforeAncestorWait.load()) hook();
}

// True when the calling thread runs on the queue of a private-queue ancestor
// of `c`.
bool onPrivateAncestorQueue(const ManagedObjectContextPtr& c) {
  int depth = 0;
  for (auto a = c->parentContext(); a && depth < 64; a = a->parentContext(), ++depth) {
    if (a->concurrencyType() != ConcurrencyType::MainQueue && dispatch::isOnQueue(a->queue())) {
      return true;
    }
  }
  return false;
}

// Holds `c` and, from inside that hold, its own ancestors; then runs `fn`.
void holdFrom(const ManagedObjectContextPtr& c, const std::function<void()>& fn) {
  if (!c || heldByThisThread(&I(*c))) {
    fn();
    return;
  }
  auto& a = I(*c);
  auto enter = [&] {
    MutexLock g(a.mutex);
    Held held(&a);
    holdFrom(a.parentPtr(), fn);
  };
  if (c->concurrencyType() == ConcurrencyType::MainQueue) {
    if (RunLoop::isMainThread() || t_mainParked > 0) {
      enter();
      return;
    }
    beforeWait();
    struct Unpark {
      ~Unpark() {
        --t_mainParked;
        MainServer::shared().release();
      }
    };
    if (MainServer::shared().tryLend()) {
      // The main thread sits idle in a parking already (typically the one
      // that served this thread's last turn): holding it there costs no
      // hand-over at all.
      ++t_mainParked;
      Unpark unpark;
      enter();
      return;
    }
    if (t_held.empty() && !onPrivateAncestorQueue(c)) {
      // The first hold of a chain pass: the main thread runs the pass itself
      // (the caller's own lock stays with the caller, which only waits), one
      // hand-over fewer than parking the main thread for this thread. Inside
      // the pass every ancestor is then the main thread's to hold, as the
      // main-queue context's own code would. A pass that started below holds
      // a private ancestor on this thread, which the main thread could not
      // reach: that one parks the main thread instead; so does a caller on
      // the queue of one of the main-queue context's own ancestors, which
      // the main thread would wait for.
      std::function<void()> onMain = enter;
      MainServer::shared().acquire(&onMain, false);
      return;
    }
    MainServer::shared().acquire(nullptr);
    ++t_mainParked;
    Unpark unpark;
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
  holdFrom(parentPtr(), fn);
}

void ManagedObjectContext::Impl::notePerformOnMain() { MainServer::shared().notePerform(); }

bool ManagedObjectContext::Impl::runWhileMainLent(const std::function<void()>& block,
                                                  const std::function<bool()>& allowed) {
  if (t_mainParked > 0 || !MainServer::shared().tryLend(true)) return false;
  struct Unpark {
    ~Unpark() {
      --t_mainParked;
      MainServer::shared().release();
    }
  };
  ++t_mainParked;
  Unpark unpark;
  if (allowed && !allowed()) return false;
  block();
  return true;
}

void ManagedObjectContext::Impl::performOnMain(const std::function<void()>& block) {
  if (t_mainParked > 0) {
    // The main thread waits for this thread already: as before, a plain sync.
    dispatch::sync(dispatch::mainQueue(), block);
    return;
  }
  MainServer::shared().acquire(&block);
}

ManagedObjectContext::Impl::CleanAncestors::CleanAncestors(const Impl& c) {
  for (const auto& a : c.ancestors()) {
    Impl& ai = I(*a);
    // One this thread holds already (its lock taken) leaves the caller to
    // the usual way.
    if (ai.heldHere() || !lock(ai)) {
      release();
      return;
    }
  }
  held_ = true;
}

bool ManagedObjectContext::Impl::CleanAncestors::lock(Impl& ai) {
  ai.mutex.lock();
  locked_.push_back(&ai);
  t_held.push_back(&ai);
  return ai.inserted.empty() && ai.updated.empty() && ai.deleted.empty();
}

void ManagedObjectContext::Impl::CleanAncestors::release() {
  // The nearest ancestor's lock was taken first: released last.
  while (!locked_.empty()) {
    t_held.pop_back();
    locked_.back()->mutex.unlock();
    locked_.pop_back();
  }
  held_ = false;
}

bool ManagedObjectContext::Impl::needsChainHold() const {
  MutexLock g(linkMutex);
  return parent && !heldByThisThread(&I(*parent));
}

void ManagedObjectContext::Impl::assumeChainHeld() const { PF_DCHECK_ON_QUEUE(heldHere()); }

void ManagedObjectContext::Impl::assumeHeldFrom(const Impl& caller) const {
  if (this != &caller) assumeChainHeld();
}

bool ManagedObjectContext::Impl::heldHere() const {
  if (heldByThisThread(this)) return true;
  if (self->concurrencyType() == ConcurrencyType::MainQueue) {
    return RunLoop::isMainThread() || t_mainParked > 0;
  }
  return dispatch::isOnQueue(self->queue());
}

}  // namespace pf
