#include "platform/jsc/WebThread.h"

#include <glib.h>

#include <atomic>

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

WebThread::WebThread() {
  thread_.start("WebThread", [] {
    // The engine schedules its deferred work on the thread-default GLib
    // context of the thread that uses it: make one that this thread owns and
    // pump it from the run loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    // Before any engine object exists: the engine's timers and its memory
    // pressure checks then belong to this thread and its context.
    jsc_internal::prepareEngineThread();
    // Lives as long as the process: the engine may still hand work to the
    // context after the thread stopped.
    new jsc_internal::GlibPump(RunLoop::current(), context);
    t_isWebThread = true;
  });
  loop_ = &thread_.loop();
  // The pages' engine is made first thing, while the thread that started
  // this one goes on with its own work, not when the first page needs it.
  perform([] { jsc_internal::group(); });
}

bool WebThread::shutdown() {
  // Only a web thread that was ever started has anything to stop.
  WebThread* running = instance().load();
  return running ? running->thread_.stop() : true;
}

RunLoop& WebThread::runLoop() { return *loop_; }

std::uint64_t WebThread::perform(std::function<void()> fn, double delaySeconds) {
  // The mode is made from the constant name: work may still be queued here
  // while the process exits and its static strings are gone.
  return loop_->perform(std::move(fn), delaySeconds, {RunLoop::Mode(RunLoop::kCommonModesName)});
}

}  // namespace pf
