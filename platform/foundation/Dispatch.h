// pf::dispatch — queues of work over a fixed pool of worker threads.
//
//   * the main queue: serial, drained by the main thread's run loop, and only
//     while that loop runs (in every mode);
//   * global queues: concurrent, one per priority, over one process-wide pool
//     of max(4, processors) worker threads (they sleep when idle;
//     shutdown() ends and joins them);
//   * serial queues: one task at a time, first in first out, on the pool;
//   * concurrent queues: labelled entry points to the pool;
//   * after: delayed submission on pf::Clock time, so advancing a virtual
//     clock fires it without anyone sleeping;
//   * groups, semaphores, once and a per-thread dictionary.
//
// Waiting (sync, Group::wait, Semaphore::wait) is on real time even under a
// virtual clock: a test must never hang because virtual time stands still.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Value.h"

namespace pf::dispatch {

enum class Priority { High, Default, Low, Background };

class Queue {
 public:
  enum class Kind { Main, Global, Serial, Concurrent };
  virtual ~Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }
  // Main and serial queues run one task at a time.
  bool isSerial() const { return kind_ == Kind::Main || kind_ == Kind::Serial; }

 protected:
  Queue(Kind kind, std::string label) : kind_(kind), label_(std::move(label)) {}

 private:
  friend struct QueueAccess;
  // Runs `fn` on this queue at some later point.
  virtual void enqueue(std::function<void()> fn) = 0;
  // Runs `fn` on this queue and returns once it has run.
  virtual void runAndWait(std::function<void()> fn) = 0;

  Kind kind_;
  std::string label_;
};
using QueuePtr = std::shared_ptr<Queue>;

// Drained by the main thread's run loop, only while it runs.
QueuePtr mainQueue();
// Concurrent, over the one fixed pool.
QueuePtr globalQueue(Priority p = Priority::Default);
// How many workers that pool runs at most: one for each CPU the process may
// run on, at least four. They start as queued work needs them; work queued
// beyond them waits for one to be free.
unsigned globalWorkerCount();
QueuePtr createSerialQueue(std::string label);
QueuePtr createConcurrentQueue(std::string label);

void async(const QueuePtr& q, std::function<void()> fn);
// The app host's step before exit: stops the timer thread of `after` and the
// pool's workers (each finishes the task it runs; queued tasks never run)
// and joins them. False when a thread was still busy after `guardSeconds`
// (it is left running).
bool shutdown(double guardSeconds = 10);
// Runs `fn` on `q` and waits for it. On a concurrent queue it runs on the
// calling thread. A sync onto a serial queue the calling code is already
// running on (directly or through nested syncs), or onto the main queue from
// the main thread, would wait for itself forever: that programming error is
// logged and `fn` runs inline instead.
void sync(const QueuePtr& q, std::function<void()> fn);
// Submits `fn` to `q` once `seconds` of pf::Clock monotonic time have passed.
void after(double seconds, const QueuePtr& q, std::function<void()> fn);

// Is the calling code running on `q`? On the main thread, code outside any
// queue counts as running on the main queue.
bool isCurrent(const QueuePtr& q);
// The label of the queue the calling code runs on ("" outside any queue).
std::string currentQueueLabel();

// Tracks a set of tasks. A handle: copies share one group, so tasks may keep
// it alive by capturing a copy.
class Group {
 public:
  Group();
  void enter();
  // A leave without a matching enter is logged and ignored.
  void leave();
  void async(const QueuePtr& q, std::function<void()> fn);
  // Submits `fn` to `q` once every entered task has left (at once when none
  // is outstanding).
  void notify(const QueuePtr& q, std::function<void()> fn);
  // Waits up to `timeoutSeconds` of real time (< 0: forever) for every task
  // to leave; true when they all did.
  bool wait(double timeoutSeconds = -1);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// A counting semaphore. A handle: copies share one semaphore.
class Semaphore {
 public:
  explicit Semaphore(long value = 0);
  void signal();
  // Takes one unit, waiting up to `timeoutSeconds` of real time (< 0:
  // forever, 0: only try); false when it timed out.
  bool wait(double timeoutSeconds = -1);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

using OnceFlag = std::once_flag;
void once(OnceFlag& flag, const std::function<void()>& fn);

// A per-thread dictionary (the platform's threadDictionary): the same shared
// pf::Dictionary on every call from one thread; the thread's reference to it
// is dropped when the thread ends, so values nobody else holds are destroyed
// then.
Value threadDictionary();

}  // namespace pf::dispatch
