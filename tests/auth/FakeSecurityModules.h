// A recording stand-in of the security SDK's modules for the facade's
// start-up: it keeps every context and call, answers the two
// initialisations on the next main-loop turn (with an error when told), and
// rolls digit codes on a 1-second main-loop timer, so virtual time drives
// them. Like the real module, a code request before a successful
// transaction-code initialisation fails at once with code 101.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "auth/HUESecurityModules.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Text.h"

namespace auth::testing {

class FakeSecurityModules : public HUESecurityModules {
 public:
  struct CodeRequest {
    std::string businessType;
    std::string externalId;
    std::int64_t refreshTime = 0;
  };

  // Set before start-up.
  pf::ErrorPtr deviceIdentityError;
  pf::ErrorPtr transactionCodeError;
  std::optional<std::string> currentDeviceId = "8c1f0a7e-device";

  // What the facade asked for (main thread).
  std::vector<pf::Value> deviceIdentityContexts;
  std::vector<pf::Value> transactionCodeContexts;
  std::vector<CodeRequest> codeRequests;
  std::vector<std::int64_t> timeSyncModes;
  std::vector<std::string> logouts;
  // The last code block handed over (to call it from tests' threads).
  CodeBlock codeBlock;
  int ticks = 0;

  // The code of the `index`-th refresh period.
  static std::string codeFor(int index) { return pf::text::format("%06d", 731400 + index); }

  void initDeviceIdentity(const pf::Value& context, ErrorBlock completion) override {
    deviceIdentityContexts.push_back(context);
    pf::ErrorPtr error = deviceIdentityError;
    pf::dispatch::async(pf::dispatch::mainQueue(), [completion, error] { completion(error); });
  }

  std::optional<std::string> deviceId() override { return currentDeviceId; }

  void initTransactionCodes(const pf::Value& context, ErrorBlock completion) override {
    transactionCodeContexts.push_back(context);
    pf::ErrorPtr error = transactionCodeError;
    tscReady_ = !error;
    pf::dispatch::async(pf::dispatch::mainQueue(), [completion, error] { completion(error); });
  }

  void generateDigitCode(const std::string& businessType, const std::string& externalId, std::int64_t refreshTime,
                         CodeBlock block) override {
    codeRequests.push_back({businessType, externalId, refreshTime});
    codeBlock = block;
    if (!tscReady_) {
      block(pf::Error::withMessage("com.vsec.sdk.tsc", 101, "not initialised"), pf::Value());
      return;
    }
    const std::int64_t period = refreshTime == 0 ? 30 : refreshTime;
    timer_ = pf::RunLoop::main().addTimer(1.0, true, [this, block, period](pf::RunLoop::Timer&) {
      const int tick = ticks++;
      const int index = static_cast<int>(tick / period);
      const std::int64_t left = period - tick % period;
      block(nullptr, pf::Value::array({pf::Value::dictionary({{"number", codeFor(index)}, {"timeCount", left}})}));
    });
  }

  void startTimeSync(std::int64_t mode, ReadyBlock completion) override {
    timeSyncModes.push_back(mode);
    if (completion) completion(true);
  }

  void logout(const std::string& businessType) override {
    logouts.push_back(businessType);
    if (timer_) timer_->invalidate();
  }

  std::string currentTimeText() override { return "1800000000"; }

  ~FakeSecurityModules() override {
    if (timer_) timer_->invalidate();
  }

 private:
  bool tscReady_ = false;
  std::shared_ptr<pf::RunLoop::Timer> timer_;
};

}  // namespace auth::testing
