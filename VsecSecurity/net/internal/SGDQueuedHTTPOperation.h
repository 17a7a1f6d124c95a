// vsec::internal::SGDQueuedHTTPOperation — the entry of an HTTP request
// operation in a pf::OperationQueue. The connection operations finish
// asynchronously on the network thread, while a queue's operation is done
// when main() returns: the entry starts its operation and waits (on the
// queue's worker) until it has finished or been paused, so the queue's
// concurrency bound and the dependencies of a batch see the real end.
#pragma once

#include <memory>

#include "VsecSecurity/net/SGDHTTPRequestOperation.h"
#include "platform/foundation/OperationQueue.h"

namespace vsec::internal {

class SGDQueuedHTTPOperation : public pf::Operation {
 public:
  explicit SGDQueuedHTTPOperation(std::shared_ptr<SGDHTTPRequestOperation> operation)
      : operation_(std::move(operation)) {}

  const std::shared_ptr<SGDHTTPRequestOperation>& operation() const { return operation_; }

  void main() override {
    operation_->start();
    // A paused operation leaves the queue; resume() starts it again directly.
    while (!operation_->isFinished() && !operation_->isPaused()) operation_->waitUntilFinished(0.2);
  }

 private:
  std::shared_ptr<SGDHTTPRequestOperation> operation_;
};

}  // namespace vsec::internal
