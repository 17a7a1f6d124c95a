#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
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
  EXPECT_TRUE(completed);

  // Cancelling one that waits on a dependency retires it without waiting.
  auto never = BlockOperation::create([] {});
  std::atomic<bool> dependentRan{false};
  auto dependent = BlockOperation::create([&] { dependentRan = true; });
  dependent->addDependency(never);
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
  EXPECT_FALSE(main.waitUntilAllOperationsAreFinished()) << "would wait for itself";
  EXPECT_TRUE(logs.containsFragment("would never end"));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran; }, 30));
  EXPECT_TRUE(onMain);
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
  early->start();
  EXPECT_FALSE(early->isFinished());
  EXPECT_TRUE(logs.containsFragment("before its dependencies finished"));
  dep->start();
  early->start();
  EXPECT_TRUE(early->isFinished());

  // Waiting for the queue from one of its own operations would never end.
  bool waited = true;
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
    OperationQueue queue;
    queue.addOperation(op);
    queue.addOperation(after);
  }
  gate.signal();
  ASSERT_TRUE(after->waitUntilFinished(10));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace pf
