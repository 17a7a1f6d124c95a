#include "auth/HUESDK.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/codes/SGDTSC.h"
#include "VsecSecurity/tsc/time/VsecNetworkTimeKit.h"
#include "VsecSecurity/tsc/time/VsecTimeServerEntry.h"
#include "auth/HUEGlobalConf.h"
#include "auth/HUESecurityModules.h"
#include "auth/HUERuntime.h"
#include "auth/HUE_NetAPIManager.h"
#include "auth/internal/RuntimeParts.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/foundation/Text.h"

namespace auth {
namespace {

// Partner code and business type of the one-time code, and its refresh time.
constexpr const char* kPartnerCode = "000";
constexpr const char* kOneTimeCodeType = "000";
constexpr std::int64_t kCodeRefreshSeconds = 3;
constexpr const char* kDefaultTimeServerPort = "123";

// A configuration value as text: strings as they are, numbers as their
// decimal text; anything else is absent.
HUESDK::Text textOf(const pf::Value& value) {
  if (value.isString()) return value.string();
  if (value.isNumber() && !value.isBool()) return value.stringValue();
  return std::nullopt;
}

HUESDK::Text stringOf(const pf::Value& value) {
  if (value.isString()) return value.string();
  return std::nullopt;
}

// Start-up cannot go on without `key`: says so and stops.
void logStop(const std::string& what) { pf::log("HUESDK start-up stopped: " + what); }

// "%@" of an optional text.
std::string describe(const HUESDK::Text& text) { return text ? *text : std::string("(null)"); }

}  // namespace

// ---- class-level settings ----

void HUESDK::setDefaultAppId(std::string appId) {
  internal::RuntimeParts& s = HUERuntime::current().parts();
  pf::MutexLock lock(s.mutex);
  s.defaultAppId = std::move(appId);
}

std::string HUESDK::defaultAppId() {
  internal::RuntimeParts& s = HUERuntime::current().parts();
  pf::MutexLock lock(s.mutex);
  return s.defaultAppId;
}

void HUESDK::setDefaultAppKey(std::string appKey) {
  internal::RuntimeParts& s = HUERuntime::current().parts();
  pf::MutexLock lock(s.mutex);
  s.defaultAppKey = std::move(appKey);
}

std::string HUESDK::defaultAppKey() {
  internal::RuntimeParts& s = HUERuntime::current().parts();
  pf::MutexLock lock(s.mutex);
  return s.defaultAppKey;
}

void HUESDK::setAppURL(std::string url) { HUEGlobalConf::sharedInstance().setKNetPath_Code_Base(std::move(url)); }

std::string HUESDK::appURL() { return HUEGlobalConf::sharedInstance().kNetPath_Code_Base(); }

std::shared_ptr<HUESDK> HUESDK::sharedInstance() {
  internal::RuntimeParts& s = HUERuntime::current().parts();
  pf::MutexLock lock(s.mutex);
  if (!s.sdk) s.sdk = std::make_shared<HUESDK>(Tag{});
  return s.sdk;
}

HUESDK::HUESDK(Tag) {}

// ---- the one-time code ----

HUESDK::Text HUESDK::TOKEN() const {
  pf::MutexLock lock(tokenMutex_);
  return token_;
}

void HUESDK::setTOKEN(Text token) {
  pf::MutexLock lock(tokenMutex_);
  token_ = std::move(token);
}

pf::Value HUESDK::OTPTIMECount() const {
  pf::MutexLock lock(tokenMutex_);
  return otpTimeCount_;
}

void HUESDK::setOTPTIMECount(pf::Value count) {
  pf::MutexLock lock(tokenMutex_);
  otpTimeCount_ = std::move(count);
}

std::string HUESDK::description() const {
  return pf::text::format("<HUESDK: %p; hasInit = %s>", static_cast<const void*>(this), hasInit() ? "YES" : "NO");
}

// ---- start-up chain ----

void HUESDK::initSDKCompletedBlock(std::function<void()> completed) {
  {
    pf::MutexLock lock(blockMutex_);
    if (completed) completedBlock_ = std::move(completed);
    // Start-up runs once per process: the device-identity module refuses a
    // second initialisation, which would end the process.
    if (started_) return;
    started_ = true;
  }
  timeServers_ = pf::Value::array();
  requestConfiguration();
}

void HUESDK::requestConfiguration() {
  auto self = shared_from_this();
  HUE_NetAPIManager::sharedManager()->request_RarizozConfigWithBlock(
      [self](pf::Value data, pf::ErrorPtr) { self->didReceiveConfiguration(data); });
}

void HUESDK::didReceiveConfiguration(const pf::Value& data) {
  // No configuration: the chain ends here, silently.
  if (!data.isDictionary()) return;

  HUEGlobalConf& conf = HUEGlobalConf::sharedInstance();
  conf.setSDCAPPCONFIG_defaultUrl(stringOf(data.get("defaultUrl")));
  conf.setSDCAPPGONFIG_checkVersionURL(stringOf(data.get("checkVersion")));
  conf.setSDCAPPCONFIG_messageCenterUrl(stringOf(data.get("messageUrl")));
  conf.setSDCAPPCONFIG_deviceidurl(stringOf(data.get("deviceIdUrl")));
  conf.setSDCAPPCONFIG_defaultUrlForEGSSDK(stringOf(data.get("tscSDKViewUrl")));
  conf.setSDCAPPCINFIG_tscValidate(stringOf(data.get("tscValidate")));
  conf.setSDCAPPCINFIG_tscSecuridRest(stringOf(data.get("tscSecuridRestUrl")));

  const pf::Value hosts = data.get("ntpHosts");
  if (hosts.isArray()) {
    for (std::size_t i = 0; i < hosts.count(); ++i) {
      const pf::Value host = hosts.at(i);
      Text ip = textOf(host.get("ip"));
      Text port = textOf(host.get("port"));
      if (!ip || !port) {
        logStop(pf::text::format("\"ntpHosts\" entry %zu has no \"%s\"", i, ip ? "port" : "ip"));
        return;
      }
      timeServers_.push(pf::Value::dictionary({{vsec::SGDTSCContextTimeSynchronizeHostURL, *ip},
                                               {vsec::SGDTSCContextTimeSynchronizeHostPort, *port}}));
    }
  } else {
    // One default entry: the time server the security SDK is configured with.
    timeServers_.push(pf::Value::dictionary(
        {{vsec::SGDTSCContextTimeSynchronizeHostURL, pf::Settings::string(vsec::kVsecTimeServerHostSetting)},
         {vsec::SGDTSCContextTimeSynchronizeHostPort, kDefaultTimeServerPort}}));
  }

  const pf::Value debug = data.get("SDKDebug");
  simulateMode_ = debug.isString() && debug.string() == "true" ? "2" : "0";

  dynamicCodeInit();
}

void HUESDK::dynamicCodeInit() {
  const Text hostURL = HUEGlobalConf::sharedInstance().SDCAPPCONFIG_deviceidurl();
  const std::string appId = defaultAppId();
  const std::string appKey = defaultAppKey();
  if (!hostURL) return logStop(std::string("no value for ") + vsec::VSECSecurityContextHostURL + " (\"deviceIdUrl\")");
  if (appId.empty()) return logStop(std::string("no value for ") + vsec::VSECSecurityContextAppId);
  if (appKey.empty()) return logStop(std::string("no value for ") + vsec::VSECSecurityContextAppKey);

  const pf::Value context = pf::Value::dictionary({
      {vsec::VSECSecurityContextHostURL, *hostURL},
      {vsec::VSECSecurityContextAppId, appId},
      {vsec::VSECSecurityContextAppKey, appKey},
      {vsec::VSECSecurityContextPartnerCodeKey, kPartnerCode},
      {vsec::VSECSecurityContextSDKSimulateMode, simulateMode_},
  });
  auto self = shared_from_this();
  HUESecurityModules::shared()->initDeviceIdentity(
      context, [self](pf::ErrorPtr error) { self->didInitDeviceIdentity(error); });
}

void HUESDK::didInitDeviceIdentity(const pf::ErrorPtr& error) {
  pf::log(description());
  if (error) {
    pf::log("did init error =====" + error->localizedDescription());
    std::fflush(stdout);
    std::fflush(stderr);
    // Without a device identity the SDK cannot work: the process ends here.
    // Immediately, without running static destructors under live threads.
    std::_Exit(1);
  }
  const Text hostURL = HUEGlobalConf::sharedInstance().SDCAPPCONFIG_defaultUrlForEGSSDK();
  if (!hostURL) return logStop(std::string("no value for ") + vsec::SGDTSCContextHostURL + " (\"tscSDKViewUrl\")");
  const pf::Value context = pf::Value::dictionary({
      {vsec::SGDTSCContextHostURL, *hostURL},
      {vsec::SGDTSCContextTimeSynchronizeHost, timeServers_},
  });
  pf::log("....>>" + context.description());
  auto self = shared_from_this();
  HUESecurityModules::shared()->initTransactionCodes(
      context, [self](pf::ErrorPtr tscError) { self->didInitTransactionCodes(tscError); });
}

void HUESDK::didInitTransactionCodes(const pf::ErrorPtr& error) {
  // Logged in every case; a failure does not stop the chain.
  pf::log("SGDTSC init error =====" + (error ? error->localizedDescription() : std::string("(null)")));
  didInitFinished();
}

void HUESDK::didInitFinished() {
  auto modules = HUESecurityModules::shared();
  const Text deviceId = modules->deviceId();
  pf::log(describe(deviceId) + ",");
  auto self = shared_from_this();
  modules->generateDigitCode(kOneTimeCodeType, deviceId.value_or(""), kCodeRefreshSeconds,
                             [self](pf::ErrorPtr error, pf::Value results) { self->didReceiveCode(error, results); });
}

void HUESDK::didReceiveCode(const pf::ErrorPtr&, const pf::Value& results) {
  const pf::Value first = results.at(0);
  if (first.isDictionary()) {
    const pf::Value number = first.get("number");
    if (!number.isNilOrNull()) setTOKEN(number.isString() ? number.string() : number.stringValue());
    const pf::Value timeCount = first.get("timeCount");
    if (!timeCount.isNilOrNull()) setOTPTIMECount(timeCount);
  }
  markInitialised();
}

void HUESDK::markInitialised() {
  pf::MutexLock lock(facadeMutex_);
  if (hasInit_.load()) return;
  hasInit_.store(true);
  std::function<void()> block;
  {
    pf::MutexLock blockLock(blockMutex_);
    block = completedBlock_;
  }
  if (block) block();
}

// ---- time and teardown ----

void HUESDK::syncTimeWithMode(std::int64_t, TimeSyncBlock completion) {
  HUESecurityModules::shared()->startTimeSync(0, std::move(completion));
}

void HUESDK::destroy() { HUESecurityModules::shared()->logout(kOneTimeCodeType); }

}  // namespace auth
