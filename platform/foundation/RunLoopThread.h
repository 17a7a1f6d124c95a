// pf::RunLoopThread — a named thread of ours that runs its pf::RunLoop until
// the process shuts it down.
//
// The long-lived loop threads of the libraries (the web thread, the network
// threads, the timer thread) are made with it, so that each can be stopped
// and joined in the app host's shutdown order, before exit() tears down the
// libraries they use (TLS, the script engine) and static objects go away.
// Its loop outlives the thread: work queued after the stop is kept and never
// runs, and nothing that holds the loop dangles.
//
// Threads: start() from any thread, once; loop() and isCurrent() from any
// thread once start() returned; stop() from any thread but its own;
// parkIfStopping() on its own (elsewhere it returns at once).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"

namespace pf {

class RunLoopThread {
 public:
  RunLoopThread() = default;
  RunLoopThread(const RunLoopThread&) = delete;
  RunLoopThread& operator=(const RunLoopThread&) = delete;
  // Owners keep it for the life of the process (it may hold a thread that
  // did not end in time); destroying a started one is a programming error.
  ~RunLoopThread();

  // Starts the thread named `name`; `setUp` runs on it first, before the
  // loop turns and before start() returns.
  void start(const std::string& name, std::function<void()> setUp = {});
  RunLoop& loop() const { return *loop_; }
  bool isCurrent() const { return std::this_thread::get_id() == id_; }

  // Ends the loop once its current work is done and joins the thread. A
  // thread still busy after `guardSeconds` (a callback that never returns)
  // is logged and left; false then. True when not started, and when the
  // thread parked itself (parkIfStopping): it does nothing more, and is left
  // asleep, never joined (so exitAfterStoppingThreads skips exit()'s
  // teardown).
  bool stop(double guardSeconds = 10);

  // On the thread itself, at a point where its work would reach into the
  // rest of the process (a page's script calling native code): once stop()
  // has begun, never returns. The thread tells stop() that it is done for
  // good and sleeps until the process ends, touching nothing, so that work
  // which would never end on its own (an endless script) cannot hold up the
  // end or use what the end tears down. Returns at once otherwise, and on
  // any other thread.
  void parkIfStopping();

 private:
  void body(const std::string& name, const std::function<void()>& setUp);
  void endRuns();

  std::shared_ptr<RunLoop> loop_;
  std::thread thread_;
  std::thread::id id_;
  std::atomic<bool> stopping_{false};
  Mutex mutex_;
  CondVar changed_;
  bool ready_ PF_GUARDED_BY(mutex_) = false;
  bool ended_ PF_GUARDED_BY(mutex_) = false;
  bool parked_ PF_GUARDED_BY(mutex_) = false;
};

// A library's loop thread made on first use and never destroyed: work may be
// scheduled on its loop at any time, until the app host stops it before
// exit (work queued after that never runs). Meant as a constinit static.
// Its first start enrols it with stopProcessThreads().
class SharedRunLoopThread {
 public:
  explicit constexpr SharedRunLoopThread(const char* name) : name_(name) {}
  SharedRunLoopThread(const SharedRunLoopThread&) = delete;
  SharedRunLoopThread& operator=(const SharedRunLoopThread&) = delete;

  // Starts the thread on the first call.
  RunLoopThread& get();
  RunLoop& loop() { return get().loop(); }
  bool isCurrent() { return get().isCurrent(); }
  // As RunLoopThread::stop(); true when it was never started.
  bool stop();

 private:
  const char* name_;
  std::once_flag once_;
  std::atomic<RunLoopThread*> thread_{nullptr};
};

// Adds the stop of a process-lifetime thread that is not a
// SharedRunLoopThread (the web thread) when it starts.
void addProcessThreadStop(std::function<bool()> stop);

// Stops the process's long-lived threads at the end of a program's main (the
// app host's and every test program's), before exit() destroys what they use:
// the enrolled threads latest started first (a thread that hands work to
// another started after it), then the dispatch pool. Each stop is bounded;
// false when a thread was left running.
bool stopProcessThreads();

// The end of a program: stopProcessThreads(), then exit(status) when every
// thread ended and was joined, so that the libraries' own teardown and the
// sanitizers' exit checks run. When a thread was left still at work or parked (a pool
// worker in a job that does not return, a load blocked in a call), exit()
// would tear the libraries down under it (and a leak check would wait on
// what it holds): the process then ends without that teardown, its output
// flushed, with the same status. Everything the app must keep is saved
// before (its delegate's termination, and each write of user defaults, the
// store and the keychain goes to disk as it is made); no static object of
// ours has a destructor to run (pf::NoDestructor).
[[noreturn]] void exitAfterStoppingThreads(int status);

}  // namespace pf
