/*
 * Stands up loopback authorisation, security and time servers and points the real SDK at them. The
 * constructor clears process-wide state, starts the servers, shares one app id and key between
 * them and links them together; startSDK() then runs the client against that set, and received()
 * and issueCode() work on the authorisation server. Keychain, runtimes, trust anchors and
 * environment settings belong to the whole process, so two instances must not overlap in time.
 */
#include "tests/app/screens/AuthorisationPeers.h"

#include <cstdlib>

#include "VsecSecurity/tsc/time/VOVNetworkClock.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/tsc/identity/VsecRuntime.h"
#include "auth/HUERuntime.h"
#include "auth/HUESDK.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Settings.h"
#include "platform/net/Trust.h"
#include "platform/security/Keychain.h"
#include "sim/authservice/AuthServicePeers.h"
#include "sim/security/DemoAlgorithmPackage.h"
#include "sim/security/DeviceKeys.h"

namespace screens_test {

namespace {

// A null certificate authority is skipped, so no anchor is added for it.
void trust(const sim::IdentityPtr& ca) {
  if (ca) pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(ca->certificatePEM()));
}

}  // namespace

AuthorisationPeers::AuthorisationPeers(const std::string& home) {
  pf::Keychain::resetStandard();
  vsec::VsecRuntime::reset();
  auth::HUERuntime::reset();
  // Nothing may ask the built-in time server.
  ::setenv("BRENOXA_SETTING_VsecTimeServerHost", "127.0.0.1", 1);

  const std::string appId = pf::Settings::string("HUEAppId");
  const std::string appKey = pf::Settings::string("HUEAppKey");
  auth_ = sim::AuthService::start();
  trust(auth_->ca());
  auth_->setKey(appId, appKey);
  security_ = sim::SecurityService::start();
  trust(security_->ca());
  security_->setKey(appId, appKey);
  auto keys = sim::DeviceKeys::make();
  // The service gets its keys only once the app's halves are installed in the home, so it never
  // holds a pair the app lacks.
  if (keys && keys->install(home)) security_->device().setKeys(keys->servicePrivateKeyPEM(), keys->sdkPublicKeyPEM());
  package_ = sim::serveDemoAlgorithmPackage(*security_);
  sntp_ = sim::SntpResponder::start();
  // Linking comes last because it needs the security server's URL and the time server's port,
  // known only after both have started.
  sim::linkAuthServicePeers(*auth_, security_->baseURL(), {sntp_->port()});
  // The app's service URL, as a setting over Settings.plist's.
  ::setenv("BRENOXA_SETTING_HUEAppURL", auth_->baseURL().c_str(), 1);
}

AuthorisationPeers::~AuthorisationPeers() {
  // The client side stops first, while its servers still answer.
  auth::HUESDK::sharedInstance()->destroy();
  vsec::VsecRuntime::reset();
  vsec::VOVNetworkClock::sharedVOVNetworkClock()->finishAssociations();
  // What the kits still have on the main queue runs before the peers go.
  pf::RunLoop::main().runUntil([] { return false; }, 0.05);
  ::unsetenv("BRENOXA_SETTING_HUEAppURL");
  // package_ is not reset here, so it outlives the security server it was served on.
  auth_.reset();
  security_.reset();
  sntp_.reset();
  pf::net::removeAddedTrustedAnchors();
  pf::Keychain::resetStandard();
}

bool AuthorisationPeers::startSDK() {
  auth::HUESDK::setDefaultAppId(pf::Settings::string("HUEAppId"));
  auth::HUESDK::setDefaultAppKey(pf::Settings::string("HUEAppKey"));
  auth::HUESDK::setAppURL(pf::Settings::string("HUEAppURL"));
  auto sdk = auth::HUESDK::sharedInstance();
  // Shared with the block, which may still run after a timeout has ended this call.
  auto started = std::make_shared<bool>(false);
  sdk->initSDKCompletedBlock([started] { *started = true; });
  // The finished block alone is not enough: callers need a code to be present too.
  return pf::RunLoop::main().runUntil([&] { return *started && sdk->TOKEN().has_value(); }, 60);
}

std::string AuthorisationPeers::deviceId() { return vsec::VSECDevice::deviceId().value_or(""); }

std::vector<sim::AuthService::Received> AuthorisationPeers::received(const std::string& route) const {
  std::vector<sim::AuthService::Received> out;
  for (auto& r : auth_->received()) {
    if (r.route == route) out.push_back(r);
  }
  return out;
}

std::string AuthorisationPeers::issueCode(const std::string& type, const std::string& systemNo,
                                          const std::string& account, const std::string& description,
                                          const std::string& businessInfo) {
  // For system "S1" and account "A7" this gives "S1|A7|scan"; type "005" appends "|" and a JSON
  // object, while other types ignore the last two arguments.
  std::string externalId = systemNo + "|" + account + "|scan";
  if (type == "005") {
    externalId += "|" + pf::JSONSerialization::write(
                            pf::Value::dictionary({{"description", description}, {"businessInfo", businessInfo}}));
  }
  return auth_->issueCode(type, externalId);
}

}  // namespace screens_test
