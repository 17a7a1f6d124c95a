/*
 * Short accessors to the threads, queues and groups of the current HTRuntime. Nothing is cached
 * here: each call asks HTRuntime::current() again, so the references returned belong to the
 * runtime that is current at that moment.
 */
#include "http/internal/HTNetworkingThread.h"

#include <vector>

#include "http/HTRuntime.h"
#include "platform/foundation/RunLoopThread.h"

namespace http::internal {

pf::RunLoop& networkRunLoop() { return HTRuntime::current().networkThread().loop(); }

bool isNetworkThread() { return HTRuntime::current().networkThread().isCurrent(); }

bool stopNetworkThread() { return HTRuntime::current().networkThread().stop(); }

void performOnNetworkThread(std::function<void()> fn, const std::set<std::string>& modes) {
  std::vector<pf::RunLoop::Mode> list(modes.begin(), modes.end());
  // The run loop is handed at least one mode: an empty set becomes the common modes, while a
  // non-empty one is passed on in the set's sorted order.
  if (list.empty()) list.push_back(std::string(pf::RunLoop::kCommonModesName));
  networkRunLoop().perform(std::move(fn), 0, std::move(list));
}

pf::dispatch::Group& connectionCompletionGroup() { return HTRuntime::current().connectionCompletionGroup(); }

const pf::dispatch::QueuePtr& connectionOperationQueue() { return HTRuntime::current().connectionOperationQueue(); }

const pf::dispatch::QueuePtr& httpRequestProcessingQueue() {
  return HTRuntime::current().httpRequestProcessingQueue();
}

pf::dispatch::Group& httpRequestCompletionGroup() { return HTRuntime::current().httpRequestCompletionGroup(); }

}  // namespace http::internal
