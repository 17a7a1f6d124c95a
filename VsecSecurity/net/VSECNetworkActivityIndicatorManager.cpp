/*
 * Turns the start and finish notifications of network operations into a count under mutex_, and
 * the count into the state of the application's indicator. Every count change queues a block on
 * the main queue, which reads the count there and then either asks the main run loop to show the
 * indicator or starts a timer to hide it. The last step reads the count once more, so what is
 * applied is the state of that moment, not the one that scheduled it. Observers, blocks and timers
 * hold the manager weakly, so a pending one does nothing after the manager is gone.
 */
#include "VsecSecurity/net/VSECNetworkActivityIndicatorManager.h"

#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Dispatch.h"
#include "platform/net/OperationNotifications.h"
#include "platform/uikit/Application.h"

namespace vsec {

std::shared_ptr<VSECNetworkActivityIndicatorManager> VSECNetworkActivityIndicatorManager::sharedManager() {
  return VsecRuntime::current().shared<VSECNetworkActivityIndicatorManager>([] { return create(); });
}

// Construction takes two steps because observe() needs weak_from_this(), which is still empty
// inside the constructor. Plain new is used since std::make_shared cannot reach the private
// constructor.
std::shared_ptr<VSECNetworkActivityIndicatorManager> VSECNetworkActivityIndicatorManager::create() {
  std::shared_ptr<VSECNetworkActivityIndicatorManager> manager(new VSECNetworkActivityIndicatorManager());
  manager->observe();
  return manager;
}

VSECNetworkActivityIndicatorManager::VSECNetworkActivityIndicatorManager() = default;

VSECNetworkActivityIndicatorManager::~VSECNetworkActivityIndicatorManager() {
  pf::NotificationCenter::defaultCenter().removeObserver(static_cast<const void*>(this));
  // The timer is moved out under the lock and invalidated after it is released, so no run loop
  // call is made while mutex_ is held.
  std::shared_ptr<pf::RunLoop::Timer> timer;
  {
    pf::MutexLock l(mutex_);
    timer = std::move(timer_);
  }
  if (timer) timer->invalidate();
}

void VSECNetworkActivityIndicatorManager::observe() {
  std::weak_ptr<VSECNetworkActivityIndicatorManager> weak = weak_from_this();
  auto& center = pf::NotificationCenter::defaultCenter();
  // The raw pointer only identifies the observer for removeObserver in the destructor; the
  // callback itself goes through the weak pointer.
  center.addObserver(this, pf::net::kNetworkingOperationDidStartNotification, nullptr,
                     [weak](const pf::Notification& n) {
                       if (auto self = weak.lock()) self->networkingOperationDidStart(n);
                     });
  center.addObserver(this, pf::net::kNetworkingOperationDidFinishNotification, nullptr,
                     [weak](const pf::Notification& n) {
                       if (auto self = weak.lock()) self->networkingOperationDidFinish(n);
                     });
}

bool VSECNetworkActivityIndicatorManager::isEnabled() const {
  pf::MutexLock l(mutex_);
  return enabled_;
}

void VSECNetworkActivityIndicatorManager::setEnabled(bool enabled) {
  pf::MutexLock l(mutex_);
  enabled_ = enabled;
}

std::int64_t VSECNetworkActivityIndicatorManager::activityCount() const {
  pf::MutexLock l(mutex_);
  return activityCount_;
}

bool VSECNetworkActivityIndicatorManager::isNetworkActivityIndicatorVisible() const {
  return activityCount() > 0;
}

// Moves the update to the main queue, so the count may change on another thread while the timer
// and the indicator are handled on the main one.
void VSECNetworkActivityIndicatorManager::queueDelayedUpdate() {
  std::weak_ptr<VSECNetworkActivityIndicatorManager> weak = weak_from_this();
  pf::dispatch::async(pf::dispatch::mainQueue(), [weak] {
    if (auto self = weak.lock()) self->updateNetworkActivityIndicatorVisibilityDelayed();
  });
}

void VSECNetworkActivityIndicatorManager::setActivityCount(std::int64_t count) {
  {
    pf::MutexLock l(mutex_);
    // The value is stored as given. A negative count reads as not visible, and the next decrement
    // brings it to 0.
    activityCount_ = count;
  }
  queueDelayedUpdate();
}

void VSECNetworkActivityIndicatorManager::incrementActivityCount() {
  {
    pf::MutexLock l(mutex_);
    ++activityCount_;
  }
  queueDelayedUpdate();
}

void VSECNetworkActivityIndicatorManager::decrementActivityCount() {
  {
    pf::MutexLock l(mutex_);
    // Stops at 0, so a finish without a counted start cannot push the count down: 2 becomes 1, 1
    // becomes 0, 0 stays 0. Otherwise the next start would only bring -1 back to 0 and the
    // indicator would stay off.
    activityCount_ = activityCount_ < 1 ? 0 : activityCount_ - 1;
  }
  queueDelayedUpdate();
}

namespace {
// Whether the operation behind a notification has a request with a URL.
bool hasRequestURL(const pf::Notification& n) {
  return n.userInfo.get(pf::net::kNetworkingOperationRequestURLKey).isString();
}
}  // namespace

void VSECNetworkActivityIndicatorManager::networkingOperationDidStart(const pf::Notification& notification) {
  if (hasRequestURL(notification)) incrementActivityCount();
}

void VSECNetworkActivityIndicatorManager::networkingOperationDidFinish(const pf::Notification& notification) {
  if (hasRequestURL(notification)) decrementActivityCount();
}

void VSECNetworkActivityIndicatorManager::updateNetworkActivityIndicatorVisibilityDelayed() {
  if (!isEnabled()) return;
  std::weak_ptr<VSECNetworkActivityIndicatorManager> weak = weak_from_this();
  if (activityCount() > 0) {
    // A hide timer that is still pending is left alone here: when it fires it finds the count
    // above 0 and keeps the indicator on.
    pf::RunLoop::main().perform(
        [weak] {
          if (auto self = weak.lock()) self->updateNetworkActivityIndicatorVisibility();
        },
        0, {pf::RunLoop::kCommonModes});
    return;
  }
  // Each update at 0 starts the wait afresh. If the count reaches 0 at 0 s and again at 0.10 s,
  // the second timer replaces the first and the indicator goes off at about 0.27 s.
  auto timer = pf::RunLoop::main().addTimer(
      kInvisibilityDelay, false,
      [weak](pf::RunLoop::Timer&) {
        if (auto self = weak.lock()) self->updateNetworkActivityIndicatorVisibility();
      },
      pf::RunLoop::kCommonModes);
  std::shared_ptr<pf::RunLoop::Timer> old;
  {
    pf::MutexLock l(mutex_);
    old = std::move(timer_);
    timer_ = timer;
  }
  if (old) old->invalidate();
}

void VSECNetworkActivityIndicatorManager::updateNetworkActivityIndicatorVisibility() {
  pf::Application::shared().setNetworkActivityIndicatorVisible(isNetworkActivityIndicatorVisible());
}

}  // namespace vsec
