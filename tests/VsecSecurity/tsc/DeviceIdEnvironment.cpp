/*
 * Runs SDK initialisation against a local security service and logs each completion in the order
 * it arrives. The constructor prepares the runtime, the service, its trust anchor and the keys,
 * then registers the observers; init adds the block. Blocks and notifications append to the shared
 * events_, and waiting pumps the main run loop so that they can be delivered meanwhile.
 */
#include "DeviceIdEnvironment.h"

#include <algorithm>

#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Trust.h"
#include "sim/security/DeviceKeys.h"

namespace vsec::testing {

int Events::count(const std::string& what) const {
  return static_cast<int>(std::count(order.begin(), order.end(), what));
}

bool pumpUntil(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }

void pumpFor(double seconds) {
  // The deadline ends the wait, not the guard: pumpFor(0.5) stops at 0.5 s, while the guard would
  // come at 1.5 s.
  const double until = pf::Clock::realMonotonic() + seconds;
  pf::RunLoop::main().runUntil([until] { return pf::Clock::realMonotonic() >= until; }, seconds + 1);
}

DeviceIdEnvironment::DeviceIdEnvironment() {
  VsecRuntime::reset();
  service_ = sim::SecurityService::start();
  // The service's certificate authority has to be trusted before the first init connects to it.
  pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(service_->ca()->certificatePEM()));
  service_->setKey(kAppId, kAppKey);
  auto keys = sim::DeviceKeys::make();
  // Each side gets its own halves, and the service receives them only once the home has accepted
  // the others.
  if (keys && keys->install(home_.path())) {
    service_->device().setKeys(keys->servicePrivateKeyPEM(), keys->sdkPublicKeyPEM());
  }
  auto& center = pf::NotificationCenter::defaultCenter();
  initNote_ = center.addObserver(this, VSECSecurityNotificationInitCompletion, nullptr,
                                 [this](const pf::Notification& n) {
                                   events_.order.push_back("init-note");
                                   events_.initNoteErrors.push_back(
                                       SGDDIDError::errorFromValue(n.userInfo.get("error")));
                                 });
  idNote_ = center.addObserver(this, VSECNotifacationRequestDeviceIdCompletion, nullptr,
                               [this](const pf::Notification&) { events_.order.push_back("id-note"); });
}

DeviceIdEnvironment::~DeviceIdEnvironment() {
  // The handlers capture this, so they go first; the runtime is then reset while the service still
  // exists.
  pf::NotificationCenter::defaultCenter().removeObserver(this);
  VsecRuntime::reset();
  service_.reset();
  pf::net::removeAddedTrustedAnchors();
}

pf::Value DeviceIdEnvironment::context(std::initializer_list<pf::Dictionary::Entry> extra) const {
  pf::Value c = pf::Value::dictionary({{VSECSecurityContextHostURL, host()},
                                       {VSECSecurityContextAppId, kAppId},
                                       {VSECSecurityContextAppKey, kAppKey}});
  // Applied after the defaults, so an extra entry with the same key takes the default's place.
  for (const auto& [key, value] : extra) c.set(key, value);
  return c;
}

void DeviceIdEnvironment::init(const pf::Value& context) {
  SGDDID::init(context, [this](const pf::ErrorPtr& error) {
    events_.order.push_back("init-block");
    events_.initErrors.push_back(error);
  });
}

bool DeviceIdEnvironment::waitForInit(int count) {
  // A success also appends an entry, a null error, so the size counts finished inits. It runs on
  // across restart(): the second start waits for 2.
  return pumpUntil([this, count] { return static_cast<int>(events_.initErrors.size()) >= count; });
}

// The home, the service and events_ are kept, which lets the next init find the stored id.
void DeviceIdEnvironment::restart() { VsecRuntime::reset(); }

std::size_t DeviceIdEnvironment::deviceIdRequests() const {
  std::size_t n = 0;
  for (const auto& c : service_->checked()) n += c.path == sim::SecurityService::kDeviceIdPath;
  return n;
}

}  // namespace vsec::testing
