// Loggers and a system-log port that record what reaches them.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Zod/VURLog.h"
#include "Zod/ZDLASLLogger.h"

namespace zod::testing {

// Record messages and system-log records as they arrive, under a mutex because logging and the
// checks may run on different threads; a test drains VURLog first, then reads a copy.
class CaptureLogger : public DOZAzidodDelegate {
 public:
  void logMessage(const std::shared_ptr<const VURLogMessage>& message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.push_back(message->message());
  }
  void didAddLogger() override { ++added; }
  void willRemoveLogger() override { ++removed; }
  std::vector<std::string> texts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The copy is made while the lock is held, so the caller can go through it while more messages
    // arrive.
    return texts_;
  }
  std::atomic<int> added{0};
  std::atomic<int> removed{0};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;
};

class CapturePort : public SystemLogPort {
 public:
  void send(int level, const Keys& keys) override {
    std::lock_guard<std::mutex> lock(mutex_);
    records_.emplace_back(level, keys);
  }
  std::vector<std::pair<int, Keys>> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  // Mutable so that the const reader can lock it too.
  mutable std::mutex mutex_;
  std::vector<std::pair<int, Keys>> records_;
};

}  // namespace zod::testing
