#include "platform/foundation/RunLoopThread.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/SignalStack.h"

namespace pf {

namespace {

// Set once a thread parked itself (parkIfStopping) instead of ending: it can
// never be joined, so the process must not run exit()'s teardown under it.
std::atomic<bool> gThreadParked{false};

struct ProcessThreads {
  Mutex mutex;
  std::vector<std::function<bool()>> stops PF_GUARDED_BY(mutex);
};

ProcessThreads& processThreads() {
  // Never destroyed: a thread may start while static objects go away.
  static auto* threads = new ProcessThreads();
  return *threads;
}

}  // namespace

void addProcessThreadStop(std::function<bool()> stop) {
  ProcessThreads& threads = processThreads();
  MutexLock lock(threads.mutex);
  threads.stops.push_back(std::move(stop));
}

bool stopProcessThreads() {
  std::vector<std::function<bool()>> stops;
  {
    ProcessThreads& threads = processThreads();
    MutexLock lock(threads.mutex);
    stops.swap(threads.stops);
  }
  bool all = true;
  for (auto it = stops.rbegin(); it != stops.rend(); ++it) all = (*it)() && all;
  return dispatch::shutdown() && all;
}

void exitAfterStoppingThreads(int status) {
  const bool allEnded = stopProcessThreads();
  if (allEnded && !gThreadParked.load()) std::exit(status);
  log(allEnded ? "process: a thread is parked in its work; ending without the libraries' teardown"
               : "process: a thread is still at work; ending without the libraries' teardown");
  std::fflush(nullptr);
  ::_exit(status);
}

RunLoopThread::~RunLoopThread() {
  if (thread_.joinable()) {
    log("RunLoopThread: destroyed while its thread runs");
    std::abort();
  }
}

void RunLoopThread::start(const std::string& name, std::function<void()> setUp) {
  thread_ = std::thread([this, name, setUp = std::move(setUp)] { body(name, setUp); });
  MutexLock lock(mutex_);
  while (!ready_) changed_.wait(mutex_);
}

void RunLoopThread::body(const std::string& name, const std::function<void()>& setUp) {
  // A crash handler runs on it even when this thread's stack overflows.
  const ThreadSignalStack signalStack;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  if (setUp) setUp();
  RunLoop& own = RunLoop::current();
  {
    // Notified under the lock: start() may return as soon as it sees ready_.
    MutexLock lock(mutex_);
    id_ = std::this_thread::get_id();
    loop_ = own.shared_from_this();
    ready_ = true;
    changed_.notifyAll();
  }
  // A stop() of a nested run (or of the loop before it ran) ends one run
  // only: the loop turns again until the thread is told to stop.
  while (!stopping_.load()) own.run();
  MutexLock lock(mutex_);
  ended_ = true;
  changed_.notifyAll();
}

void RunLoopThread::endRuns() {
  // Ends the run that turns now; the perform ends the next one too, so that
  // a stop that lands in a nested run (a callback running the loop again)
  // also ends the outer run once the callback returns. It is left queued,
  // never to run, once the thread saw stopping_.
  loop_->stop();
  loop_->perform([this] { endRuns(); });
}

void RunLoopThread::parkIfStopping() {
  if (!stopping_.load() || !isCurrent()) return;
  {
    MutexLock lock(mutex_);
    parked_ = true;
    changed_.notifyAll();
  }
  // Nothing of the object is touched from here on: stop() may return, and
  // the process end, at any moment. A signal (the crash reporter's thread
  // capture) is served and the sleep goes on.
  for (;;) ::pause();
}

bool RunLoopThread::stop(double guardSeconds) {
  if (!thread_.joinable()) return true;
  if (isCurrent()) {
    log("RunLoopThread: a thread cannot stop and join itself");
    return false;
  }
  stopping_.store(true);
  endRuns();
  {
    MutexLock lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(guardSeconds);
    while (!ended_) {
      if (parked_) {
        // It runs nothing more, but it cannot be joined: it stays as it is
        // (never detached) and the process ends without exit()'s teardown.
        gThreadParked.store(true);
        return true;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        logf("RunLoopThread: a thread did not end within %.0f s; left running", guardSeconds);
        return false;
      }
      changed_.waitFor(mutex_, left);
    }
  }
  thread_.join();
  return true;
}

RunLoopThread& SharedRunLoopThread::get() {
  std::call_once(once_, [this] {
    auto* t = new RunLoopThread();
    t->start(name_);
    thread_.store(t);
    addProcessThreadStop([this] { return stop(); });
  });
  return *thread_.load();
}

bool SharedRunLoopThread::stop() {
  RunLoopThread* t = thread_.load();
  return t ? t->stop() : true;
}

}  // namespace pf
