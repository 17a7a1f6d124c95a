#include "platform/foundation/Dispatch.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NativeSemaphore.h"
#include "platform/foundation/QueueCheck.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"
#include "platform/foundation/SignalStack.h"
#include "platform/foundation/NoDestructor.h"

namespace pf::dispatch {

struct QueueAccess {
  static void enqueue(Queue& q, std::function<void()> fn) { q.enqueue(std::move(fn)); }
  static void runAndWait(Queue& q, std::function<void()> fn) { q.runAndWait(std::move(fn)); }
};

namespace {

constexpr int kPriorityCount = 4;
// Tasks a serial queue runs before giving its worker back to the pool, so
// that one busy queue cannot keep the others waiting.
constexpr int kSerialBatch = 16;

// ---------------------------------------------------------------------------
// The queues the calling thread is running on, innermost last.

PF_THREAD_EXIT_DESTRUCTOR_BEGIN
thread_local std::vector<const Queue*> t_queueStack;
PF_THREAD_EXIT_DESTRUCTOR_END

struct OnQueue {
  explicit OnQueue(const Queue* q) { t_queueStack.push_back(q); }
  ~OnQueue() { t_queueStack.pop_back(); }
  OnQueue(const OnQueue&) = delete;
  OnQueue& operator=(const OnQueue&) = delete;
};

bool onStack(const Queue* q) {
  return std::find(t_queueStack.begin(), t_queueStack.end(), q) != t_queueStack.end();
}

// ---------------------------------------------------------------------------
// The one pool of worker threads behind every queue but the main one. Never
// destroyed; its workers park when idle and are stopped and joined by
// shutdown(), before exit.

// The CPUs this process may run on: its affinity mask (which taskset, cgroup
// cpusets and containers narrow), not every CPU of the machine, which is what
// std::thread::hardware_concurrency counts. Workers beyond those only take
// turns on the same cores, and each costs the start its stack, signal stack
// and malloc arena.
unsigned usableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// A job of the pool: `fn`, run on `queue` when `onQueue` (the calling code
// then counts as running on it), with `queue` kept alive until the job ends.
// The queue travels beside the function rather than inside a wrapping
// closure, which would cost a heap block for every task.
struct Job {
  std::function<void()> fn;
  std::shared_ptr<const Queue> queue;
  bool onQueue = false;
};

// An idle worker sleeps on a semaphore of its own until a job is handed to
// it, rather than on the pool's condition variable, whose woken waiter would
// take the pool's mutex back marked as contended. A post to a worker that is
// not asleep yet (it parks just after) is kept, and its wait returns at once.
using Parker = NativeSemaphore;

class Pool {
 public:
  // Workers start as work needs them, up to the limit: a process that queues
  // a task or two at start-up does not wait for the whole pool to be made.
  Pool() : limit_(std::max(4u, usableCpus())) {}

  unsigned workerCount() const { return limit_; }

  void submit(Priority p, Job job) PF_EXCLUDES(mutex_) {
    Parker* wake = nullptr;
    {
      MutexLock lock(mutex_);
      // Once stopping, nothing new starts: the job is kept, never to run.
      jobs_[static_cast<int>(p)].push_back(std::move(job));
      if (!stopping_ && !idle_.empty()) {
        // The worker parked longest, first come first woken. Off the list,
        // so that it is woken once.
        wake = idle_.front();
        idle_.erase(idle_.begin());
      } else if (!stopping_ && workers_.size() < limit_) {
        // No worker waits: one more is started, up to the limit. (A busy
        // worker looks for jobs again before it parks.)
        startWorker();
      }
    }
    // Woken with the lock free. Only a parked worker is woken: a hand-off
    // to a worker that is busy costs no system call.
    if (wake) wake->post();
  }

  // Workers finish the job they run and end, leaving queued ones; each is
  // joined. False when one was still busy after the guard (it is left).
  bool stop(double guardSeconds) PF_EXCLUDES(mutex_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guardSeconds);
    {
      MutexLock lock(mutex_);
      if (stopping_) return ended_ == workers_.size();
      stopping_ = true;
      for (Parker* parked : idle_) parked->post();
      idle_.clear();
      while (ended_ < workers_.size()) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
          logf("dispatch: %zu worker(s) still busy after %.0f s at shutdown; left running",
               workers_.size() - ended_, guardSeconds);
          return false;
        }
        endedCv_.waitFor(mutex_, left);
      }
      // No worker starts once stopping: the list is final.
      for (auto& t : workers_) {
        if (t.get_id() != std::this_thread::get_id()) t.join();
      }
    }
    return true;
  }

 private:
  void startWorker() PF_REQUIRES(mutex_) {
    try {
      parkers_.push_back(std::make_unique<Parker>());
      Parker* parker = parkers_.back().get();
      workers_.emplace_back([this, parker] { work(*parker); });
      pthread_setname_np(workers_.back().native_handle(), "pf.worker");
    } catch (const std::system_error& e) {
      // The workers there are take the job in turn.
      logf("dispatch: could not start a worker (%s); %zu running", e.what(), workers_.size());
    }
  }

  void work(Parker& parker) PF_EXCLUDES(mutex_) {
    // A crash handler runs on it even when this worker's stack overflows.
    const ThreadSignalStack signalStack;
    for (;;) {
      Job job;
      bool taken;
      {
        MutexLock lock(mutex_);
        if (stopping_) {
          ++ended_;
          endedCv_.notifyAll();
          return;
        }
        taken = takeJob(&job);
        // Listed under the lock, parked outside it: whoever takes it off the
        // list wakes it.
        if (!taken) idle_.push_back(&parker);
      }
      if (!taken) {
        parker.wait();
        continue;
      }
      if (job.onQueue) {
        OnQueue on(job.queue.get());
        job.fn();
      } else {
        job.fn();
      }
    }
  }

  bool takeJob(Job* job) PF_REQUIRES(mutex_) {
    for (auto& q : jobs_) {
      if (q.empty()) continue;
      *job = std::move(q.front());
      q.pop_front();
      return true;
    }
    return false;
  }

  const unsigned limit_;
  Mutex mutex_;
  CondVar endedCv_;
  std::deque<Job> jobs_[kPriorityCount] PF_GUARDED_BY(mutex_);
  // Workers parked for want of a job, none of them woken yet.
  std::vector<Parker*> idle_ PF_GUARDED_BY(mutex_);
  // One for each worker started, kept as long as the pool.
  std::vector<std::unique_ptr<Parker>> parkers_ PF_GUARDED_BY(mutex_);
  bool stopping_ PF_GUARDED_BY(mutex_) = false;
  std::size_t ended_ PF_GUARDED_BY(mutex_) = 0;
  std::vector<std::thread> workers_ PF_GUARDED_BY(mutex_);
};

std::atomic<Pool*>& startedPool() {
  static std::atomic<Pool*> made{nullptr};
  return made;
}

Pool& pool() {
  static Pool* p = [] {
    auto* made = new Pool();
    startedPool().store(made);
    return made;
  }();
  return *p;
}

// A thread waiting for its turn on a queue, posted once when the turn
// comes. Shared: whoever posts holds a reference until the post returns,
// since the woken thread drops its own at once.
using Waiter = NativeSemaphore;

// ---------------------------------------------------------------------------

class MainQueue final : public Queue {
 public:
  MainQueue() : Queue(Kind::Main, "com.apple.main-thread") {}

 private:
  void enqueue(std::function<void()> fn) override {
    bool schedule;
    {
      MutexLock lock(mutex_);
      items_.push_back(std::move(fn));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) scheduleDrain();
  }

  void runAndWait(std::function<void()> fn) override {
    auto waiter = std::make_shared<Waiter>();
    enqueue([&fn, waiter] {
      fn();
      waiter->post();
    });
    waiter->wait();
  }

  void scheduleDrain() {
    // In every mode, named by no string: workers may submit while the
    // process exits.
    RunLoop::main().perform([this] { drain(); });
  }

  // Runs the tasks that were queued when the drain began, one at a time from
  // the shared list. The flag is cleared first so that a task which runs the
  // main loop again (a nested run) still gets later tasks drained, in order.
  void drain() {
    std::size_t n;
    {
      MutexLock lock(mutex_);
      scheduled_ = false;
      n = items_.size();
    }
    for (std::size_t i = 0; i < n; ++i) {
      std::function<void()> fn;
      {
        MutexLock lock(mutex_);
        if (items_.empty()) break;
        fn = std::move(items_.front());
        items_.pop_front();
      }
      OnQueue on(this);
      fn();
    }
    bool schedule = false;
    {
      MutexLock lock(mutex_);
      if (!items_.empty() && !scheduled_) schedule = scheduled_ = true;
    }
    if (schedule) scheduleDrain();
  }

  Mutex mutex_;
  std::deque<std::function<void()>> items_ PF_GUARDED_BY(mutex_);
  bool scheduled_ PF_GUARDED_BY(mutex_) = false;
};

class SerialQueue final : public Queue, public std::enable_shared_from_this<SerialQueue> {
 public:
  explicit SerialQueue(std::string label) : Queue(Kind::Serial, std::move(label)) {}

 private:
  // A task, or a place in line held by a thread waiting in sync().
  struct Item {
    std::function<void()> fn;
    std::shared_ptr<Waiter> waiter;
  };

  void enqueue(std::function<void()> fn) override {
    bool start = false;
    {
      MutexLock lock(mutex_);
      items_.push_back(Item{std::move(fn), nullptr});
      if (owner_ == Owner::None) {
        owner_ = Owner::PendingDrain;
        start = true;
      }
    }
    if (start) submitDrain();
  }

  // The block runs on the calling thread once the queue is its own: at once
  // when the queue is idle, else when the caller's place in line comes up.
  // When the queue is only waiting for a pool worker to start draining it, the
  // caller serves the tasks ahead of it itself: if every worker were waiting
  // in sync() on this queue, the drain would never start.
  void runAndWait(std::function<void()> fn) override {
    std::shared_ptr<Waiter> waiter;
    bool serve = false;
    {
      MutexLock lock(mutex_);
      if (owner_ == Owner::None) {
        owner_ = Owner::Active;
      } else {
        waiter = std::make_shared<Waiter>();
        items_.push_back(Item{nullptr, waiter});
        if (owner_ == Owner::PendingDrain) {
          owner_ = Owner::Active;  // the submitted drain will find it taken
          serve = true;
        }
      }
    }
    // Serving stops at the first waiter, which may be this caller's own place.
    if (serve) runPending(-1);
    if (waiter) waiter->wait();
    {
      OnQueue on(this);
      fn();
    }
    resume();
  }

  // Called by a sync() caller when its block is done. The caller's thread
  // goes on serving the queue until it can hand the queue to the next waiting
  // sync() caller or the queue is empty, without needing a pool worker.
  void resume() { runPending(-1); }

  void submitDrain() {
    pool().submit(Priority::Default, Job{[this] { drain(); }, shared_from_this(), false});
  }

  // A pool worker serves a bounded batch, then yields the worker to others.
  // A drain whose queue was taken over meanwhile has nothing to do.
  void drain() {
    {
      MutexLock lock(mutex_);
      if (owner_ != Owner::PendingDrain) return;
      owner_ = Owner::Active;
    }
    runPending(kSerialBatch);
  }

  // Runs queued tasks in order (at most `limit`, or all when negative) for the
  // thread that owns the queue. A place held by a sync() caller hands the queue
  // over to that caller, which resumes the queue when its block is done.
  void runPending(int limit) {
    for (int i = 0; limit < 0 || i < limit; ++i) {
      Item item;
      {
        MutexLock lock(mutex_);
        if (items_.empty()) {
          owner_ = Owner::None;
          return;
        }
        item = std::move(items_.front());
        items_.pop_front();
      }
      if (item.waiter) {
        item.waiter->post();
        return;
      }
      OnQueue on(this);
      item.fn();
    }
    {
      MutexLock lock(mutex_);
      if (items_.empty()) {
        owner_ = Owner::None;
        return;
      }
      owner_ = Owner::PendingDrain;
    }
    submitDrain();
  }

  // Who serves the queue: nobody, a drain submitted to the pool but not yet
  // started, or a running thread (a drain or a sync() caller).
  enum class Owner { None, PendingDrain, Active };

  Mutex mutex_;
  std::deque<Item> items_ PF_GUARDED_BY(mutex_);
  Owner owner_ PF_GUARDED_BY(mutex_) = Owner::None;
};

class ConcurrentQueue final : public Queue, public std::enable_shared_from_this<ConcurrentQueue> {
 public:
  ConcurrentQueue(Kind kind, std::string label, Priority priority)
      : Queue(kind, std::move(label)), priority_(priority) {}

 private:
  void enqueue(std::function<void()> fn) override {
    pool().submit(priority_, Job{std::move(fn), shared_from_this(), true});
  }

  void runAndWait(std::function<void()> fn) override {
    OnQueue on(this);
    fn();
  }

  Priority priority_;
};

// The thread whose run loop holds every pending `after`, so that the delays
// run on pf::Clock time: advancing a virtual clock wakes that loop. It is
// started by a pool worker, not by the first caller of `after`, which would
// otherwise wait for the new thread to come up (the crash reporter's install
// on the main thread, say); what is scheduled meanwhile waits in `pending`
// with its due date.
struct TimerThread {
  struct Pending {
    double due;
    QueuePtr queue;
    std::function<void()> fn;
  };
  Mutex mutex;
  CondVar changed;
  std::atomic<RunLoopThread*> thread{nullptr};
  bool starting PF_GUARDED_BY(mutex) = false;
  bool stopping PF_GUARDED_BY(mutex) = false;
  std::vector<Pending> pending PF_GUARDED_BY(mutex);
};

TimerThread& timers() {
  static auto* made = [] {
    auto* t = new TimerThread();  // never destroyed: used until exit
    // What waits for the thread still waits for the clock: tests see it
    // among the pending deadlines before they move a virtual clock.
    Clock::addDeadlineSource([t](std::vector<double>& dates) {
      MutexLock lock(t->mutex);
      for (const auto& p : t->pending) dates.push_back(p.due);
    });
    return t;
  }();
  return *made;
}

// Due at the date itself: one scheduled before the thread was up keeps the
// date its caller was given, however far a virtual clock moves meanwhile.
void scheduleOnTimerLoop(RunLoopThread& thread, double due, QueuePtr q, std::function<void()> fn) {
  thread.loop().performAt([q = std::move(q), fn = std::move(fn)]() mutable { async(q, std::move(fn)); }, due);
}

void startTimerThread() {
  TimerThread& t = timers();
  {
    MutexLock lock(t.mutex);
    if (t.stopping) {
      t.starting = false;
      t.changed.notifyAll();
      return;
    }
  }
  auto* thread = new RunLoopThread();  // kept for the life of the process
  thread->start("pf.timers");
  MutexLock lock(t.mutex);
  // Handed over under the lock: each date is always listed somewhere.
  for (auto& p : t.pending) scheduleOnTimerLoop(*thread, p.due, std::move(p.queue), std::move(p.fn));
  t.pending.clear();
  t.thread.store(thread, std::memory_order_release);
  t.changed.notifyAll();
}

}  // namespace

// ---------------------------------------------------------------------------

QueuePtr mainQueue() {
  static QueuePtr* q = new QueuePtr(std::make_shared<MainQueue>());
  return *q;
}

unsigned globalWorkerCount() { return pool().workerCount(); }

QueuePtr globalQueue(Priority p) {
  static QueuePtr* queues = [] {
    auto* qs = new QueuePtr[kPriorityCount];
    qs[0] = std::make_shared<ConcurrentQueue>(Queue::Kind::Global,
                                              "com.apple.root.user-initiated-qos", Priority::High);
    qs[1] = std::make_shared<ConcurrentQueue>(Queue::Kind::Global, "com.apple.root.default-qos",
                                              Priority::Default);
    qs[2] = std::make_shared<ConcurrentQueue>(Queue::Kind::Global, "com.apple.root.utility-qos",
                                              Priority::Low);
    qs[3] = std::make_shared<ConcurrentQueue>(Queue::Kind::Global, "com.apple.root.background-qos",
                                              Priority::Background);
    return qs;
  }();
  return queues[static_cast<int>(p)];
}

QueuePtr createSerialQueue(std::string label) {
  return std::make_shared<SerialQueue>(std::move(label));
}

QueuePtr createConcurrentQueue(std::string label) {
  return std::make_shared<ConcurrentQueue>(Queue::Kind::Concurrent, std::move(label),
                                           Priority::Default);
}

bool shutdown(double guardSeconds) {
  bool clean = true;
  RunLoopThread* timerThread = nullptr;
  {
    // A start in progress finishes first, so that its thread is stopped too.
    TimerThread& t = timers();
    MutexLock lock(t.mutex);
    t.stopping = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guardSeconds);
    while (t.starting && !t.thread.load()) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) break;
      t.changed.waitFor(t.mutex, left);
    }
    timerThread = t.thread.load();
  }
  if (timerThread) clean = timerThread->stop(guardSeconds) && clean;
  if (Pool* p = startedPool().load()) clean = p->stop(guardSeconds) && clean;
  return clean;
}

void async(const QueuePtr& q, std::function<void()> fn) {
  if (!q || !fn) {
    log("dispatch: async needs a queue and a block");
    return;
  }
  QueueAccess::enqueue(*q, std::move(fn));
}

void sync(const QueuePtr& q, std::function<void()> fn) {
  if (!q || !fn) {
    log("dispatch: sync needs a queue and a block");
    return;
  }
  bool selfWait =
      q->kind() == Queue::Kind::Main ? RunLoop::isMainThread() : q->isSerial() && onStack(q.get());
  if (selfWait) {
    logf(
        "dispatch: sync onto queue \"%s\" from code already running on it would deadlock; "
        "running the block inline",
        q->label().c_str());
    OnQueue on(q.get());
    fn();
    return;
  }
  QueueAccess::runAndWait(*q, std::move(fn));
}

void after(double seconds, const QueuePtr& q, std::function<void()> fn) {
  if (!q || !fn) {
    log("dispatch: after needs a queue and a block");
    return;
  }
  if (seconds <= 0) {
    async(q, std::move(fn));
    return;
  }
  TimerThread& t = timers();
  if (RunLoopThread* thread = t.thread.load(std::memory_order_acquire)) {
    scheduleOnTimerLoop(*thread, Clock::monotonic() + seconds, q, std::move(fn));
    return;
  }
  const double due = Clock::monotonic() + seconds;
  RunLoopThread* ready = nullptr;
  bool start = false;
  {
    MutexLock lock(t.mutex);
    ready = t.thread.load();
    if (!ready) {
      // Kept for the thread being started; after shutdown, never to run.
      t.pending.push_back(TimerThread::Pending{due, q, std::move(fn)});
      start = !t.starting && !t.stopping;
      if (start) t.starting = true;
    }
  }
  if (ready) {
    scheduleOnTimerLoop(*ready, due, q, std::move(fn));
  } else if (start) {
    pool().submit(Priority::High, Job{[] { startTimerThread(); }, nullptr});
  }
}

bool isCurrent(const QueuePtr& q) {
  if (!q) return false;
  if (!t_queueStack.empty()) return t_queueStack.back() == q.get();
  return q->kind() == Queue::Kind::Main && RunLoop::isMainThread();
}

bool isOnQueue(const QueuePtr& q) { return isOnQueue(q.get()); }

bool isOnQueue(const Queue* q) {
  if (!q) return false;
  if (q == mainQueue().get() && RunLoop::isMainThread()) return true;
  return onStack(q);
}

bool onMainThread() { return RunLoop::isMainThread(); }

const Queue* currentSerialQueue() {
  for (auto it = t_queueStack.rbegin(); it != t_queueStack.rend(); ++it) {
    if ((*it)->isSerial()) return *it;
  }
  return RunLoop::isMainThread() ? mainQueue().get() : nullptr;
}

void failSequenceCheck(const char* what, const char* where, const char* file, int line) {
  logf("dispatch: %s ran off %s (%s:%d)", what, where, file, line);
  std::abort();
}

void failQueueCheck(const char* what, const char* file, int line) {
  failSequenceCheck(what, "its queue", file, line);
}

std::string currentQueueLabel() {
  if (!t_queueStack.empty()) return t_queueStack.back()->label();
  if (RunLoop::isMainThread()) return mainQueue()->label();
  return "";
}

// ---------------------------------------------------------------------------

namespace {

// The end of a wait of `timeoutSeconds` of real time (< 0, or beyond any
// process's life: none) on a condition variable. NaN is taken as 0: a wait
// whose length is not a number should not hang.
class WaitDeadline {
 public:
  explicit WaitDeadline(double timeoutSeconds)
      : unlimited_(timeoutSeconds < 0 || timeoutSeconds >= kForeverSeconds),
        end_(unlimited_ ? std::chrono::steady_clock::time_point{}
                        : std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(std::isnan(timeoutSeconds) ? 0 : timeoutSeconds))) {}
  // Waits once on `cv` (with `mutex` held); false when the time has run out.
  bool wait(CondVar& cv, Mutex& mutex) PF_REQUIRES(mutex) {
    if (unlimited_) {
      cv.wait(mutex);
      return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= end_) return false;
    cv.waitFor(mutex, end_ - now);
    return true;
  }

 private:
  // About 30 years; a longer wait also fits no steady_clock duration.
  static constexpr double kForeverSeconds = 1e9;
  bool unlimited_;
  std::chrono::steady_clock::time_point end_;
};

}  // namespace

struct Group::State {
  Mutex mutex;
  CondVar cv;
  long count PF_GUARDED_BY(mutex) = 0;
  std::vector<std::pair<QueuePtr, std::function<void()>>> notifies PF_GUARDED_BY(mutex);

  void leave() {
    std::vector<std::pair<QueuePtr, std::function<void()>>> ready;
    {
      pf::MutexLock lock(mutex);
      if (count == 0) {
        log("dispatch: Group::leave without a matching enter; ignored");
        return;
      }
      if (--count > 0) return;
      ready.swap(notifies);
      cv.notifyAll();  // under the lock: a waiter may release the group at once
    }
    for (auto& [q, fn] : ready) dispatch::async(q, std::move(fn));
  }
};

Group::Group() : state_(std::make_shared<State>()) {}

void Group::enter() {
  pf::MutexLock lock(state_->mutex);
  ++state_->count;
}

void Group::leave() { state_->leave(); }

void Group::async(const QueuePtr& q, std::function<void()> fn) {
  if (!q || !fn) {
    log("dispatch: Group::async needs a queue and a block");
    return;
  }
  enter();
  dispatch::async(q, [state = state_, fn = std::move(fn)] {
    fn();
    state->leave();
  });
}

void Group::notify(const QueuePtr& q, std::function<void()> fn) {
  if (!q || !fn) {
    log("dispatch: Group::notify needs a queue and a block");
    return;
  }
  {
    pf::MutexLock lock(state_->mutex);
    if (state_->count > 0) {
      state_->notifies.emplace_back(q, std::move(fn));
      return;
    }
  }
  dispatch::async(q, std::move(fn));
}

bool Group::wait(double timeoutSeconds) {
  State& state = *state_;
  MutexLock lock(state.mutex);
  WaitDeadline deadline(timeoutSeconds);
  while (state.count != 0) {
    if (!deadline.wait(state.cv, state.mutex)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------

struct Semaphore::State {
  Mutex mutex;
  CondVar cv;
  long value PF_GUARDED_BY(mutex) = 0;
};

Semaphore::Semaphore(long value) : state_(std::make_shared<State>()) { state_->value = value; }

void Semaphore::signal() {
  // Keeps the state alive and notifies under the lock: the woken waiter may
  // drop the last handle as soon as it can take the lock.
  std::shared_ptr<State> state = state_;
  MutexLock lock(state->mutex);
  ++state->value;
  state->cv.notifyOne();
}

bool Semaphore::wait(double timeoutSeconds) {
  State& state = *state_;
  MutexLock lock(state.mutex);
  WaitDeadline deadline(timeoutSeconds);
  while (state.value <= 0) {
    if (!deadline.wait(state.cv, state.mutex)) return false;
  }
  --state.value;
  return true;
}

// ---------------------------------------------------------------------------

void once(OnceFlag& flag, const std::function<void()>& fn) { std::call_once(flag, fn); }

Value threadDictionary() {
  PF_THREAD_EXIT_DESTRUCTOR_BEGIN
  thread_local Value dictionary{pf::Dictionary()};
  PF_THREAD_EXIT_DESTRUCTOR_END
  return dictionary;
}

}  // namespace pf::dispatch
