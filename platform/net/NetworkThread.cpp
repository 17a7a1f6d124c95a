#include "platform/net/NetworkThread.h"

#include <atomic>

#include "platform/foundation/RunLoopThread.h"

namespace pf::net {
namespace {

std::atomic<RunLoopThread*>& started() {
  static std::atomic<RunLoopThread*> thread{nullptr};
  return thread;
}

RunLoopThread& networkThread() {
  // Never destroyed: work may still be queued onto its loop while the
  // process exits (it then never runs).
  static RunLoopThread* thread = [] {
    auto* t = new RunLoopThread();
    t->start("pf.network");
    started().store(t);
    return t;
  }();
  return *thread;
}

}  // namespace

RunLoop& networkRunLoop() { return networkThread().loop(); }

bool isNetworkThread() { return networkThread().isCurrent(); }

bool stopNetworkThread() {
  RunLoopThread* thread = started().load();
  return thread ? thread->stop() : true;
}

}  // namespace pf::net
