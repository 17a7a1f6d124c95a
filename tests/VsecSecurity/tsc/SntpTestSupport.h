// Counting the associations' notifications, and waiting for their threads.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "VsecSecurity/tsc/VOVSntpAssociation.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace tsc_test {

// Counts "assoc-good", "assoc-fail" and "assoc-invalid" (posted on the
// associations' threads).
class AssociationEvents {
 public:
  AssociationEvents() {
    auto& center = pf::NotificationCenter::defaultCenter();
    for (const char* name : {vsec::kAssocGoodNotification, vsec::kAssocFailNotification,
                             vsec::kAssocInvalidNotification}) {
      center.addObserver(this, name, nullptr, [this](const pf::Notification& n) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counts_[n.name];
      });
    }
  }
  ~AssociationEvents() { pf::NotificationCenter::defaultCenter().removeObserver(this); }

  int count(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = counts_.find(name);
    return it == counts_.end() ? 0 : it->second;
  }
  int good() const { return count(vsec::kAssocGoodNotification); }
  int fail() const { return count(vsec::kAssocFailNotification); }
  int invalid() const { return count(vsec::kAssocInvalidNotification); }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, int> counts_;
};

// Pumps the main loop until `pred` holds (30 s of real time at most).
inline bool waitFor(const std::function<bool()>& pred) {
  return pf::RunLoop::main().runUntil(pred, 30);
}

// Every association thread has ended.
inline bool threadsEnded() {
  return waitFor([] { return vsec::VOVSntpAssociation::runningThreads() == 0; });
}

}  // namespace tsc_test
