// pf::WebThread — the one thread that owns the script engine.
//
// Every page's script context, every script evaluation and every call that a
// page makes on a published native object run on this thread, as pages do on
// the phone. It runs a pf::RunLoop (so timers of the pages and network
// callbacks can be scheduled onto it) and pumps, from that loop, the GLib
// main context on which the engine schedules its own deferred work (garbage
// collection timers, work handed back from its helper threads).
//
// Threads: shared(), isCurrent(), runLoop() and perform() may be called from
// any thread and never wait for the web thread's work (shared() waits, once,
// for the thread to have made its run loop; the thread's engine set-up is its
// loop's first work). shutdown() waits: it lets the current work end and
// joins the thread, bounded. awaitEngineThread() waits for the set-up.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/foundation/RunLoopThread.h"

namespace pf {

class RunLoop;

class WebThread {
 public:
  // Started on first use; it runs until shutdown().
  static WebThread& shared();
  // Stops the web thread (once its current work is done) and joins it: for
  // the app host's shutdown order, before exit. Work queued afterwards never
  // runs. A page's script that is still running then (an endless loop) is
  // stopped at its next call on native code (parkIfEnding). False when it
  // did not end in time.
  static bool shutdown();
  // On the web thread, where a page's script calls into native code: once
  // shutdown() has begun, the call never returns and the thread sleeps until
  // the process ends (RunLoopThread::parkIfStopping), so that a script that
  // would never end cannot hold up the end, nor reach the app's objects
  // while the process tears them down. Returns at once otherwise.
  static void parkIfEnding();
  // Is the calling code running on the web thread?
  static bool isCurrent();
  // Once the web thread was started, waits until it has made itself the
  // engine's thread (or was shut down), so that an engine made on another
  // thread meanwhile does not take that role. Returns at once when no web
  // thread was started, and on the web thread itself.
  static void awaitEngineThread();

  RunLoop& runLoop();
  // Queues `fn` onto the web thread's loop (the next turn, or after
  // `delaySeconds` of pf::Clock time). Never runs it inline.
  std::uint64_t perform(std::function<void()> fn, double delaySeconds = 0);

  WebThread(const WebThread&) = delete;
  WebThread& operator=(const WebThread&) = delete;

 private:
  WebThread();
  ~WebThread() = delete;
  RunLoopThread thread_;
  RunLoop* loop_ = nullptr;
};

}  // namespace pf
