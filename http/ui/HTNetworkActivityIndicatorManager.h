// http::HTNetworkActivityIndicatorManager — counts the requests in flight
// from the start and finish notifications of connection operations and the
// resume, suspend and complete notifications of session tasks, and drives
// the application's network activity indicator from that count: shown at
// once, hidden only after kInvisibilityDelay, so back-to-back requests do
// not make it flicker.
//
// The count may change on any thread (under the manager's lock); the
// indicator is only touched on the main thread, and only while enabled.
// Disabled until enabled; while disabled the count still follows the
// notifications.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

namespace http {

class HTNetworkActivityIndicatorManager : public std::enable_shared_from_this<HTNetworkActivityIndicatorManager> {
 public:
  // How long the indicator stays on after the count reached 0.
  static constexpr std::chrono::milliseconds kInvisibilityDelay{170};

  // The one shared manager, made on first call; it lives for the process.
  static std::shared_ptr<HTNetworkActivityIndicatorManager> sharedManager();
  // A manager of its own, observing the notifications until destroyed.
  static std::shared_ptr<HTNetworkActivityIndicatorManager> create();
  ~HTNetworkActivityIndicatorManager();
  HTNetworkActivityIndicatorManager(const HTNetworkActivityIndicatorManager&) = delete;
  HTNetworkActivityIndicatorManager& operator=(const HTNetworkActivityIndicatorManager&) = delete;

  bool isEnabled() const;
  // Governs the next update; nothing changes at once.
  void setEnabled(bool enabled);

  std::int64_t activityCount() const;
  void setActivityCount(std::int64_t count);
  void incrementActivityCount();
  // Never below 0.
  void decrementActivityCount();
  // activityCount() > 0.
  bool isNetworkActivityIndicatorVisible() const;
  // What isNetworkActivityIndicatorVisible depends on: {"activityCount"}.
  static std::set<std::string> keyPathsForValuesAffectingIsNetworkActivityIndicatorVisible();

  // Told (old count, new count) after each change of the count, on the
  // thread that made it; the token removes the observer.
  using CountObserver = std::function<void(std::int64_t, std::int64_t)>;
  std::uint64_t addActivityCountObserver(CountObserver observer);
  void removeActivityCountObserver(std::uint64_t token);

  // Count a request only when the notification names one with a URL.
  void networkRequestDidStart(const pf::Notification& notification);
  void networkRequestDidFinish(const pf::Notification& notification);

  // Main thread, and only while enabled: shows at once when the count is
  // above 0, else (re)arms the hide timer.
  void updateNetworkActivityIndicatorVisibilityDelayed();
  // Sets the application's indicator to the count's state at this moment.
  void updateNetworkActivityIndicatorVisibility();

 private:
  HTNetworkActivityIndicatorManager() = default;
  void observe();
  // Stores the count the function makes of the old one, tells the
  // observers and queues the delayed update on the main queue.
  void changeCount(const std::function<std::int64_t(std::int64_t)>& change);

  mutable pf::Mutex mutex_;
  bool enabled_ PF_GUARDED_BY(mutex_) = false;
  std::int64_t activityCount_ PF_GUARDED_BY(mutex_) = 0;
  std::shared_ptr<pf::RunLoop::Timer> activityIndicatorVisibilityTimer_ PF_GUARDED_BY(mutex_);
  std::map<std::uint64_t, std::shared_ptr<CountObserver>> observers_ PF_GUARDED_BY(mutex_);
  std::uint64_t nextObserver_ PF_GUARDED_BY(mutex_) = 1;
};

}  // namespace http
