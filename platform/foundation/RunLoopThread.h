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
// thread once start() returned; stop() from any thread but its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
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
  // is logged and left; false then. True when not started.
  bool stop(double guardSeconds = 10);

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
};

}  // namespace pf
