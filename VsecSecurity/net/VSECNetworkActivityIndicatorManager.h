// vsec::VSECNetworkActivityIndicatorManager — counts running network
// operations (the start and finish notifications that both HTTP stacks of
// the app post, by name) and drives the application's network activity
// indicator from the count: shown at once, hidden only 0.17 s after the
// count reached 0, so back-to-back operations do not make it flicker.
//
// The count may be changed from any thread (under the manager's lock); the
// indicator is only touched on the main thread. Disabled until enabled;
// while disabled the count still changes but the indicator is never touched.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace vsec {

class VSECNetworkActivityIndicatorManager
    : public std::enable_shared_from_this<VSECNetworkActivityIndicatorManager> {
 public:
  // How long the indicator stays on after the count reached 0.
  static constexpr double kInvisibilityDelay = 0.17;

  // The one shared manager, made on first call; it lives for the process.
  static std::shared_ptr<VSECNetworkActivityIndicatorManager> sharedManager();
  // A manager of its own (observing the notifications until destroyed).
  static std::shared_ptr<VSECNetworkActivityIndicatorManager> create();
  ~VSECNetworkActivityIndicatorManager();
  VSECNetworkActivityIndicatorManager(const VSECNetworkActivityIndicatorManager&) = delete;
  VSECNetworkActivityIndicatorManager& operator=(const VSECNetworkActivityIndicatorManager&) = delete;

  bool isEnabled() const;
  // Governs the next update; nothing changes at once.
  void setEnabled(bool enabled);

  std::int64_t activityCount() const;
  void setActivityCount(std::int64_t count);
  void incrementActivityCount();
  // Never below 0.
  void decrementActivityCount();
  bool isNetworkActivityIndicatorVisible() const;

  // The notification handlers: count only operations whose request has a URL.
  void networkingOperationDidStart(const pf::Notification& notification);
  void networkingOperationDidFinish(const pf::Notification& notification);

  // Shows at once (on the main thread) when the count is above 0, else
  // hides after kInvisibilityDelay; nothing when disabled.
  void updateNetworkActivityIndicatorVisibilityDelayed();
  // Sets the application's indicator to the count's state at this moment.
  void updateNetworkActivityIndicatorVisibility();

 private:
  VSECNetworkActivityIndicatorManager();
  void observe();
  void queueDelayedUpdate();

  mutable pf::Mutex mutex_;
  bool enabled_ PF_GUARDED_BY(mutex_) = false;
  std::int64_t activityCount_ PF_GUARDED_BY(mutex_) = 0;
  std::shared_ptr<pf::RunLoop::Timer> timer_ PF_GUARDED_BY(mutex_);
};

}  // namespace vsec
