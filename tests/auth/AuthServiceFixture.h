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

// What one completion received. The completion writes into state it shares
// with the Outcome, not into the Outcome itself: a test that ends early (a
// failed check) may leave its call pending, and the late answer must not
// write into the ended test's frame. Copies share that state.
struct Outcome {
  struct State {
    int calls = 0;
    bool onMain = false;
    pf::Value result;
    pf::ErrorPtr error;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  int& calls = state->calls;
  bool& onMain = state->onMain;
  pf::Value& result = state->result;
  pf::ErrorPtr& error = state->error;
  std::function<void(pf::Value, pf::ErrorPtr)> block() {
    return [state = state](pf::Value r, pf::ErrorPtr e) {
      ++state->calls;
      state->onMain = pf::RunLoop::isMainThread();
      state->result = std::move(r);
      state->error = std::move(e);
    };
  }
};

inline bool waitOnMain(const std::function<bool()>& pred) { return pf::RunLoop::main().runUntil(pred, 60); }
inline ::testing::AssertionResult waitFor(const Outcome& outcome) {
  if (waitOnMain([state = outcome.state] { return state->calls > 0; })) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the completion was not called within 60 s";
}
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
