/*
 * Keeps a count of running requests from notifications and turns it into the state of the
 * application's activity indicator. Each start or finish goes through changeCount(), which stores
 * the new count under mutex_, calls the observers without the lock, then queues an update on the
 * main queue. That update shows the indicator promptly or arms a timer to hide it. Callbacks
 * handed to the notification center, the main queue and the run loop hold the manager weakly, so
 * none of them keeps it alive.
 */
#include "http/ui/HTNetworkActivityIndicatorManager.h"

#include <mutex>
#include <vector>

#include "http/ui/internal/HTNotificationNames.h"
#include "http/ui/internal/HTUIRuntimeParts.h"
#include "platform/foundation/Dispatch.h"
#include "platform/uikit/Application.h"

namespace http {

std::shared_ptr<HTNetworkActivityIndicatorManager> HTNetworkActivityIndicatorManager::sharedManager() {
  auto& parts = internal::HTUIRuntimeParts::current();
  // Held across the check and the creation, so two first callers cannot make two managers.
  pf::MutexLock l(parts.mutex);
  if (!parts.activityIndicatorManager) parts.activityIndicatorManager = create();
  return parts.activityIndicatorManager;
}

std::shared_ptr<HTNetworkActivityIndicatorManager> HTNetworkActivityIndicatorManager::create() {
  std::shared_ptr<HTNetworkActivityIndicatorManager> manager(new HTNetworkActivityIndicatorManager());
  // Must follow the construction of the shared_ptr: observe() uses weak_from_this(), which is
  // empty until a shared_ptr owns the object. That is why the constructor does not register the
  // observers itself.
  manager->observe();
  return manager;
}

HTNetworkActivityIndicatorManager::~HTNetworkActivityIndicatorManager() {
  pf::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
  std::shared_ptr<pf::RunLoop::Timer> timer;
  {
    pf::MutexLock l(mutex_);
    // Taken out under the lock and invalidated after it, so no run loop call is made while mutex_
    // is held.
    timer = std::move(activityIndicatorVisibilityTimer_);
  }
  if (timer) timer->invalidate();
}

void HTNetworkActivityIndicatorManager::observe() {
  std::weak_ptr<HTNetworkActivityIndicatorManager> weak = weak_from_this();
  auto& center = pf::NotificationCenter::defaultCenter();
  auto started = [weak](const pf::Notification& n) {
    if (auto self = weak.lock()) self->networkRequestDidStart(n);
  };
  auto finished = [weak](const pf::Notification& n) {
    if (auto self = weak.lock()) self->networkRequestDidFinish(n);
  };
  center.addObserver(this, internal::kOperationStart, nullptr, started);
  center.addObserver(this, internal::kOperationFinish, nullptr, finished);
  center.addObserver(this, internal::kTaskResume, nullptr, started);
  // A suspended task counts as finished until it resumes: resume, suspend, resume, complete takes
  // the count from 0 through 1, 0, 1 and back to 0.
  center.addObserver(this, internal::kTaskSuspend, nullptr, finished);
  center.addObserver(this, internal::kTaskComplete, nullptr, finished);
}

bool HTNetworkActivityIndicatorManager::isEnabled() const {
  pf::MutexLock l(mutex_);
  return enabled_;
}

void HTNetworkActivityIndicatorManager::setEnabled(bool enabled) {
  pf::MutexLock l(mutex_);
  enabled_ = enabled;
}

std::int64_t HTNetworkActivityIndicatorManager::activityCount() const {
  pf::MutexLock l(mutex_);
  return activityCount_;
}

bool HTNetworkActivityIndicatorManager::isNetworkActivityIndicatorVisible() const { return activityCount() > 0; }

std::set<std::string> HTNetworkActivityIndicatorManager::keyPathsForValuesAffectingIsNetworkActivityIndicatorVisible() {
  return {"activityCount"};
}

std::uint64_t HTNetworkActivityIndicatorManager::addActivityCountObserver(CountObserver observer) {
  pf::MutexLock l(mutex_);
  const std::uint64_t token = nextObserver_++;
  // Held by shared_ptr so that changeCount() can copy the list cheaply, and an observer removed
  // during a round stays alive until that round ends.
  observers_[token] = std::make_shared<CountObserver>(std::move(observer));
  return token;
}

void HTNetworkActivityIndicatorManager::removeActivityCountObserver(std::uint64_t token) {
  pf::MutexLock l(mutex_);
  observers_.erase(token);
}

void HTNetworkActivityIndicatorManager::changeCount(const std::function<std::int64_t(std::int64_t)>& change) {
  std::int64_t before = 0;
  std::int64_t after = 0;
  std::vector<std::shared_ptr<CountObserver>> observers;
  {
    pf::MutexLock l(mutex_);
    before = activityCount_;
    // `change` runs with mutex_ held, so it must not call back into the manager; it should only
    // compute a number.
    activityCount_ = change(before);
    after = activityCount_;
    for (const auto& [token, observer] : observers_) observers.push_back(observer);
  }
  // Called without the lock, so an observer may read the count or add and remove observers. One
  // removed after the copy above was taken can still be told of this change.
  for (const auto& observer : observers) (*observer)(before, after);
  std::weak_ptr<HTNetworkActivityIndicatorManager> weak = weak_from_this();
  pf::dispatch::async(pf::dispatch::mainQueue(), [weak] {
    if (auto self = weak.lock()) self->updateNetworkActivityIndicatorVisibilityDelayed();
  });
}

void HTNetworkActivityIndicatorManager::setActivityCount(std::int64_t count) {
  changeCount([count](std::int64_t) { return count; });
}

void HTNetworkActivityIndicatorManager::incrementActivityCount() {
  changeCount([](std::int64_t count) { return count + 1; });
}

void HTNetworkActivityIndicatorManager::decrementActivityCount() {
  // A finish with no counted start, such as that of a request already running when the manager was
  // made, leaves 0 at 0 instead of making it negative and hiding the next start.
  changeCount([](std::int64_t count) { return count < 1 ? std::int64_t{0} : count - 1; });
}

void HTNetworkActivityIndicatorManager::networkRequestDidStart(const pf::Notification& notification) {
  if (internal::notificationHasRequestURL(notification)) incrementActivityCount();
}

void HTNetworkActivityIndicatorManager::networkRequestDidFinish(const pf::Notification& notification) {
  if (internal::notificationHasRequestURL(notification)) decrementActivityCount();
}

void HTNetworkActivityIndicatorManager::updateNetworkActivityIndicatorVisibilityDelayed() {
  if (!isEnabled()) return;
  std::weak_ptr<HTNetworkActivityIndicatorManager> weak = weak_from_this();
  if (isNetworkActivityIndicatorVisible()) {
    // Shown at once; a pending hide timer is left to fire and then finds the
    // count above 0.
    pf::RunLoop::main().perform(
        [weak] {
          if (auto self = weak.lock()) self->updateNetworkActivityIndicatorVisibility();
        },
        0, {pf::RunLoop::kCommonModes});
    return;
  }
  // addTimer takes seconds as a double: 170 ms becomes 0.17.
  const double delay = std::chrono::duration<double>(kInvisibilityDelay).count();
  auto timer = pf::RunLoop::main().addTimer(
      delay, false,
      [weak](pf::RunLoop::Timer&) {
        if (auto self = weak.lock()) self->updateNetworkActivityIndicatorVisibility();
      },
      pf::RunLoop::kCommonModes);
  std::shared_ptr<pf::RunLoop::Timer> old;
  {
    pf::MutexLock l(mutex_);
    old = std::move(activityIndicatorVisibilityTimer_);
    activityIndicatorVisibilityTimer_ = timer;
  }
  // Only the newest hide timer survives. If updates find the count at 0 at 0 ms and again at 100
  // ms, the timer due at 170 ms is cancelled and the hide comes at 270 ms.
  if (old) old->invalidate();
}

void HTNetworkActivityIndicatorManager::updateNetworkActivityIndicatorVisibility() {
  // Reads the count now, not when the call was scheduled. If the count falls to 0 at 0 ms and a
  // request starts at 100 ms, the timer firing at 170 ms finds 1 and the indicator stays on.
  pf::Application::shared().setNetworkActivityIndicatorVisible(isNetworkActivityIndicatorVisible());
}

}  // namespace http
