// What http_ui keeps for the process, held in the current HTRuntime as its
// extension: the activity indicator manager, the image views' and buttons'
// shared serialisers, operation queues and image cache settings, the default
// image cache, and the web views' shared serialisers. Each is made on first
// use under the parts' lock.
#pragma once

#include <memory>

#include "http/HTHTTPRequestSerializer.h"
#include "http/HTHTTPResponseSerializer.h"
#include "http/HTRuntime.h"
#include "http/ui/HTImageCache.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/OperationQueue.h"

namespace http {

class HTNetworkActivityIndicatorManager;

namespace internal {

struct HTUIRuntimeParts {
  static HTUIRuntimeParts& current() { return HTRuntime::current().extension<HTUIRuntimeParts>(); }

  pf::Mutex mutex;
  std::shared_ptr<HTNetworkActivityIndicatorManager> activityIndicatorManager PF_GUARDED_BY(mutex);

  // Image views.
  std::shared_ptr<HTImageCacheProtocol> imageViewCacheSetting PF_GUARDED_BY(mutex);
  std::shared_ptr<HTImageCache> defaultImageCache PF_GUARDED_BY(mutex);
  std::shared_ptr<HTHTTPResponseSerializer> imageViewSerializer PF_GUARDED_BY(mutex);
  std::unique_ptr<pf::OperationQueue> imageViewQueue PF_GUARDED_BY(mutex);

  // Buttons.
  std::shared_ptr<HTImageCacheProtocol> buttonCacheSetting PF_GUARDED_BY(mutex);
  std::shared_ptr<HTHTTPResponseSerializer> buttonSerializer PF_GUARDED_BY(mutex);
  std::unique_ptr<pf::OperationQueue> buttonQueue PF_GUARDED_BY(mutex);

  // Web views.
  std::shared_ptr<HTHTTPRequestSerializer> webViewRequestSerializer PF_GUARDED_BY(mutex);
  std::shared_ptr<HTHTTPResponseSerializer> webViewResponseSerializer PF_GUARDED_BY(mutex);

  // The image queue in `slot`, made with the default width on first use.
  static pf::OperationQueue& imageQueue(std::unique_ptr<pf::OperationQueue>& slot) {
    if (!slot) {
      slot = std::make_unique<pf::OperationQueue>();
      slot->setMaxConcurrentOperationCount(pf::OperationQueue::kDefaultMaxConcurrentOperationCount);
    }
    return *slot;
  }
};

}  // namespace internal
}  // namespace http
