// vsec::VOVRetryPolicy — a retry counter: doRetry runs the retry block and
// answers YES while fewer than maxRetryCount retries were made; once the
// maximum is reached it drops the block and answers NO. The default maximum
// is 0, so a default policy never retries. One thread; no locking.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace vsec {

class VOVRetryPolicy {
 public:
  // The SDK's default maximum retry count.
  static constexpr std::uint64_t kDefaultMaxRetryCount = 0;

  VOVRetryPolicy() = default;
  static std::shared_ptr<VOVRetryPolicy> retryPolicy(std::function<void()> didStartRetryBlock,
                                                     std::uint64_t maxRetryCount);

  bool doRetry();

  const std::function<void()>& didStartRetryBlock() const { return didStartRetryBlock_; }
  void setDidStartRetryBlock(std::function<void()> block) { didStartRetryBlock_ = std::move(block); }
  std::uint64_t maxRetryCount() const { return maxRetryCount_; }
  void setMaxRetryCount(std::uint64_t count) { maxRetryCount_ = count; }
  std::uint64_t retryCount() const { return retryCount_; }

 private:
  std::uint64_t retryCount_ = 0;
  std::uint64_t maxRetryCount_ = kDefaultMaxRetryCount;
  std::function<void()> didStartRetryBlock_;
};

}  // namespace vsec
