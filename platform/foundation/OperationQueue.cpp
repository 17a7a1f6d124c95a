/*
 * Runs operations on the dispatch queues once their dependencies allow it, within each queue's
 * bound. Adding, finishing, cancelling, resuming and changing the bound all lead to
 * OperationQueueState::schedule, which marks ready operations Scheduled, counts them in
 * `executing` and starts them. A synchronous operation gives its place back when start() returns,
 * an asynchronous one in finishAsynchronously(); both go through finished(), which schedules
 * again. Finishing also reaches the dependents, which may belong to other queues, and has their
 * queues schedule. main() and completion blocks run with none of these mutexes held.
 */
#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace pf {

namespace {
// The queue whose operation the calling thread is running, if any.
thread_local const OperationQueueState* t_currentQueue = nullptr;

// When a wait of `seconds` ends (bounded, so that a huge time-out cannot
// overflow the clock).
std::chrono::steady_clock::time_point deadlineAfter(double seconds) {
  // Written as a negated comparison so that NaN is bounded too. With nanosecond ticks 1e9 seconds
  // is 1e18, which fits a signed 64-bit count (about 9.2e18).
  if (!(seconds <= 1e9)) seconds = 1e9;
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}
}  // namespace

// What a queue is, shared with its operations and with the tasks it has
// submitted. Lock order: a queue's mutex may be held while an operation's is
// taken, never the other way round.
struct OperationQueueState : std::enable_shared_from_this<OperationQueueState> {
  mutable Mutex mutex;
  CondVar idle;
  std::vector<std::shared_ptr<Operation>> ops PF_GUARDED_BY(mutex);  // added, not finished
  long maxConcurrent PF_GUARDED_BY(mutex) = OperationQueue::kDefaultMaxConcurrentOperationCount;
  // Counts places handed out: it rises when schedule() picks an operation, before that operation
  // has begun to run.
  long executing PF_GUARDED_BY(mutex) = 0;
  bool suspended PF_GUARDED_BY(mutex) = false;
  bool isMain = false;  // set before the queue is shared
  std::string name PF_GUARDED_BY(mutex);
  // Held while operations are outstanding, so that they run even after the
  // owner has let go of the queue.
  std::shared_ptr<OperationQueueState> keepAlive PF_GUARDED_BY(mutex);

  dispatch::QueuePtr target() const {
    return isMain ? dispatch::mainQueue() : dispatch::globalQueue();
  }

  // Starts whatever is ready, as far as the concurrency bound allows.
  void schedule() {
    // Filled under the mutex but started after it is released, because an operation started in
    // place may finish and lock this queue again.
    std::vector<std::shared_ptr<Operation>> toStart;
    {
      MutexLock lock(mutex);
      if (suspended) return;
      // A negative bound means no limit. A bound of 0 starts nothing, as 0 >= 0 returns at once.
      const long limit = maxConcurrent < 0 ? std::numeric_limits<long>::max() : maxConcurrent;
      if (executing >= limit) return;
      std::vector<std::shared_ptr<Operation>> ready;
      for (auto& op : ops) {
        bool pending;
        {
          // Released before isReady() and queuePriority(), which lock the operation themselves.
          MutexLock opLock(op->mutex_);
          pending = op->state_ == Operation::State::Pending;
        }
        // isReady() is virtual and is called here with the queue's mutex held, so an override must
        // not call back into this queue.
        if (pending && op->isReady()) ready.push_back(op);
      }
      // Equal priorities keep the order they were added in. With two free places and Normal A,
      // High B, Normal C waiting, B and A are started and C waits.
      std::stable_sort(ready.begin(), ready.end(), [](const auto& a, const auto& b) {
        return static_cast<int>(a->queuePriority()) > static_cast<int>(b->queuePriority());
      });
      for (auto& op : ready) {
        if (executing >= limit) break;
        {
          MutexLock opLock(op->mutex_);
          // A direct start() on another thread may have moved the operation on since the first
          // pass; it then takes no place.
          if (op->state_ != Operation::State::Pending) continue;
          // Scheduled keeps later passes from picking the operation again before it has started.
          op->state_ = Operation::State::Scheduled;
          op->holdsQueuePlace_ = true;
        }
        ++executing;
        toStart.push_back(op);
      }
    }
    auto q = target();
    for (auto& op : toStart) {
      // The task owns both the state and the operation, so either may lose its other owners before
      // a worker gets to it.
      auto run = [self = shared_from_this(), op] {
        // Restored afterwards because runs can nest: an operation that finishes may start another
        // queue's operation on this same thread.
        const OperationQueueState* outer = t_currentQueue;
        t_currentQueue = self.get();
        op->start();
        t_currentQueue = outer;
        if (!op->isAsynchronous()) {
          {
            MutexLock opLock(op->mutex_);
            op->holdsQueuePlace_ = false;
          }
          self->finished(op, true);
          return;
        }
        // An asynchronous operation that refused to start (no longer ready)
        // gives its place back and waits to be scheduled again; one that
        // started keeps the place until finishAsynchronously().
        bool giveBack = false;
        {
          MutexLock opLock(op->mutex_);
          // Still Scheduled after start() means that start() turned it down, since a started
          // operation is Executing or Finished by now.
          if (op->state_ == Operation::State::Scheduled) {
            op->state_ = Operation::State::Pending;
            giveBack = op->holdsQueuePlace_;
            op->holdsQueuePlace_ = false;
          }
        }
        if (giveBack) {
          {
            MutexLock lock(self->mutex);
            --self->executing;
          }
          self->schedule();
        }
      };
      // Running in place can re-enter schedule() through finished(), which is why no lock is held
      // here. The main queue always dispatches, as its operations belong on the main thread.
      if (!isMain && op->startsOnSchedulingThread()) {
        run();
      } else {
        dispatch::async(q, std::move(run));
      }
    }
  }

  // `op` has finished; `heldPlace` when it counted against the bound.
  void finished(const std::shared_ptr<Operation>& op, bool heldPlace) {
    // Declared outside the locked block so that the state, and the mutex in it, is let go only
    // after the unlock and the schedule() below.
    std::shared_ptr<OperationQueueState> released;  // may be the last reference
    {
      MutexLock lock(mutex);
      // False for an asynchronous operation that was started directly: it was never counted, so
      // subtracting would let one operation too many run.
      if (heldPlace) --executing;
      ops.erase(std::remove(ops.begin(), ops.end(), op), ops.end());
      if (ops.empty()) {
        idle.notifyAll();
        released = std::move(keepAlive);
      }
    }
    schedule();
  }
};

// ---------------------------------------------------------------------------

Operation::Operation() = default;
Operation::~Operation() = default;

// A queue calls this with the operation Scheduled, which passes the checks just as Pending does.
void Operation::start() {
  {
    MutexLock lock(mutex_);
    if (state_ == State::Executing || state_ == State::Finished) {
      logf("Operation: \"%s\" was started a second time; ignored", name_.c_str());
      return;
    }
  }
  if (!isReady()) {
    logf("Operation: \"%s\" was started before its dependencies finished; not started",
         name().c_str());
    return;
  }
  bool cancelled;
  {
    MutexLock lock(mutex_);
    // Checked again because the mutex was released for isReady(): of two threads that passed the
    // first check, only one gets to run main().
    if (state_ == State::Executing || state_ == State::Finished) return;
    // Read together with the change to Executing. A later cancel() does not prevent main(), which
    // can only notice it through isCancelled().
    cancelled = cancelled_;
    state_ = State::Executing;
  }
  if (isAsynchronous()) {
    main();  // it ends itself, cancelled or not
    return;
  }
  // A cancelled operation skips its work but still finishes, so its dependents and waiters are not
  // left hanging.
  if (!cancelled) main();
  finish();
}

void Operation::finishAsynchronously() {
  std::shared_ptr<OperationQueueState> queue;
  bool heldPlace;
  {
    MutexLock lock(mutex_);
    if (state_ == State::Finished || finishing_) return;
    // Covers the time until finish() sets Finished, so that a second caller cannot give the same
    // place back twice.
    finishing_ = true;
    heldPlace = holdsQueuePlace_;
    holdsQueuePlace_ = false;
    queue = queue_.lock();
  }
  // Keeps the operation alive to the end of this call, as the completion block or the queue may
  // drop the last other reference. The operation must therefore be owned by a shared_ptr.
  auto self = shared_from_this();
  finish();
  if (queue) queue->finished(self, heldPlace);
}

void Operation::finish() {
  std::function<void()> completion;
  std::vector<std::weak_ptr<Operation>> dependents;
  {
    MutexLock lock(mutex_);
    // Set before the dependents are told, since their isReady() looks at this state. Waiters wake
    // here as well, so waitUntilFinished() may return before the completion block has run.
    state_ = State::Finished;
    completion = std::move(completion_);
    dependents.swap(dependents_);
    finishedCv_.notifyAll();
  }
  if (completion) completion();
  for (auto& weak : dependents) {
    if (auto dependent = weak.lock()) dependent->readinessChanged();
  }
}

// Copies the queue out and unlocks first: schedule() locks the queue and then operations, so
// calling it under mutex_ would reverse the lock order.
void Operation::readinessChanged() {
  std::shared_ptr<OperationQueueState> queue;
  {
    MutexLock lock(mutex_);
    queue = queue_.lock();
  }
  if (queue) queue->schedule();
}

// Only sets a flag on an operation that is already executing. One waiting in a queue becomes
// ready, is scheduled within the bound and then finishes, without main() if it is synchronous.
void Operation::cancel() {
  {
    MutexLock lock(mutex_);
    if (state_ == State::Finished || cancelled_) return;
    cancelled_ = true;
  }
  // A cancelled operation no longer waits for its dependencies.
  readinessChanged();
}

bool Operation::isCancelled() const {
  MutexLock lock(mutex_);
  return cancelled_;
}

bool Operation::isExecuting() const {
  MutexLock lock(mutex_);
  return state_ == State::Executing;
}

bool Operation::isFinished() const {
  MutexLock lock(mutex_);
  return state_ == State::Finished;
}

bool Operation::isReady() const {
  std::vector<std::shared_ptr<Operation>> deps;
  {
    MutexLock lock(mutex_);
    if (cancelled_) return true;
    // Copied so that no two operations' mutexes are held at once while the dependencies are asked.
    // With no dependencies all_of is true and the operation is ready.
    deps = dependencies_;
  }
  return std::all_of(deps.begin(), deps.end(), [](const auto& d) { return d->isFinished(); });
}

void Operation::addDependency(const std::shared_ptr<Operation>& op) {
  if (!op || op.get() == this) {
    log("Operation: an operation cannot depend on nothing or on itself");
    return;
  }
  {
    MutexLock lock(mutex_);
    // Scheduled is too late as well: the queue has already judged the operation ready and given it
    // a place.
    if (state_ != State::Pending) {
      logf("Operation: \"%s\" has started; dependency not added", name_.c_str());
      return;
    }
    if (std::find(dependencies_.begin(), dependencies_.end(), op) != dependencies_.end()) return;
    dependencies_.push_back(op);
  }
  // Taken after this operation's own mutex is released, so two operations adding each other cannot
  // deadlock. If `op` finishes in between, the state check sees it; if later, finish() finds the
  // new dependent in its list.
  MutexLock lock(op->mutex_);
  // A dependency that has finished already will never report back.
  if (op->state_ != State::Finished) op->dependents_.push_back(weak_from_this());
}

// The weak entry in op's dependents_ stays behind; when `op` finishes it costs one extra
// schedule() and nothing else.
void Operation::removeDependency(const std::shared_ptr<Operation>& op) {
  {
    MutexLock lock(mutex_);
    dependencies_.erase(std::remove(dependencies_.begin(), dependencies_.end(), op),
                        dependencies_.end());
  }
  readinessChanged();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  MutexLock lock(mutex_);
  return dependencies_;
}

// Replaces an earlier block. finish() takes the block out once, so one set after that is not
// called.
void Operation::setCompletionBlock(std::function<void()> fn) {
  MutexLock lock(mutex_);
  completion_ = std::move(fn);
}

// Does not reschedule: the new priority counts the next time the queue picks, and only while the
// operation is still pending.
void Operation::setQueuePriority(QueuePriority p) {
  MutexLock lock(mutex_);
  priority_ = p;
}

Operation::QueuePriority Operation::queuePriority() const {
  MutexLock lock(mutex_);
  return priority_;
}

void Operation::setName(std::string name) {
  MutexLock lock(mutex_);
  name_ = std::move(name);
}

std::string Operation::name() const {
  MutexLock lock(mutex_);
  return name_;
}

bool Operation::waitUntilFinished(double timeoutSeconds) {
  MutexLock lock(mutex_);
  if (timeoutSeconds < 0) {
    while (state_ != State::Finished) finishedCv_.wait(mutex_);
    return true;
  }
  const auto deadline = deadlineAfter(timeoutSeconds);
  // Loops because a wait may end early. A time-out of 0 just reports the present state, as the
  // deadline has passed by the first check.
  while (state_ != State::Finished) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    finishedCv_.waitFor(mutex_, deadline - now);
  }
  return true;
}

// ---------------------------------------------------------------------------

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> fn) {
  auto op = std::make_shared<BlockOperation>();
  // An empty function gives an operation without blocks, which still runs and finishes.
  if (fn) op->addExecutionBlock(std::move(fn));
  return op;
}

void BlockOperation::addExecutionBlock(std::function<void()> fn) {
  if (!fn) return;
  if (isExecuting() || isFinished()) {
    log("BlockOperation: blocks cannot be added once it has started");
    return;
  }
  MutexLock lock(blocksMutex_);
  blocks_.push_back(std::move(fn));
}

void BlockOperation::main() {
  std::vector<std::function<void()>> blocks;
  {
    MutexLock lock(blocksMutex_);
    // Taken out so that the blocks run without blocksMutex_ held.
    blocks.swap(blocks_);
  }
  // isCancelled() is not looked at between blocks, so a cancel() during one block does not skip
  // the next.
  for (auto& b : blocks) b();
}

// ---------------------------------------------------------------------------

OperationQueue::OperationQueue() : OperationQueue(false) {}

OperationQueue::OperationQueue(bool main) : state_(std::make_shared<OperationQueueState>()) {
  state_->isMain = main;
  if (main) {
    // Set without the mutex, as no other thread can see the state yet. The bound of 1 is what
    // makes the main queue serial.
    state_->maxConcurrent = 1;
    state_->name = "NSOperationQueue Main Queue";
  }
}

OperationQueue::~OperationQueue() {
  // Both locals are declared before the lock, so the dropped operations are destroyed after the
  // queue's mutex is released.
  std::vector<std::shared_ptr<Operation>> dropped;
  std::shared_ptr<OperationQueueState> released;
  {
    MutexLock lock(state_->mutex);
    if (!state_->suspended) return;  // keepAlive lets the outstanding work finish
    // Suspended and unowned: nothing could ever start what is waiting.
    auto running = std::stable_partition(state_->ops.begin(), state_->ops.end(),
                                         [](const std::shared_ptr<Operation>& op) {
                                           MutexLock opLock(op->mutex_);
                                           return op->state_ != Operation::State::Pending;
                                         });
    // Operations already scheduled or executing stay in the list, and the last of them to finish
    // releases keepAlive.
    dropped.assign(running, state_->ops.end());
    state_->ops.erase(running, state_->ops.end());
    if (state_->ops.empty()) released = std::move(state_->keepAlive);
  }
}

OperationQueue& OperationQueue::mainQueue() {
  static OperationQueue* q = new OperationQueue(true);
  return *q;
}

void OperationQueue::addOperation(const std::shared_ptr<Operation>& op) {
  if (!op) return;
  {
    MutexLock opLock(op->mutex_);
    // queue_ is set once and not cleared, so a finished operation is refused too, by its state if
    // its old queue is gone.
    if (!op->queue_.expired() || op->state_ != Operation::State::Pending) {
      logf("OperationQueue: operation \"%s\" is already in a queue or has started; not added",
           op->name_.c_str());
      return;
    }
    // The operation's mutex is released before the queue's is taken below, as the lock order asks.
    op->queue_ = state_;
  }
  {
    MutexLock lock(state_->mutex);
    state_->ops.push_back(op);
    // The state deliberately owns itself from here until its list is empty again, in finished() or
    // in the queue's destructor.
    if (!state_->keepAlive) state_->keepAlive = state_;
  }
  // May run the operation within this call when it starts on the scheduling thread.
  state_->schedule();
}

void OperationQueue::addOperation(std::function<void()> fn) {
  if (!fn) return;
  addOperation(BlockOperation::create(std::move(fn)));
}

void OperationQueue::addOperations(const std::vector<std::shared_ptr<Operation>>& ops,
                                   bool waitUntilFinished) {
  for (auto& op : ops) addOperation(op);
  if (!waitUntilFinished) return;
  // Waits for the given operations only, not for whatever else the queue holds.
  for (auto& op : ops) {
    if (op) op->waitUntilFinished();
  }
}

void OperationQueue::cancelAllOperations() {
  // operations() returns a copy, so cancel() may start and retire operations without changing the
  // list being walked.
  for (auto& op : operations()) op->cancel();
}

bool OperationQueue::isCurrent() const {
  return t_currentQueue == state_.get() || (state_->isMain && RunLoop::isMainThread());
}

bool OperationQueue::waitUntilAllOperationsAreFinished(double timeoutSeconds) {
  // Waiting from inside one of the queue's own operations (or, for the main
  // queue, from the thread that has to run them) would never end.
  if (isCurrent() && operationCount() > 0) {
    logf("OperationQueue: waiting for \"%s\" from a thread it needs would never end",
         name().c_str());
    return false;
  }
  // An operation leaves `ops` only after its completion block has returned, so this wait covers
  // those blocks too. Operations added meanwhile prolong it.
  auto& state = *state_;
  MutexLock lock(state.mutex);
  if (timeoutSeconds < 0) {
    while (!state.ops.empty()) state.idle.wait(state.mutex);
    return true;
  }
  const auto deadline = deadlineAfter(timeoutSeconds);
  while (!state.ops.empty()) {
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    state.idle.waitFor(state.mutex, deadline - now);
  }
  return true;
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  MutexLock lock(state_->mutex);
  return state_->ops;
}

std::size_t OperationQueue::operationCount() const {
  MutexLock lock(state_->mutex);
  return state_->ops.size();
}

void OperationQueue::setMaxConcurrentOperationCount(long count) {
  {
    MutexLock lock(state_->mutex);
    if (state_->isMain) return;  // the main queue is serial
    // Every negative count is stored as the default: -5 becomes -1. A count of 0 is kept and holds
    // back all new starts.
    state_->maxConcurrent = count < 0 ? kDefaultMaxConcurrentOperationCount : count;
  }
  // A higher bound may start waiting operations now. A lower one stops nothing that runs; new
  // starts wait until enough places are free.
  state_->schedule();
}

long OperationQueue::maxConcurrentOperationCount() const {
  MutexLock lock(state_->mutex);
  return state_->maxConcurrent;
}

void OperationQueue::setSuspended(bool suspended) {
  {
    MutexLock lock(state_->mutex);
    // Suspending holds back only operations not yet picked; those already scheduled still run.
    state_->suspended = suspended;
  }
  if (!suspended) state_->schedule();
}

bool OperationQueue::isSuspended() const {
  MutexLock lock(state_->mutex);
  return state_->suspended;
}

void OperationQueue::setName(std::string name) {
  MutexLock lock(state_->mutex);
  state_->name = std::move(name);
}

std::string OperationQueue::name() const {
  MutexLock lock(state_->mutex);
  return state_->name;
}

}  // namespace pf
