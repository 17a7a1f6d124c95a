// HUEGlobalConf — the process-wide record of the authorisation service's
// addresses: the base URL the application sets at start-up, and the URLs the
// service's configuration reply announces (REST prefix, code-decoding URL,
// device-identity and code-module hosts, ...). Every field starts absent.
//
// The instance lives in the SDK's runtime object (HUERuntime); any thread
// may read or write a field.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace auth {

class HUEGlobalConf {
 public:
  using Text = std::optional<std::string>;

  // The current runtime's record.
  static HUEGlobalConf& sharedInstance();
  HUEGlobalConf() = default;

  // The service base URL text; "" until set.
  std::string kNetPath_Code_Base() const;
  void setKNetPath_Code_Base(std::string base);

  // Written from the configuration reply ("tscSecuridRestUrl", "tscValidate",
  // "deviceIdUrl", "tscSDKViewUrl", "defaultUrl", "messageUrl", "checkVersion").
  Text SDCAPPCINFIG_tscSecuridRest() const { return get(&Fields::tscSecuridRest); }
  void setSDCAPPCINFIG_tscSecuridRest(Text v) { set(&Fields::tscSecuridRest, std::move(v)); }
  Text SDCAPPCINFIG_tscValidate() const { return get(&Fields::tscValidate); }
  void setSDCAPPCINFIG_tscValidate(Text v) { set(&Fields::tscValidate, std::move(v)); }
  Text SDCAPPCONFIG_deviceidurl() const { return get(&Fields::deviceidurl); }
  void setSDCAPPCONFIG_deviceidurl(Text v) { set(&Fields::deviceidurl, std::move(v)); }
  Text SDCAPPCONFIG_defaultUrlForEGSSDK() const { return get(&Fields::defaultUrlForEGSSDK); }
  void setSDCAPPCONFIG_defaultUrlForEGSSDK(Text v) { set(&Fields::defaultUrlForEGSSDK, std::move(v)); }
  Text SDCAPPCONFIG_defaultUrl() const { return get(&Fields::defaultUrl); }
  void setSDCAPPCONFIG_defaultUrl(Text v) { set(&Fields::defaultUrl, std::move(v)); }
  Text SDCAPPCONFIG_messageCenterUrl() const { return get(&Fields::messageCenterUrl); }
  void setSDCAPPCONFIG_messageCenterUrl(Text v) { set(&Fields::messageCenterUrl, std::move(v)); }
  Text SDCAPPGONFIG_checkVersionURL() const { return get(&Fields::checkVersionURL); }
  void setSDCAPPGONFIG_checkVersionURL(Text v) { set(&Fields::checkVersionURL, std::move(v)); }
  // Kept for completeness; nothing reads them.
  Text SDCAPPCINFIG_IconUrl() const { return get(&Fields::iconUrl); }
  void setSDCAPPCINFIG_IconUrl(Text v) { set(&Fields::iconUrl, std::move(v)); }
  Text currentUserName() const { return get(&Fields::currentUserName); }
  void setCurrentUserName(Text v) { set(&Fields::currentUserName, std::move(v)); }
  Text downloadUrl() const { return get(&Fields::downloadUrl); }
  void setDownloadUrl(Text v) { set(&Fields::downloadUrl, std::move(v)); }
  Text appTimeSynUrl() const { return get(&Fields::appTimeSynUrl); }
  void setAppTimeSynUrl(Text v) { set(&Fields::appTimeSynUrl, std::move(v)); }
  bool needViewInvite() const;
  void setNeedViewInvite(bool on);
  std::vector<pf::Value> appLockTimes() const;
  void setAppLockTimes(std::vector<pf::Value> times);

 private:
  struct Fields {
    Text tscSecuridRest, tscValidate, deviceidurl, defaultUrlForEGSSDK, defaultUrl, messageCenterUrl,
        checkVersionURL, iconUrl, currentUserName, downloadUrl, appTimeSynUrl;
  };
  Text get(Text Fields::*field) const PF_EXCLUDES(mutex_);
  void set(Text Fields::*field, Text value) PF_EXCLUDES(mutex_);

  mutable pf::Mutex mutex_;
  std::string codeBase_ PF_GUARDED_BY(mutex_);
  Fields fields_ PF_GUARDED_BY(mutex_);
  bool needViewInvite_ PF_GUARDED_BY(mutex_) = false;
  std::vector<pf::Value> appLockTimes_ PF_GUARDED_BY(mutex_);
};

}  // namespace auth
