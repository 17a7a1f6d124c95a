// The scanned-code tests run the check and the history kit against the
// security service stand-in over verified HTTPS on loopback, with the
// device id and both contexts given through the code sources, on a virtual
// clock (so the time text of a parsed code is known: "1800000000").
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/net/HMHTTPSignatureRequest.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/net/Trust.h"
#include "sim/security/SecurityService.h"
#include "tests/support/TestSupport.h"

namespace scan_test {

inline constexpr const char* kAppId = "app-33";
inline constexpr const char* kAppKey = "key-33";
inline constexpr const char* kPartner = "partner-33";
inline constexpr const char* kDeviceId = "device-33";
inline constexpr double kNow = 1'800'000'000.0;
inline constexpr const char* kNowText = "1800000000";

inline bool pumpUntil(const std::function<bool()>& pred, double guardSeconds = 60) {
  return pf::RunLoop::main().runUntil(pred, guardSeconds);
}

inline std::string fieldOf(const sim::SecurityService::Checked& c, const std::string& name) {
  for (const auto& [n, v] : c.fields) {
    if (n == name) return v;
  }
  return {};
}
inline bool hasField(const sim::SecurityService::Checked& c, const std::string& name) {
  for (const auto& [n, v] : c.fields) {
    if (n == name) return true;
  }
  return false;
}

class ScanServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vsec::VsecRuntime::reset();
    service_ = sim::SecurityService::start();
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(service_->ca()->certificatePEM()));
    service_->setKey(kAppId, kAppKey);
    vsec::HMHTTPSignatureRequest::setDefaultAppId(std::string(kAppId));
    vsec::HMHTTPSignatureRequest::setDefaultAppKey(std::string(kAppKey));
    auto& sources = vsec::internal::CodeSources::current();
    const std::string host = service_->baseURL();
    sources.deviceId = [] { return std::optional<std::string>(kDeviceId); };
    sources.securityContext = [] {
      return pf::Value::dictionary({{"VSECSecurityContextPartnerCodeKey", kPartner},
                                    {"VSECSecurityContextAppId", kAppId}});
    };
    sources.tscContext = [host] { return pf::Value::dictionary({{"SGDTSCContextHostURL", host}}); };
  }
  void TearDown() override {
    vsec::VsecRuntime::reset();
    // Not after a failed check, which may have left a block waiting on the
    // main queue that writes into the ended test's locals.
    if (!HasFailure()) pf::RunLoop::main().runUntil([] { return false; }, 0.05);
    service_.reset();
    pf::net::removeAddedTrustedAnchors();
  }

  // The checks the service received on `path`.
  std::vector<sim::SecurityService::Checked> received(const char* path) const {
    std::vector<sim::SecurityService::Checked> out;
    for (auto& c : service_->checked()) {
      if (c.path == path) out.push_back(c);
    }
    return out;
  }

  pf::testing::ScopedHome home_;
  pf::ScopedVirtualClock clock_{kNow};
  std::unique_ptr<sim::SecurityService> service_;
};

}  // namespace scan_test
