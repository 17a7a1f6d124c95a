#include "platform/jsc/WebThread.h"

#include <glib.h>

#include <atomic>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/RunLoopThread.h"
#include "platform/jsc/internal/Engine.h"
#include "platform/jsc/internal/GlibPump.h"

namespace pf {

namespace {
thread_local bool t_isWebThread = false;

std::atomic<WebThread*>& instance() {
  static std::atomic<WebThread*> made{nullptr};
  return made;
}

// Whether the web thread was started and whether it has made itself the
// engine's thread yet (setUpEngineThread), for engines made on other threads
// meanwhile (awaitEngineThread). Never destroyed, like the thread.
struct EngineThreadGate {
  Mutex mutex;
  CondVar changed;
  bool started PF_GUARDED_BY(mutex) = false;
  bool open PF_GUARDED_BY(mutex) = false;
};

EngineThreadGate& gate() {
  static auto* made = new EngineThreadGate();
  return *made;
}

void openGate() {
  EngineThreadGate& g = gate();
  MutexLock lock(g.mutex);
  g.open = true;
  g.changed.notifyAll();
}

// The web thread's own set-up, its loop's first work.
void setUpEngineThread() {
  // The engine schedules its deferred work on the thread-default GLib
  // context of the thread that uses it: make one that this thread owns and
  // pump it from the run loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  t_isWebThread = true;
  // Before any engine object exists: the engine's timers and its memory
  // pressure checks then belong to this thread and its context.
  jsc_internal::prepareEngineThread();
  // Lives as long as the process: the engine may still hand work to the
  // context after the thread stopped.
  new jsc_internal::GlibPump(RunLoop::current(), context);
  openGate();
}

}  // namespace

WebThread& WebThread::shared() {
  // Never destroyed: pages or the engine may still queue work while static
  // objects go away (it then waits on the stopped loop, never to run).
  static WebThread* made = [] {
    auto* thread = new WebThread();
    instance().store(thread);
    addProcessThreadStop([] { return shutdown(); });
    return thread;
  }();
  return *made;
}

bool WebThread::isCurrent() { return t_isWebThread; }

void WebThread::parkIfEnding() {
  if (!t_isWebThread) return;
  if (WebThread* running = instance().load()) running->thread_.parkIfStopping();
}

WebThread::WebThread() {
  {
    EngineThreadGate& g = gate();
    MutexLock lock(g.mutex);
    g.started = true;
  }
  // Only the run loop is made before start() returns. The thread's own
  // set-up (its GLib context, the engine's thread initialisation) is its
  // loop's first work, queued before anything else can reach the loop, so
  // the thread that starts this one goes on with its own work meanwhile
  // instead of waiting for the engine.
  thread_.start("WebThread");
  loop_ = &thread_.loop();
  perform([] { setUpEngineThread(); });
  // The pages' engine is made first thing, while the thread that started
  // this one goes on with its own work, not when the first page needs it.
  perform([] { jsc_internal::group(); });
}

bool WebThread::shutdown() {
  // Only a web thread that was ever started has anything to stop.
  WebThread* running = instance().load();
  if (!running) return true;
  const bool stopped = running->thread_.stop();
  // A thread stopped before its set-up ran never opens the gate itself.
  openGate();
  return stopped;
}

void WebThread::awaitEngineThread() {
  if (isCurrent()) return;
  EngineThreadGate& g = gate();
  MutexLock lock(g.mutex);
  while (g.started && !g.open) g.changed.wait(g.mutex);
}

RunLoop& WebThread::runLoop() { return *loop_; }

std::uint64_t WebThread::perform(std::function<void()> fn, double delaySeconds) {
  // The mode is made from the constant name: work may still be queued here
  // while the process exits and its static strings are gone.
  return loop_->perform(std::move(fn), delaySeconds, {RunLoop::Mode(RunLoop::kCommonModesName)});
}

}  // namespace pf
