// HTRuntime — the HTTP library's process-wide state in one object: the
// network thread "HTNetworking" on which every connection is scheduled, the
// queues and groups the operations and session tasks finish through, the
// shared reachability manager, the pinned certificates read from the bundle,
// and the parts that http_ui keeps (its shared serialisers, image queues and
// caches, the activity indicator manager) as extensions. The library's shared
// accessors hand out the current runtime's parts.
//
// Tests build a fresh runtime with reset(); a replaced runtime is kept alive
// (never freed) so that a reference handed out earlier never dangles, and its
// network thread, once started, stays enrolled in the process's thread stops.
// Any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoopThread.h"

namespace http {

class HTNetworkReachabilityManager;

class HTRuntime {
 public:
  static HTRuntime& current();
  // Replaces the current runtime with a fresh one (tests).
  static void reset();

  // "HTNetworking", started on first use.
  pf::SharedRunLoopThread& networkThread() { return networkThread_; }

  // The connection operations' completion group and the concurrent queue
  // "com.htnetworking.networking.operation.queue".
  pf::dispatch::Group& connectionCompletionGroup() { return connectionCompletionGroup_; }
  const pf::dispatch::QueuePtr& connectionOperationQueue() { return connectionOperationQueue_; }
  // The queue replies are turned into objects on, and the HTTP completion group.
  const pf::dispatch::QueuePtr& httpRequestProcessingQueue() { return httpRequestProcessingQueue_; }
  pf::dispatch::Group& httpRequestCompletionGroup() { return httpRequestCompletionGroup_; }
  // The session managers' creation and processing queues and completion group.
  const pf::dispatch::QueuePtr& sessionCreationQueue() { return sessionCreationQueue_; }
  const pf::dispatch::QueuePtr& sessionProcessingQueue() { return sessionProcessingQueue_; }
  pf::dispatch::Group& sessionCompletionGroup() { return sessionCompletionGroup_; }

  // Made on first use by `make`; the same manager afterwards.
  std::shared_ptr<HTNetworkReachabilityManager> reachabilityManager(
      const std::function<std::shared_ptr<HTNetworkReachabilityManager>()>& make) PF_EXCLUDES(mutex_);
  // Read on first use by `read`; kept (the reference is handed out).
  const std::vector<std::string>& pinnedCertificates(const std::function<std::vector<std::string>()>& read)
      PF_EXCLUDES(mutex_);

  // A part that a library above this one keeps in the runtime, one of each
  // type, made (default-constructed, under the runtime's lock: keep its
  // constructor trivial) on first use and kept with the runtime.
  template <class T>
  T& extension() PF_EXCLUDES(mutex_) {
    pf::MutexLock lock(mutex_);
    std::shared_ptr<void>& slot = extensions_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }

  HTRuntime();
  ~HTRuntime();
  HTRuntime(const HTRuntime&) = delete;
  HTRuntime& operator=(const HTRuntime&) = delete;

 private:
  pf::SharedRunLoopThread networkThread_{"HTNetworking"};
  pf::dispatch::Group connectionCompletionGroup_;
  const pf::dispatch::QueuePtr connectionOperationQueue_;
  const pf::dispatch::QueuePtr httpRequestProcessingQueue_;
  pf::dispatch::Group httpRequestCompletionGroup_;
  const pf::dispatch::QueuePtr sessionCreationQueue_;
  const pf::dispatch::QueuePtr sessionProcessingQueue_;
  pf::dispatch::Group sessionCompletionGroup_;

  pf::Mutex mutex_;
  std::shared_ptr<HTNetworkReachabilityManager> reachabilityManager_ PF_GUARDED_BY(mutex_);
  std::optional<std::vector<std::string>> pinnedCertificates_ PF_GUARDED_BY(mutex_);
  std::unordered_map<std::type_index, std::shared_ptr<void>> extensions_ PF_GUARDED_BY(mutex_);
};

}  // namespace http
