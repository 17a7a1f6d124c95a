// The Yoowa Pay API stand-in (HTTPS, its CA trusted) as the configured
// unified order, for the merchant of the test settings.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/foundation/Settings.h"
#include "platform/net/Trust.h"
#include "sim/yoowapay/YoowaPayService.h"

namespace pay_test {

inline constexpr const char* kAppId = "yw5d1c8e27a4b09f36";
inline constexpr const char* kMchId = "1900000109";
inline constexpr const char* kKey = "k4p9w2m7x1q8z3r6t0v5n2b7c9d4f1g8";

inline void setSetting(const std::string& key, const std::string& value) {
  ::setenv(pf::Settings::environmentName(key).c_str(), value.c_str(), 1);
}

// Starts the stand-in and points the settings at it.
inline std::unique_ptr<sim::YoowaPayService> startPayService(bool tls = true) {
  auto service = sim::YoowaPayService::start({tls, 0, kAppId, kMchId, kKey});
  if (service->ca()) {
    pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(service->ca()->certificatePEM()));
  }
  setSetting("YoowaAppId", kAppId);
  setSetting("YoowaMerchantId", kMchId);
  setSetting("YoowaMerchantKey", kKey);
  setSetting("YoowaPayURL", service->unifiedOrderURL());
  setSetting("YoowaPayNotifyURL", service->notifyURL());
  setSetting("YoowaPayClientIP", "192.168.1.1");
  return service;
}

}  // namespace pay_test
