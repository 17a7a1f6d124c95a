#include "platform/jsc/WebThread.h"

#include <glib.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/foundation/RunLoop.h"
#include "platform/jsc/internal/Engine.h"
#include "platform/jsc/internal/GlibPump.h"

namespace pf {

namespace {
thread_local bool t_isWebThread = false;
}  // namespace

WebThread& WebThread::shared() {
  // Never destroyed: its thread runs until the process ends, and pages or
  // the engine may still queue work while static objects go away.
  static WebThread* instance = new WebThread();
  return *instance;
}

bool WebThread::isCurrent() { return t_isWebThread; }

WebThread::WebThread() {
  std::mutex mutex;
  std::condition_variable ready;
  RunLoop* loop = nullptr;
  std::thread([&] {
    pthread_setname_np(pthread_self(), "WebThread");
    // The engine schedules its deferred work on the thread-default GLib
    // context of the thread that uses it: make one that this thread owns and
    // pump it from the run loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Before any engine object exists: the engine's timers and its memory
    // pressure checks then belong to this thread and its context.
    jsc_internal::prepareEngineThread();
    RunLoop& own = RunLoop::current();
    // Lives as long as the thread, that is, until the process ends.
    new jsc_internal::GlibPump(own, context);
    t_isWebThread = true;
    {
      // Notified under the lock: the waiting constructor owns the mutex and
      // the condition variable and may return as soon as it sees the loop.
      std::lock_guard lock(mutex);
      loop = &own;
      ready.notify_all();
    }
    own.run();
  }).detach();
  std::unique_lock lock(mutex);
  ready.wait(lock, [&] { return loop != nullptr; });
  loop_ = loop;
}

RunLoop& WebThread::runLoop() { return *loop_; }

std::uint64_t WebThread::perform(std::function<void()> fn, double delaySeconds) {
  // The mode is made from the constant name: work may still be queued here
  // while the process exits and its static strings are gone.
  return loop_->perform(std::move(fn), delaySeconds, {RunLoop::Mode(RunLoop::kCommonModesName)});
}

}  // namespace pf
