#include "http/internal/HTNetworkingThread.h"

#include <atomic>
#include <vector>

#include "platform/foundation/RunLoopThread.h"

namespace http::internal {
namespace {

std::atomic<pf::RunLoopThread*>& started() {
  static std::atomic<pf::RunLoopThread*> thread{nullptr};
  return thread;
}

// Made once and never destroyed: connections may be scheduled on its loop at
// any time, until the app host stops the thread before exit.
pf::RunLoopThread& networkThread() {
  static pf::RunLoopThread* thread = [] {
    auto* t = new pf::RunLoopThread();
    t->start("HTNetworking");
    started().store(t);
    return t;
  }();
  return *thread;
}

}  // namespace

pf::RunLoop& networkRunLoop() { return networkThread().loop(); }

bool isNetworkThread() { return networkThread().isCurrent(); }

bool stopNetworkThread() {
  pf::RunLoopThread* thread = started().load();
  return thread ? thread->stop() : true;
}

void performOnNetworkThread(std::function<void()> fn, const std::set<std::string>& modes) {
  std::vector<pf::RunLoop::Mode> list(modes.begin(), modes.end());
  if (list.empty()) list.push_back(std::string(pf::RunLoop::kCommonModesName));
  networkRunLoop().perform(std::move(fn), 0, std::move(list));
}

pf::dispatch::Group& connectionCompletionGroup() {
  static auto* group = new pf::dispatch::Group();
  return *group;
}

const pf::dispatch::QueuePtr& connectionOperationQueue() {
  static auto* queue =
      new pf::dispatch::QueuePtr(pf::dispatch::createConcurrentQueue("com.htnetworking.networking.operation.queue"));
  return *queue;
}

const pf::dispatch::QueuePtr& httpRequestProcessingQueue() {
  static auto* queue = new pf::dispatch::QueuePtr(
      pf::dispatch::createConcurrentQueue("com.htnetworking.networking.http-request.processing"));
  return *queue;
}

pf::dispatch::Group& httpRequestCompletionGroup() {
  static auto* group = new pf::dispatch::Group();
  return *group;
}

}  // namespace http::internal
