// getBindWithCurrentDevice and isBindWithCurrentDevice of the purchase
// screens, unband of the account screens.
#include "app/screens/DeviceBinding.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "app/screens/BaseMineViewController.h"
#include "app/screens/BasePurchaseViewController.h"
#include "app/screens/internal/AuthorisationValues.h"
#include "auth/HUESDK.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/AlertView.h"

namespace app {

namespace {

// One call's waiting state, shared by the waiting thread, the SDK's
// completion and the clock's advance listener.
struct BindingWait {
  pf::Mutex mutex;
  pf::CondVar changed;
  std::string answer PF_GUARDED_BY(mutex);
  bool delivered PF_GUARDED_BY(mutex) = false;
  // The call stopped waiting: an answer that comes later is dropped.
  bool abandoned PF_GUARDED_BY(mutex) = false;
};

// The SDK's answer carries the reply's message as text, or nothing.
std::optional<std::string> messageOf(const pf::Value& result) {
  if (result.isNilOrNull()) return std::nullopt;
  return result.isString() ? result.string() : result.stringValue();
}

bool isBound(const pf::Value& message, const pf::ErrorPtr& error) {
  return messageOf(message).has_value() && !error;
}

void showAlert(const std::string& message) {
  pf::AlertView::make("", message, nullptr, std::string("OK"))->show();
}

// Waits until the answer is delivered or pf::Clock's monotonic time reaches
// `until`; true when it was delivered. Under a virtual clock the wait ends
// when the clock has been moved on that far (looked at whenever it moves, and
// at least every 50 ms).
bool waitForAnswer(BindingWait& wait, double until) PF_REQUIRES(wait.mutex) {
  while (!wait.delivered) {
    const double left = until - pf::Clock::monotonic();
    if (left <= 0) break;
    const double slice = pf::Clock::current().isVirtual() ? std::min(left, 0.05) : left;
    wait.changed.waitFor(wait.mutex, std::chrono::duration<double>(slice));
  }
  return wait.delivered;
}

}  // namespace

void BasePurchaseViewController::isBindWithCurrentDevice(std::function<void(std::string)> completion) {
  auth::HUESDK::sharedInstance()->isBindWithCurrentDeviceWithSystemAccount(
      authorisation::systemAccount(), authorisation::systemNo(),
      [completion = std::move(completion)](pf::Value message, pf::ErrorPtr error) {
        const bool bound = isBound(message, error);
        if (!bound) showAlert(DeviceBinding::kNotBoundMessage);
        if (completion) completion(bound ? DeviceBinding::kBound : DeviceBinding::kNotBound);
      });
}

std::string BasePurchaseViewController::getBindWithCurrentDevice() {
  if (pf::RunLoop::isMainThread()) {
    // The SDK answers on the main queue, which this call would be blocking.
    pf::log("getBindWithCurrentDevice: called on the main thread, answered false");
    return DeviceBinding::kNotBound;
  }
  // The call waits at most kWaitTimeout from the moment it asks.
  const double until = pf::Clock::monotonic() +
                       std::chrono::duration<double>(DeviceBinding::kWaitTimeout).count();
  auto wait = std::make_shared<BindingWait>();
  auth::HUESDK::sharedInstance()->isBindWithCurrentDeviceWithSystemAccount(
      authorisation::systemAccount(), authorisation::systemNo(),
      [wait](pf::Value message, pf::ErrorPtr error) {
        pf::MutexLock lock(wait->mutex);
        if (wait->abandoned) return;
        const bool bound = isBound(message, error);
        // The alert is up before the page has its answer.
        if (!bound) showAlert(DeviceBinding::kNotBoundMessage);
        wait->answer = bound ? DeviceBinding::kBound : DeviceBinding::kNotBound;
        wait->delivered = true;
        wait->changed.notifyAll();
      });

  // Moving a virtual clock wakes the wait (outside the wait's lock: the
  // clock calls its listeners under a lock of its own).
  const auto listener = pf::Clock::addAdvanceListener([wait] {
    pf::MutexLock lock(wait->mutex);
    wait->changed.notifyAll();
  });
  std::string answer;
  bool delivered;
  {
    const pf::ScopedDeadline armed(until);
    pf::MutexLock lock(wait->mutex);
    delivered = waitForAnswer(*wait, until);
    if (!delivered) wait->abandoned = true;
    answer = wait->answer;
  }
  pf::Clock::removeAdvanceListener(listener);

  if (!delivered) {
    pf::log("getBindWithCurrentDevice: no answer from the authorisation service in time");
    showAlert(DeviceBinding::kNotBoundMessage);
    return DeviceBinding::kNotBound;
  }
  return answer;
}

void BaseMineViewController::unband() {
  auth::HUESDK::sharedInstance()->userUnBindDeviceWithSystemAccount(
      authorisation::systemAccount(), authorisation::systemNo(),
      [](pf::Value result, pf::ErrorPtr error) {
        // The service's own message only on success.
        const std::optional<std::string> message = messageOf(result);
        showAlert(message && !error ? *message : DeviceBinding::kUnbindFailedMessage);
      });
}

}  // namespace app
