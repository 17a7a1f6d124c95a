#include "http/internal/HTNetworkingThread.h"

#include <vector>

#include "platform/foundation/RunLoopThread.h"

namespace http::internal {
namespace {

constinit pf::SharedRunLoopThread networkThread("HTNetworking");

}  // namespace

pf::RunLoop& networkRunLoop() { return networkThread.loop(); }

bool isNetworkThread() { return networkThread.isCurrent(); }

bool stopNetworkThread() { return networkThread.stop(); }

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
