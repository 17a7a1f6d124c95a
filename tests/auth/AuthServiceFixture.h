// Shared set-up of the authorisation client tests: a fresh SDK runtime, the
// authorisation-service stand-in over HTTPS with its CA trusted, an app id
// with a key made here, and waiting for completions on the main loop.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "auth/HUEGlobalConf.h"
#include "auth/HUERuntime.h"
#include "auth/HUESDK.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"
#include "platform/net/Trust.h"
#include "sim/authservice/AuthService.h"

namespace auth::testing {

inline std::string randomHexKey() {
  std::string hex;
  for (std::uint8_t b : pf::crypto::randomBytes(16)) hex += pf::text::format("%02x", b);
  return hex;
}

// What one completion received.
struct Outcome {
  int calls = 0;
  bool onMain = false;
  pf::Value result;
  pf::ErrorPtr error;
  std::function<void(pf::Value, pf::ErrorPtr)> block() {
    return [this](pf::Value r, pf::ErrorPtr e) {
      ++calls;
      onMain = pf::RunLoop::isMainThread();
      result = std::move(r);
      error = std::move(e);
    };
  }
};

inline bool waitOnMain(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }
inline bool waitFor(Outcome& outcome) { return waitOnMain([&] { return outcome.calls > 0; }); }
// Lets queued main-queue work run (for "nothing more happens").
inline void settle() { pf::RunLoop::main().runUntil([] { return false; }, 0.2); }

inline void trust(const sim::AuthService& service) {
  if (service.ca()) pf::net::addTrustedAnchor(pf::net::Certificate::createWithPEM(service.ca()->certificatePEM()));
}

class AuthServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HUERuntime::reset();
    service = sim::AuthService::start();
    trust(*service);
    key = randomHexKey();
    service->setKey(appId, key);
    HUESDK::setDefaultAppId(appId);
    HUESDK::setDefaultAppKey(key);
    HUESDK::setAppURL(service->baseURL());
    HUEGlobalConf& conf = HUEGlobalConf::sharedInstance();
    conf.setSDCAPPCINFIG_tscSecuridRest(service->restPrefix());
    conf.setSDCAPPCINFIG_tscValidate(service->validateURL());
  }

  const std::string appId = "2016";
  std::string key;
  std::unique_ptr<sim::AuthService> service;
};

}  // namespace auth::testing
