// HUESDK — the trusted-device authorisation SDK's facade.
//
// Class level: the application's id, key and service URL, set before
// start-up. The shared instance runs the start-up chain once per process
// (initSDKCompletedBlock): the service's configuration, the device-identity
// and transaction-code modules (through HUESecurityModules), then a rolling
// one-time code of business type "000" bound to this device, kept in TOKEN.
// The first code callback marks the SDK initialised and runs the
// application's block, once. The operations bind and unbind this device,
// ask whether an account is bound, confirm transactions with the one-time
// code and decode scanned authorisation codes, all through the signed
// service calls of HUE_NetAPIManager.
//
// The start-up chain, the code callbacks and every completion run on the
// main thread; the operations and the TOKEN / OTPTIMECount accessors may be
// called from any thread. The app key and the one-time code are secrets:
// never logged, and not part of description().
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace auth {

class HUESDK : public std::enable_shared_from_this<HUESDK> {
  struct Tag {};

 public:
  using Text = std::optional<std::string>;
  // (result or nil, error or nil), on the main thread.
  using ResultBlock = std::function<void(pf::Value result, pf::ErrorPtr error)>;
  using TimeSyncBlock = std::function<void(bool)>;

  // ---- class-level settings ----
  static void setDefaultAppId(std::string appId);
  static std::string defaultAppId();  // "" until set
  static void setDefaultAppKey(std::string appKey);
  static std::string defaultAppKey();  // "" until set
  // The service's base URL, into HUEGlobalConf's kNetPath_Code_Base.
  static void setAppURL(std::string url);
  static std::string appURL();

  // The one facade of the SDK's runtime (HUERuntime; hasInit false at creation).
  static std::shared_ptr<HUESDK> sharedInstance();

  explicit HUESDK(Tag);
  HUESDK(const HUESDK&) = delete;
  HUESDK& operator=(const HUESDK&) = delete;

  // ---- start-up and the one-time code ----

  // Keeps `completed` unless it is empty (an empty block keeps the earlier
  // one). The first call starts the chain and returns at once; later calls
  // start nothing. The kept block runs once, on the first code callback.
  void initSDKCompletedBlock(std::function<void()> completed) PF_EXCLUDES(blockMutex_);
  // The device-identity step of the chain (after the configuration).
  void dynamicCodeInit();
  // The last step: starts the rolling "000" codes for this device.
  void didInitFinished();
  // Synchronises network time (always in mode 0); `completion` is handed on.
  void syncTimeWithMode(std::int64_t mode, TimeSyncBlock completion);
  // Stops the code generation and drops the "000" user token; hasInit and
  // TOKEN stay as they are.
  void destroy();

  bool hasInit() const { return hasInit_.load(); }
  void setHasInit(bool on) { hasInit_.store(on); }
  // The current one-time code; nothing before the first code. Read whole
  // from any thread.
  Text TOKEN() const PF_EXCLUDES(tokenMutex_);
  void setTOKEN(Text token) PF_EXCLUDES(tokenMutex_);
  // The seconds left of the current code, as the module gave it.
  pf::Value OTPTIMECount() const PF_EXCLUDES(tokenMutex_);
  void setOTPTIMECount(pf::Value count) PF_EXCLUDES(tokenMutex_);

  // What the facade logs of itself: never the one-time code.
  std::string description() const;

  // ---- operations ----
  // An argument that is absent completes with (nil, error) at once and
  // sends nothing.

  // Confirms a transaction with the current one-time code ("/v1/auth").
  void authVithSystemAccount(Text systemAccount, Text systemNo, Text description, Text businessInfo,
                             ResultBlock completeBlock);
  // The same with a known transaction: "otp" = tscCode, "data" = `data` (a
  // dictionary, changed in place) with "deviceId" and "txId" added.
  void sendVaildateWithSysAccount(Text systemAccount, Text systemNo, Text serialId, Text tscCode,
                                  const pf::Value& data, ResultBlock completeBlock);
  void userBindDeviceWithSystemAccount(Text systemAccount, Text systemNo, ResultBlock completeBlock);
  void userUnBindDeviceWithSystemAccount(Text systemAccount, Text systemNo, ResultBlock completeBlock);
  // (the reply's message, the service's error when it refused).
  void isBindWithCurrentDeviceWithSystemAccount(Text systemAccount, Text systemNo, ResultBlock completeBlock);
  void getRefDevicesByAccountWithSystemAccount(Text systemAccount, Text systemNo, ResultBlock completeBlock);
  void getRefAccountsByDevicecompleteBlock(ResultBlock completeBlock);
  void preAuthWithSystemNO(Text systemNo, Text systemAccount, ResultBlock completeBlock);
  void getPushcompleteBlock(ResultBlock completeBlock);
  void checkPassHUEConfirmWithBlock(Text otp, Text messageID, Text systemAccount, Text systemNo, Text systemUrl,
                                    ResultBlock completeBlock);
  void checkPassHUECancelWithBlock(Text txId, Text systemAccount, Text systemNo, Text systemUrl, ResultBlock block);
  void getDeviceAliasWithSystemNo(Text systemNo, ResultBlock completeBlock);
  void modifyDeviceAliasWithAlias(Text alias, Text systemNo, ResultBlock completeBlock);
  // A scanned 23-digit code: "000" binds this device, "005" confirms a
  // transaction; anything else is ignored without a callback.
  void decodingWithTSC(Text code, ResultBlock completeBlock);
  // Exactly 23 decimal digits.
  bool isTSCCode(const Text& text) const;

 private:
  void requestConfiguration();
  void didReceiveConfiguration(const pf::Value& data);
  void didInitDeviceIdentity(const pf::ErrorPtr& error);
  void didInitTransactionCodes(const pf::ErrorPtr& error);
  void didReceiveCode(const pf::ErrorPtr& error, const pf::Value& results);
  // Step 7's rule: the first callback marks the SDK initialised and runs
  // the kept block, both under the facade's lock.
  void markInitialised() PF_EXCLUDES(facadeMutex_, blockMutex_);

  std::atomic<bool> hasInit_{false};

  mutable pf::Mutex tokenMutex_;
  Text token_ PF_GUARDED_BY(tokenMutex_);
  pf::Value otpTimeCount_ PF_GUARDED_BY(tokenMutex_);

  // The kept block and whether start-up has begun.
  pf::Mutex blockMutex_;
  std::function<void()> completedBlock_ PF_GUARDED_BY(blockMutex_);
  bool started_ PF_GUARDED_BY(blockMutex_) = false;

  // The facade's lock: the check-and-set of hasInit and the block's run.
  pf::Mutex facadeMutex_ PF_ACQUIRED_BEFORE(blockMutex_);

  // Start-up state, main thread only.
  pf::Value timeServers_;
  std::string simulateMode_ = "0";
};

}  // namespace auth
