// ZodLocalStrategy — the collection server's strategy as the reporter keeps
// it: switches for crash reporting, launch summaries and queries, the two
// upload endpoints, the body cipher keys, a map of tuning values ("B1".."B10"
// for the stall monitor, "isMerge") and the time the strategy last changed.
// A default one (built-in endpoints and keys) is in force until the server
// sends one as the body of a command-510 reply; the crash store archives it.
//
// The built-in values come from the settings (Settings.plist):
// "ZodRequestKey"/"ZodResponseKey" (the codec's keys), "ZodSyncURL" (HTTPS)
// and "ZodSyncHTTPURL" (plain HTTP) for the two sync endpoints, and
// "ZodVendorURL" for the vendor's web address in reasonDesc. Keys are never
// printed or logged.
//
// A strategy is filled and then put in force; once in force it is only read,
// so it can be shared between threads. One thread at a time before that.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Zod/protocol/ZodLocalObjInitWithPkgProtocol.h"
#include "Zod/protocol/ZodLocalObject.h"

namespace zod {

class ZodLocalStrategy : public ZodLocalObject, public ZodLocalObjInitWithPkgProtocol {
  PF_CLASS(ZodLocalStrategy, ZodLocalObject)

 public:
  static constexpr const char* kSyncUrlSetting = "ZodSyncURL";
  static constexpr const char* kSyncHttpUrlSetting = "ZodSyncHTTPURL";
  static constexpr const char* kVendorUrlSetting = "ZodVendorURL";

  // The built-in endpoints and the vendor's web address.
  static std::string httpsSyncUrl();
  static std::string httpSyncUrl();
  static std::string vendorUrl();
  // Secure endpoints exist on this platform (what a Foundation version of
  // 1240.0 or more means on the phone): always so here.
  static constexpr bool kSecureTransportAvailable = true;

  // The defaults: every switch on, both endpoints HTTPS, the built-in keys,
  // "B1" = YES, ATS on, time 0.
  ZodLocalStrategy();

  pf::Value encKey;     // text; the request body key
  pf::Value encPubKey;  // text; the reply body key (kept, never used)
  bool enable = true;
  bool userInfoEnable = true;
  bool queryEnable = true;
  pf::Value valueMap;   // dictionary

  std::string url() const { return url_.isString() ? url_.string() : std::string(); }
  void setUrl(std::string v) { url_ = std::move(v); }
  std::string expUrl() const { return expUrl_.isString() ? expUrl_.string() : std::string(); }
  void setExpUrl(std::string v) { expUrl_ = std::move(v); }
  bool ATSEnabled() const { return atsEnabled_; }
  // Changing it moves both endpoints to plain HTTP, or back to HTTPS.
  void setATSEnabled(bool enabled);
  std::int64_t strategylastUpdateTime() const { return strategylastUpdateTime_; }
  void setStrategylastUpdateTime(std::int64_t t) { strategylastUpdateTime_ = t; }

  // The key that enciphers request bodies: encKey when it has the 8 bytes the
  // cipher needs, else nothing (the configured key stays in use).
  std::optional<std::string> usableRequestKey() const;

  // Fills the strategy from the body of a command-510 reply; a body that does
  // not decode is logged and leaves the defaults.
  void initLocalObjWithPkgBuffer(analyticstaf::TlvInputStream* jin) override;

  bool isEqual(const ZodLocalStrategy* other) const;
  static std::string reasonDesc(const std::optional<std::string>& status);
  std::string description() const override;
  std::string debugDescription() const;

 private:
  pf::Value url_;
  pf::Value expUrl_;
  bool atsEnabled_ = true;
  std::int64_t strategylastUpdateTime_ = 0;
};

}  // namespace zod
