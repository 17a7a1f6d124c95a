#include "http/internal/HTNetworkingThread.h"

#include <pthread.h>

#include <future>
#include <thread>
#include <vector>

namespace http::internal {
namespace {

struct NetworkThread {
  pf::RunLoop* loop = nullptr;
  std::thread::id id;
};

// Made once and never torn down: the thread runs its loop until the process
// ends, as connections may be scheduled on it at any time.
NetworkThread& networkThread() {
  static NetworkThread* thread = [] {
    auto* t = new NetworkThread();
    std::promise<void> ready;
    auto started = ready.get_future();
    std::thread([t, &ready] {
      pthread_setname_np(pthread_self(), "HTNetworking");
      t->id = std::this_thread::get_id();
      t->loop = &pf::RunLoop::current();
      ready.set_value();
      for (;;) t->loop->run();
    }).detach();
    started.get();
    return t;
  }();
  return *thread;
}

}  // namespace

pf::RunLoop& networkRunLoop() { return *networkThread().loop; }

bool isNetworkThread() { return std::this_thread::get_id() == networkThread().id; }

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
