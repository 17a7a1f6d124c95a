/*
 * Checks how an operation queue picks, starts and retires operations: the concurrency bound,
 * dependencies, priority, cancellation, suspension and refused misuse. Block operations carry most
 * tests, while HandOnOperation stands for work that ends later, by a separate call. The tests hold
 * a queue in a known state with suspension or a semaphore inside an operation, then let go and
 * wait for the outcome. Results from worker threads go through atomics or Journal, or are read
 * after a wait or join.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/RunLoop.h"

namespace pf {
namespace {

// Records the order in which operations ran, from any thread.
struct Journal {
  std::mutex mutex;
  std::vector<std::string> entries;
  void add(const std::string& s) {
    std::lock_guard lock(mutex);
    entries.push_back(s);
  }
  // Returns a copy made under the lock, so the caller can compare it while operations still add
  // entries.
  std::vector<std::string> get() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

TEST(OperationQueueTest, ConcurrencyBoundIsHonoured) {
  for (long bound : {1L, 2L}) {
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(bound);
    std::atomic<int> inFlight{0};
    std::atomic<int> peak{0};
    Journal journal;
    for (int i = 0; i < 12; ++i) {
      queue.addOperation([&, i] {
        int now = inFlight.fetch_add(1) + 1;
        int seen = peak.load();
        // Raises peak to now unless it is already as high. A failed exchange reloads seen: with
        // now 1 and seen 0, if another thread has stored 2 meanwhile, seen becomes 2 and the loop
        // ends without lowering peak.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        journal.add(std::to_string(i));
        std::this_thread::yield();
        inFlight.fetch_sub(1);
      });
    }
    ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10));
    EXPECT_LE(peak.load(), bound);
    EXPECT_EQ(queue.operationCount(), 0u);
    if (bound == 1) {
      std::vector<std::string> expected;
      for (int i = 0; i < 12; ++i) expected.push_back(std::to_string(i));
      EXPECT_EQ(journal.get(), expected) << "one at a time means in order";
    }
  }
}

TEST(OperationQueueTest, DependenciesAcrossQueuesHoldAnOperationBack) {
  OperationQueue first;
  OperationQueue second;
  Journal journal;
  dispatch::Semaphore releaseA;
  auto a = BlockOperation::create([&] {
    releaseA.wait(30);
    journal.add("a");
  });
  auto b = BlockOperation::create([&] { journal.add("b"); });
  auto c = BlockOperation::create([&] { journal.add("c"); });
  c->addDependency(a);
  c->addDependency(b);
  EXPECT_FALSE(c->isReady());
  second.addOperation(c);
  first.addOperation(a);
  first.addOperation(b);
  // With b finished and a held at the semaphore, one of c's two dependencies is met, which must
  // not be enough.
  ASSERT_TRUE(b->waitUntilFinished(10));
  EXPECT_FALSE(c->isFinished()) << "a has not finished";
  releaseA.signal();
  ASSERT_TRUE(c->waitUntilFinished(10));
  auto order = journal.get();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_EQ(order.back(), "c");

  // A dependency that finished before it was added does not hold anything back.
  auto d = BlockOperation::create([&] { journal.add("d"); });
  d->addDependency(a);
  EXPECT_TRUE(d->isReady());
}

TEST(OperationQueueTest, CancelledOperationsNeverRunButFinish) {
  OperationQueue queue;
  // Suspension keeps the operation waiting in the queue, so cancel() reaches it before it can run.
  queue.setSuspended(true);
  std::atomic<bool> mainRan{false};
  std::atomic<bool> completed{false};
  auto pending = BlockOperation::create([&] { mainRan = true; });
  pending->setCompletionBlock([&] { completed = true; });
  queue.addOperation(pending);
  pending->cancel();
  EXPECT_TRUE(pending->isCancelled());
  queue.setSuspended(false);
  ASSERT_TRUE(pending->waitUntilFinished(10));
  EXPECT_FALSE(mainRan);
  EXPECT_TRUE(pending->isFinished());
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(10));
  // Read after the queue's wait rather than the operation's own: the completion block must have
  // run by the time the queue counts as finished.
  EXPECT_TRUE(completed);

  // Cancelling one that waits on a dependency retires it without waiting.
  auto never = BlockOperation::create([] {});
  std::atomic<bool> dependentRan{false};
  auto dependent = BlockOperation::create([&] { dependentRan = true; });
  dependent->addDependency(never);
  // never is neither queued nor started, so dependent cannot become ready; the short wait below
  // shows it held back until the cancellation.
  queue.addOperation(dependent);
  EXPECT_FALSE(dependent->waitUntilFinished(0.02));
  queue.cancelAllOperations();
  ASSERT_TRUE(dependent->waitUntilFinished(10));
  EXPECT_FALSE(dependentRan);

  // A running operation sees its cancellation and stops early.
  dispatch::Semaphore started;
  dispatch::Semaphore cancelled;
  std::atomic<bool> sawCancel{false};
  auto loop = std::make_shared<BlockOperation>();
  // The operation owns its block, so a shared pointer captured there would keep the two alive in a
  // cycle. lock() succeeds in the block because loop in this frame still owns the operation.
  std::weak_ptr<BlockOperation> weak = loop;
  loop->addExecutionBlock([&, weak] {
    started.signal();
    cancelled.wait(30);
    sawCancel = weak.lock()->isCancelled();
  });
  queue.addOperation(loop);
  ASSERT_TRUE(started.wait(30));
  loop->cancel();
  cancelled.signal();
  ASSERT_TRUE(loop->waitUntilFinished(10));
  EXPECT_TRUE(sawCancel);
}

TEST(OperationQueueTest, PriorityDecidesAmongReadyOperations) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  queue.setSuspended(true);
  Journal journal;
  auto low = BlockOperation::create([&] { journal.add("low"); });
  low->setQueuePriority(Operation::QueuePriority::Low);
  auto normal = BlockOperation::create([&] { journal.add("normal"); });
  auto high = BlockOperation::create([&] { journal.add("high"); });
  high->setQueuePriority(Operation::QueuePriority::VeryHigh);
  // Added while suspended, so the three compete at once when the queue resumes; with one slot, the
  // order of running is the order of choice. They arrive as low, normal, high, the reverse of the
  // expected order.
  queue.addOperations({low, normal, high}, false);
  EXPECT_EQ(queue.operationCount(), 3u);
  queue.setSuspended(false);
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10));
  EXPECT_EQ(journal.get(), (std::vector<std::string>{"high", "normal", "low"}));
}

TEST(OperationQueueTest, MainQueueRunsOnTheMainLoop) {
  auto& main = OperationQueue::mainQueue();
  bool ran = false;
  bool onMain = false;
  main.addOperation([&] {
    ran = true;
    onMain = RunLoop::isMainThread();
  });
  LogCapture logs;
  // The operation needs this thread's loop, which cannot turn while the thread waits, so the call
  // is expected to refuse and leave the operation queued.
  EXPECT_FALSE(main.waitUntilAllOperationsAreFinished()) << "would wait for itself";
  EXPECT_TRUE(logs.containsFragment("would never end"));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran; }, 30));
  EXPECT_TRUE(onMain);
}

// isCurrent: inside the queue's own operations only (for the main queue,
// anywhere on the main thread).
TEST(OperationQueueTest, IsCurrentInsideItsOwnOperationsOnly) {
  OperationQueue queue, other;
  std::atomic<int> inOwn{-1}, inOther{-1};
  queue.addOperation([&] { inOwn = queue.isCurrent() ? 1 : 0; });
  other.addOperation([&] { inOther = queue.isCurrent() ? 1 : 0; });
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(30));
  ASSERT_TRUE(other.waitUntilAllOperationsAreFinished(30));
  EXPECT_EQ(inOwn, 1);
  EXPECT_EQ(inOther, 0);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_TRUE(OperationQueue::mainQueue().isCurrent());
  bool mainOffThread = true;
  std::thread([&] { mainOffThread = OperationQueue::mainQueue().isCurrent(); }).join();
  EXPECT_FALSE(mainOffThread);
}

TEST(OperationQueueTest, MisuseIsLoggedAndRefused) {
  LogCapture logs;
  OperationQueue queue;
  auto op = BlockOperation::create([] {});
  op->setName("twice");
  queue.addOperation(op);
  queue.addOperation(op);
  EXPECT_TRUE(logs.containsFragment("\"twice\" is already in a queue"));
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10));

  auto dep = BlockOperation::create([] {});
  auto early = BlockOperation::create([] {});
  early->addDependency(dep);
  // A refused start() leaves the operation unfinished and still startable: once dep has run, the
  // second start() below completes it.
  early->start();
  EXPECT_FALSE(early->isFinished());
  EXPECT_TRUE(logs.containsFragment("before its dependencies finished"));
  dep->start();
  early->start();
  EXPECT_TRUE(early->isFinished());

  // Waiting for the queue from one of its own operations would never end.
  bool waited = true;
  // waited begins as true, so false proves that the inner wait ran and was refused.
  queue.addOperation([&] { waited = queue.waitUntilAllOperationsAreFinished(); });
  ASSERT_TRUE(queue.waitUntilAllOperationsAreFinished(10));
  EXPECT_FALSE(waited);
}

TEST(OperationQueueTest, WorkOutlivesTheQueueObject) {
  dispatch::Semaphore gate;
  std::atomic<bool> ran{false};
  auto op = BlockOperation::create([&] {
    gate.wait(30);
    ran = true;
  });
  auto after = BlockOperation::create([] {});
  after->addDependency(op);
  {
    // The gate keeps op from finishing while this queue is destroyed at the end of the block.
    // after becomes ready only later, so its scheduling cannot rest on the queue object.
    OperationQueue queue;
    queue.addOperation(op);
    queue.addOperation(after);
  }
  gate.signal();
  ASSERT_TRUE(after->waitUntilFinished(10));
  EXPECT_TRUE(ran);
}

// An asynchronous operation whose start() only hands its work on; it ends
// when told, on the thread that tells it.
class HandOnOperation : public Operation {
 public:
  // Returning from main() does not finish the operation; it keeps its slot in the queue until
  // end() is called.
  bool isAsynchronous() const override { return true; }
  bool startsOnSchedulingThread() const override { return true; }
  void main() override {
    std::lock_guard lock(mutex);
    startedOn = std::this_thread::get_id();
    started = true;
  }
  // When this frees a slot or meets a dependency, the next operation of this kind is started from
  // inside the call, on the calling thread.
  void end() { finishAsynchronously(); }
  bool hasStarted() {
    std::lock_guard lock(mutex);
    return started;
  }
  std::thread::id starter() {
    std::lock_guard lock(mutex);
    return startedOn;
  }

 private:
  std::mutex mutex;
  bool started = false;
  std::thread::id startedOn;
};

TEST(OperationQueueTest, AnOperationThatHandsItsWorkOnStartsOnTheSchedulingThread) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  auto first = std::make_shared<HandOnOperation>();
  auto second = std::make_shared<HandOnOperation>();
  auto third = std::make_shared<HandOnOperation>();
  third->addDependency(second);
  queue.addOperation(first);
  EXPECT_TRUE(first->hasStarted()) << "started before addOperation returned";
  EXPECT_EQ(first->starter(), std::this_thread::get_id());
  queue.addOperation(second);
  queue.addOperation(third);
  EXPECT_FALSE(second->hasStarted()) << "the bound holds it back";

  // Each next one starts on the thread that ended the one before.
  std::thread::id ender;
  std::thread([&] {
    ender = std::this_thread::get_id();
    first->end();
  }).join();
  EXPECT_TRUE(second->hasStarted());
  EXPECT_EQ(second->starter(), ender);
  EXPECT_FALSE(third->hasStarted()) << "its dependency has not finished";
  std::thread([&] {
    ender = std::this_thread::get_id();
    // This call both frees the single slot and meets third's dependency, so third has started by
    // the time the thread is joined.
    second->end();
  }).join();
  EXPECT_TRUE(third->hasStarted());
  EXPECT_EQ(third->starter(), ender);
  third->end();
  EXPECT_TRUE(queue.waitUntilAllOperationsAreFinished(10));

  // A suspended queue starts nothing; the main queue starts its operations
  // on the main loop only.
  queue.setSuspended(true);
  auto held = std::make_shared<HandOnOperation>();
  queue.addOperation(held);
  EXPECT_FALSE(held->hasStarted());
  queue.setSuspended(false);
  EXPECT_TRUE(held->hasStarted());
  held->end();
  auto onMain = std::make_shared<HandOnOperation>();
  // The adding thread is not the main one, so the operation cannot start there and waits until the
  // main loop runs.
  std::thread([&] { OperationQueue::mainQueue().addOperation(onMain); }).join();
  EXPECT_FALSE(onMain->hasStarted());
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return onMain->hasStarted(); }, 30));
  EXPECT_EQ(onMain->starter(), std::this_thread::get_id());
  // The main queue is shared with other tests, so the operation is ended rather than left to hold
  // a place in it.
  onMain->end();
}

}  // namespace
}  // namespace pf
