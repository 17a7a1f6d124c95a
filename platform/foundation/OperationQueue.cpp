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
}  // namespace

// What a queue is, shared with its operations and with the tasks it has
// submitted. Lock order: a queue's mutex may be held while an operation's is
// taken, never the other way round.
struct OperationQueueState : std::enable_shared_from_this<OperationQueueState> {
  mutable std::mutex mutex;
  std::condition_variable idle;
  std::vector<std::shared_ptr<Operation>> ops;  // added, not finished
  long maxConcurrent = OperationQueue::kDefaultMaxConcurrentOperationCount;
  long executing = 0;
  bool suspended = false;
  bool isMain = false;
  std::string name;
  // Held while operations are outstanding, so that they run even after the
  // owner has let go of the queue.
  std::shared_ptr<OperationQueueState> keepAlive;

  dispatch::QueuePtr target() const {
    return isMain ? dispatch::mainQueue() : dispatch::globalQueue();
  }

  // Starts whatever is ready, as far as the concurrency bound allows.
  void schedule() {
    std::vector<std::shared_ptr<Operation>> toStart;
    {
      std::lock_guard lock(mutex);
      if (suspended) return;
      const long limit = maxConcurrent < 0 ? std::numeric_limits<long>::max() : maxConcurrent;
      if (executing >= limit) return;
      std::vector<std::shared_ptr<Operation>> ready;
      for (auto& op : ops) {
        bool pending;
        {
          std::lock_guard opLock(op->mutex_);
          pending = op->state_ == Operation::State::Pending;
        }
        if (pending && op->isReady()) ready.push_back(op);
      }
      std::stable_sort(ready.begin(), ready.end(), [](const auto& a, const auto& b) {
        return static_cast<int>(a->queuePriority()) > static_cast<int>(b->queuePriority());
      });
      for (auto& op : ready) {
        if (executing >= limit) break;
        {
          std::lock_guard opLock(op->mutex_);
          if (op->state_ != Operation::State::Pending) continue;
          op->state_ = Operation::State::Scheduled;
        }
        ++executing;
        toStart.push_back(op);
      }
    }
    auto q = target();
    for (auto& op : toStart) {
      dispatch::async(q, [self = shared_from_this(), op] {
        const OperationQueueState* outer = t_currentQueue;
        t_currentQueue = self.get();
        op->start();
        t_currentQueue = outer;
        self->finished(op);
      });
    }
  }

  void finished(const std::shared_ptr<Operation>& op) {
    std::shared_ptr<OperationQueueState> released;  // may be the last reference
    {
      std::lock_guard lock(mutex);
      --executing;
      ops.erase(std::remove(ops.begin(), ops.end(), op), ops.end());
      if (ops.empty()) {
        idle.notify_all();
        released = std::move(keepAlive);
      }
    }
    schedule();
  }
};

// ---------------------------------------------------------------------------

Operation::Operation() = default;
Operation::~Operation() = default;

void Operation::start() {
  {
    std::lock_guard lock(mutex_);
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
    std::lock_guard lock(mutex_);
    if (state_ == State::Executing || state_ == State::Finished) return;
    cancelled = cancelled_;
    state_ = State::Executing;
  }
  if (!cancelled) main();
  finish();
}

void Operation::finish() {
  std::function<void()> completion;
  std::vector<std::weak_ptr<Operation>> dependents;
  {
    std::lock_guard lock(mutex_);
    state_ = State::Finished;
    completion = std::move(completion_);
    dependents.swap(dependents_);
    finishedCv_.notify_all();
  }
  if (completion) completion();
  for (auto& weak : dependents) {
    if (auto dependent = weak.lock()) dependent->readinessChanged();
  }
}

void Operation::readinessChanged() {
  std::shared_ptr<OperationQueueState> queue;
  {
    std::lock_guard lock(mutex_);
    queue = queue_.lock();
  }
  if (queue) queue->schedule();
}

void Operation::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::Finished || cancelled_) return;
    cancelled_ = true;
  }
  // A cancelled operation no longer waits for its dependencies.
  readinessChanged();
}

bool Operation::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool Operation::isExecuting() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Executing;
}

bool Operation::isFinished() const {
  std::lock_guard lock(mutex_);
  return state_ == State::Finished;
}

bool Operation::isReady() const {
  std::vector<std::shared_ptr<Operation>> deps;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return true;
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
    std::lock_guard lock(mutex_);
    if (state_ != State::Pending) {
      logf("Operation: \"%s\" has started; dependency not added", name_.c_str());
      return;
    }
    if (std::find(dependencies_.begin(), dependencies_.end(), op) != dependencies_.end()) return;
    dependencies_.push_back(op);
  }
  std::lock_guard lock(op->mutex_);
  // A dependency that has finished already will never report back.
  if (op->state_ != State::Finished) op->dependents_.push_back(weak_from_this());
}

void Operation::removeDependency(const std::shared_ptr<Operation>& op) {
  {
    std::lock_guard lock(mutex_);
    dependencies_.erase(std::remove(dependencies_.begin(), dependencies_.end(), op),
                        dependencies_.end());
  }
  readinessChanged();
}

std::vector<std::shared_ptr<Operation>> Operation::dependencies() const {
  std::lock_guard lock(mutex_);
  return dependencies_;
}

void Operation::setCompletionBlock(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  completion_ = std::move(fn);
}

void Operation::setQueuePriority(QueuePriority p) {
  std::lock_guard lock(mutex_);
  priority_ = p;
}

Operation::QueuePriority Operation::queuePriority() const {
  std::lock_guard lock(mutex_);
  return priority_;
}

void Operation::setName(std::string name) {
  std::lock_guard lock(mutex_);
  name_ = std::move(name);
}

std::string Operation::name() const {
  std::lock_guard lock(mutex_);
  return name_;
}

bool Operation::waitUntilFinished(double timeoutSeconds) {
  std::unique_lock lock(mutex_);
  auto done = [this] { return state_ == State::Finished; };
  if (timeoutSeconds < 0) {
    finishedCv_.wait(lock, done);
    return true;
  }
  return finishedCv_.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), done);
}

// ---------------------------------------------------------------------------

std::shared_ptr<BlockOperation> BlockOperation::create(std::function<void()> fn) {
  auto op = std::make_shared<BlockOperation>();
  if (fn) op->addExecutionBlock(std::move(fn));
  return op;
}

void BlockOperation::addExecutionBlock(std::function<void()> fn) {
  if (!fn) return;
  if (isExecuting() || isFinished()) {
    log("BlockOperation: blocks cannot be added once it has started");
    return;
  }
  std::lock_guard lock(blocksMutex_);
  blocks_.push_back(std::move(fn));
}

void BlockOperation::main() {
  std::vector<std::function<void()>> blocks;
  {
    std::lock_guard lock(blocksMutex_);
    blocks.swap(blocks_);
  }
  for (auto& b : blocks) b();
}

// ---------------------------------------------------------------------------

OperationQueue::OperationQueue() : OperationQueue(false) {}

OperationQueue::OperationQueue(bool main) : state_(std::make_shared<OperationQueueState>()) {
  state_->isMain = main;
  if (main) {
    state_->maxConcurrent = 1;
    state_->name = "NSOperationQueue Main Queue";
  }
}

OperationQueue::~OperationQueue() {
  std::vector<std::shared_ptr<Operation>> dropped;
  std::shared_ptr<OperationQueueState> released;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->suspended) return;  // keepAlive lets the outstanding work finish
    // Suspended and unowned: nothing could ever start what is waiting.
    auto running = std::stable_partition(state_->ops.begin(), state_->ops.end(),
                                         [](const std::shared_ptr<Operation>& op) {
                                           std::lock_guard opLock(op->mutex_);
                                           return op->state_ != Operation::State::Pending;
                                         });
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
    std::lock_guard opLock(op->mutex_);
    if (!op->queue_.expired() || op->state_ != Operation::State::Pending) {
      logf("OperationQueue: operation \"%s\" is already in a queue or has started; not added",
           op->name_.c_str());
      return;
    }
    op->queue_ = state_;
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->ops.push_back(op);
    if (!state_->keepAlive) state_->keepAlive = state_;
  }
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
  for (auto& op : ops) {
    if (op) op->waitUntilFinished();
  }
}

void OperationQueue::cancelAllOperations() {
  for (auto& op : operations()) op->cancel();
}

bool OperationQueue::waitUntilAllOperationsAreFinished(double timeoutSeconds) {
  // Waiting from inside one of the queue's own operations (or, for the main
  // queue, from the thread that has to run them) would never end.
  bool waitsForItself =
      t_currentQueue == state_.get() || (state_->isMain && RunLoop::isMainThread());
  if (waitsForItself && operationCount() > 0) {
    logf("OperationQueue: waiting for \"%s\" from a thread it needs would never end",
         name().c_str());
    return false;
  }
  std::unique_lock lock(state_->mutex);
  auto done = [this] { return state_->ops.empty(); };
  if (timeoutSeconds < 0) {
    state_->idle.wait(lock, done);
    return true;
  }
  return state_->idle.wait_for(lock, std::chrono::duration<double>(timeoutSeconds), done);
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(state_->mutex);
  return state_->ops;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->ops.size();
}

void OperationQueue::setMaxConcurrentOperationCount(long count) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->isMain) return;  // the main queue is serial
    state_->maxConcurrent = count < 0 ? kDefaultMaxConcurrentOperationCount : count;
  }
  state_->schedule();
}

long OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->maxConcurrent;
}

void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard lock(state_->mutex);
    state_->suspended = suspended;
  }
  if (!suspended) state_->schedule();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(state_->mutex);
  return state_->suspended;
}

void OperationQueue::setName(std::string name) {
  std::lock_guard lock(state_->mutex);
  state_->name = std::move(name);
}

std::string OperationQueue::name() const {
  std::lock_guard lock(state_->mutex);
  return state_->name;
}

}  // namespace pf
