/*
 * Counts retries and runs a caller's block for each one until the maximum is reached.
 */
#include "VsecSecurity/net/VOVRetryPolicy.h"

namespace vsec {

std::shared_ptr<VOVRetryPolicy> VOVRetryPolicy::retryPolicy(std::function<void()> didStartRetryBlock,
                                                            std::uint64_t maxRetryCount) {
  auto policy = std::make_shared<VOVRetryPolicy>();
  policy->setDidStartRetryBlock(std::move(didStartRetryBlock));
  policy->setMaxRetryCount(maxRetryCount);
  return policy;
}

bool VOVRetryPolicy::doRetry() {
  // With a maximum of 2, two calls run the block and the third drops it.
  if (retryCount_ < maxRetryCount_) {
    if (!didStartRetryBlock_) return false;
    // Counted before the block runs, so a nested doRetry sees the new count.
    ++retryCount_;
    // The block may replace itself; run a copy.
    std::function<void()> block = didStartRetryBlock_;
    block();
    return true;
  }
  didStartRetryBlock_ = nullptr;
  return false;
}

}  // namespace vsec
