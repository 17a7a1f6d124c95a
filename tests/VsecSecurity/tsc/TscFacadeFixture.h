// The transaction-code facade's tests run the real kits against the security
// service stand-in over verified HTTPS on loopback: the device-id module
// (test mode: a local id, no request, unless a test asks for the service's
// id), user tokens from "/rest/authority/userbind", and the algorithm kit
// with the package among the resources (the service reports version 1).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/tsc/codes/DIVIZAlgorithmKit.h"
#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/codes/SGDTSC.h"
#include "VsecSecurity/tsc/time/VOVNetworkClock.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Trust.h"
#include "sim/security/DeviceKeys.h"
#include "sim/security/SecurityService.h"
#include "tests/support/TestSupport.h"

namespace tsc_facade_test {

inline constexpr const char* kAppId = "app-30";
inline constexpr const char* kAppKey = "key-30";
inline constexpr const char* kPartner = "P30";
inline constexpr const char* kType = "000";

// Pumps the main loop until `pred` holds (a 60 s guard).
inline bool pumpUntil(const std::function<bool()>& pred, double guardSeconds = 60) {
  return pf::RunLoop::main().runUntil(pred, guardSeconds);
}
// Pumps the main loop for a while of real time (for "nothing happens").
inline void pumpFor(double seconds) {
  pf::RunLoop::main().runUntil([] { return false; }, seconds);
}

// One completion of a code road.
struct Answer {
  pf::ErrorPtr error;
  pf::Value result;
};

// Records every call of a code road's block.
class Answers {
 public:
  vsec::SGDTSC::CodeBlock block() {
    auto list = list_;
    return [list](pf::ErrorPtr error, pf::Value result) { list->push_back({error, result}); };
  }
  std::size_t size() const { return list_->size(); }
  const Answer& operator[](std::size_t i) const { return (*list_)[i]; }
  const Answer& back() const { return list_->back(); }
  std::vector<Answer> all() const { return *list_; }

 private:
  std::shared_ptr<std::vector<Answer>> list_ = std::make_shared<std::vector<Answer>>();
};

class TscFacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The built-in time server must never be asked from a test.
    ::setenv("BRENOXA_SETTING_VsecTimeServerHost", "127.0.0.1", 1);
    // The build's bundle holds the fallback package packed at build time.
    ::setenv("BRENOXA_RESOURCES", BRENOXA_BUNDLE_DIR, 1);
    pf::Bundle::resetMain();
    home_ = std::make_unique<pf::testing::ScopedHome>();
    vsec::VsecRuntime::reset();
    service_ = sim::SecurityService::start();
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(service_->ca()->certificatePEM()));
    service_->setKey(kAppId, kAppKey);
    // The device keys, so the service can issue a device id (normal mode).
    auto keys = sim::DeviceKeys::make();
    ASSERT_TRUE(keys && keys->install(home_->path()));
    service_->device().setKeys(keys->servicePrivateKeyPEM(), keys->sdkPublicKeyPEM());
  }
  void TearDown() override {
    vsec::VsecRuntime::reset();
    vsec::VOVNetworkClock::sharedVOVNetworkClock()->finishAssociations();
    // Whatever the kits still have on the main queue runs before the
    // service goes away; not after a failed check, which may have left a
    // block waiting there that writes into the ended test's locals.
    if (!HasFailure()) pumpFor(0.05);
    service_.reset();
    pf::net::removeAddedTrustedAnchors();
  }

  pf::Value deviceContext(bool testMode = true) const {
    pf::Value context = pf::Value::dictionary({
        {vsec::VSECSecurityContextHostURL, service_->baseURL()},
        {vsec::VSECSecurityContextAppId, kAppId},
        {vsec::VSECSecurityContextAppKey, kAppKey},
        {vsec::VSECSecurityContextPartnerCodeKey, kPartner},
    });
    if (testMode) context.set(vsec::VSECSecurityContextSDKTestMode, "1");
    return context;
  }

  // Initialises the device-id module and waits for its outcome.
  void initDeviceModule(bool testMode = true) {
    bool done = false;
    pf::ErrorPtr error;
    vsec::SGDDID::init(deviceContext(testMode), [&](const pf::ErrorPtr& e) {
      error = e;
      done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_EQ(nullptr, error) << error->description();
    ASSERT_TRUE(vsec::SGDDID::isInitFinished());
  }

  pf::Value tscContext() const {
    return pf::Value::dictionary({{vsec::SGDTSCContextHostURL, service_->baseURL()}});
  }

  // The device-id module, then the facade with the stand-in as its host.
  void initModules() {
    initDeviceModule();
    pf::ErrorPtr error = pf::Error::make("unset", 0);
    vsec::SGDTSC::init(tscContext(), [&](pf::ErrorPtr e) { error = e; });
    ASSERT_EQ(nullptr, error);  // a success reports before init returns
    ASSERT_TRUE(vsec::SGDTSC::isInitFinished());
  }

  // Prepares the algorithm kit through the facade; true when it is ready.
  bool prepareKit() {
    int calls = 0;
    bool ready = false;
    vsec::SGDTSC::preGenerateSTCCode([&](bool r) {
      ++calls;
      ready = r;
    });
    EXPECT_TRUE(pumpUntil([&] { return calls > 0; }));
    return ready;
  }

  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& c : service_->checked()) n += c.path == path && c.accepted;
    return n;
  }

  std::unique_ptr<pf::testing::ScopedHome> home_;
  std::unique_ptr<sim::SecurityService> service_;
};

}  // namespace tsc_facade_test
