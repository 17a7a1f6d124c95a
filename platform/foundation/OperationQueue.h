// pf::Operation and pf::OperationQueue — units of work with dependencies,
// cancellation and a bound on how many run at once, on top of pf::dispatch.
//
// An operation runs once: start() calls main() unless it was cancelled, then
// the operation is finished and its completion block runs (also when it was
// cancelled). It is ready when every dependency has finished — or as soon as
// it is cancelled, so that a queue can retire it without waiting.
//
// A queue starts ready operations, highest queue priority first and otherwise
// in the order they were added, up to maxConcurrentOperationCount at a time
// (kDefaultMaxConcurrentOperationCount: as many as the dispatch pool runs).
// Its operations run on the global dispatch queue; those of mainQueue() run
// one at a time on the main dispatch queue, so only while the main loop runs.
// An operation that says it startsOnSchedulingThread() is started at once by
// the thread that schedules it (queues other than the main one).
// A queue keeps itself alive until its operations have finished, even when
// its owner lets go of it (unless it is suspended then: its waiting
// operations are dropped, as nothing could ever start them).
//
// An asynchronous operation (isAsynchronous() true: a network load) is only
// begun by start(): it stays executing after start() returns, holding its
// place in the queue's bound, until it ends itself with
// finishAsynchronously(). Such a subclass may also refine start(), cancel()
// and the state queries, which are virtual for that reason.
//
// Waits are on real time, as in pf::dispatch.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace pf {

struct OperationQueueState;

class Operation : public std::enable_shared_from_this<Operation> {
 public:
  enum class QueuePriority { VeryLow = -8, Low = -4, Normal = 0, High = 4, VeryHigh = 8 };

  Operation();
  virtual ~Operation();
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;

  // The work. Subclasses override it; it may look at isCancelled() to stop early.
  virtual void main() {}

  // Runs the operation on the calling thread (queues call it for you). An
  // operation that already started, or whose dependencies have not finished,
  // is not started: that is logged. An asynchronous operation's main() runs
  // even when it was cancelled (it ends itself), and start() returns with the
  // operation still executing.
  virtual void start();
  virtual void cancel();

  bool isCancelled() const;
  virtual bool isExecuting() const;
  virtual bool isFinished() const;
  virtual bool isReady() const;
  // Whether the work ends after start() returns, by finishAsynchronously().
  virtual bool isAsynchronous() const { return false; }
  // Whether start() only hands the work on to a thread of its own and
  // returns at once: a queue other than the main one then starts it on the
  // thread that schedules it (the one adding it, or the one that finished the
  // operation before it), sparing a hand-off to a pool worker.
  virtual bool startsOnSchedulingThread() const { return false; }

  // Dependencies must be added before the operation starts. An operation
  // cannot depend on itself.
  void addDependency(const std::shared_ptr<Operation>& op);
  void removeDependency(const std::shared_ptr<Operation>& op);
  std::vector<std::shared_ptr<Operation>> dependencies() const;

  // Runs once the operation has finished, on the thread that finished it.
  virtual void setCompletionBlock(std::function<void()> fn);
  void setQueuePriority(QueuePriority p);
  QueuePriority queuePriority() const;
  void setName(std::string name);
  std::string name() const;

  // Waits up to `timeoutSeconds` (< 0: forever) for the operation to finish.
  bool waitUntilFinished(double timeoutSeconds = -1);

 protected:
  // Ends an asynchronous operation, from any thread: it is finished, its
  // completion block runs on the calling thread, and its dependents and its
  // queue learn of it. Only the first call counts.
  void finishAsynchronously();

 private:
  friend class OperationQueue;
  friend struct OperationQueueState;
  enum class State { Pending, Scheduled, Executing, Finished };
  void finish();
  void readinessChanged();

  mutable Mutex mutex_;
  CondVar finishedCv_;
  State state_ PF_GUARDED_BY(mutex_) = State::Pending;
  bool cancelled_ PF_GUARDED_BY(mutex_) = false;
  QueuePriority priority_ PF_GUARDED_BY(mutex_) = QueuePriority::Normal;
  std::string name_ PF_GUARDED_BY(mutex_);
  std::function<void()> completion_ PF_GUARDED_BY(mutex_);
  std::vector<std::shared_ptr<Operation>> dependencies_ PF_GUARDED_BY(mutex_);
  std::vector<std::weak_ptr<Operation>> dependents_ PF_GUARDED_BY(mutex_);
  std::weak_ptr<OperationQueueState> queue_ PF_GUARDED_BY(mutex_);
  // An asynchronous operation started by its queue holds one of the queue's
  // running places until it finishes.
  bool holdsQueuePlace_ PF_GUARDED_BY(mutex_) = false;
  bool finishing_ PF_GUARDED_BY(mutex_) = false;
};

// An operation made of blocks, run one after the other in the order added.
class BlockOperation : public Operation {
 public:
  static std::shared_ptr<BlockOperation> create(std::function<void()> fn);
  void addExecutionBlock(std::function<void()> fn);
  void main() override;

 private:
  Mutex blocksMutex_;
  std::vector<std::function<void()>> blocks_ PF_GUARDED_BY(blocksMutex_);
};

class OperationQueue {
 public:
  static constexpr long kDefaultMaxConcurrentOperationCount = -1;

  OperationQueue();
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // Runs its operations one at a time on the main dispatch queue.
  static OperationQueue& mainQueue();

  // An operation belongs to one queue and runs once: adding one that is
  // already in a queue or has started is logged and ignored.
  void addOperation(const std::shared_ptr<Operation>& op);
  void addOperation(std::function<void()> fn);
  void addOperations(const std::vector<std::shared_ptr<Operation>>& ops, bool waitUntilFinished);

  void cancelAllOperations();
  // Waits up to `timeoutSeconds` (< 0: forever) until no operation is left;
  // false when it timed out. On the main queue's own thread this would wait
  // for itself: logged, and false at once.
  bool waitUntilAllOperationsAreFinished(double timeoutSeconds = -1);

  // Operations added and not yet finished, in the order added.
  std::vector<std::shared_ptr<Operation>> operations() const;
  std::size_t operationCount() const;

  void setMaxConcurrentOperationCount(long count);
  long maxConcurrentOperationCount() const;
  void setSuspended(bool suspended);
  bool isSuspended() const;
  void setName(std::string name);
  std::string name() const;
  // Is the calling code running one of this queue's operations? For the
  // main queue: is it on the main thread. For queue-bound checks
  // (PF_DCHECK_ON_QUEUE).
  bool isCurrent() const;

 private:
  explicit OperationQueue(bool main);
  std::shared_ptr<OperationQueueState> state_;
};

}  // namespace pf
