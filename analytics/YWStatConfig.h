// YWStatConfig — the analytics SDK's settings: one object per runtime, read
// by every other part at the moment it needs a value (nothing caches a
// copy), never persisted. Setters store what they are given, unchecked;
// readers cope with any value.
//
// Any thread: every scalar is atomic and every text an immutable shared
// string replaced whole, so a value is always read and written whole. No
// setting depends on another.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "analytics/YWStatTypes.h"
#include "analytics/internal/AtomicText.h"
#include "platform/foundation/Mutex.h"

namespace analytics {

class YWStatConfig {
 public:
  // The current runtime's settings.
  static YWStatConfig& getInstance();

  YWStatConfig() { init(); }
  YWStatConfig(const YWStatConfig&) = delete;
  YWStatConfig& operator=(const YWStatConfig&) = delete;

  // Sets the defaults.
  void init();

  bool debugEnable() const { return debugEnable_.load(); }
  void setDebugEnable(bool v) { debugEnable_.store(v); }
  bool statEnable() const { return statEnable_.load(); }
  void setStatEnable(bool v) { statEnable_.store(v); }
  std::uint32_t sessionTimeoutSecs() const { return sessionTimeoutSecs_.load(); }
  void setSessionTimeoutSecs(std::uint32_t v) { sessionTimeoutSecs_.store(v); }
  std::int32_t reportStrategy() const { return reportStrategy_.load(); }
  void setReportStrategy(std::int32_t v) { reportStrategy_.store(v); }
  std::uint32_t maxStoreEventCount() const { return maxStoreEventCount_.load(); }
  void setMaxStoreEventCount(std::uint32_t v) { maxStoreEventCount_.store(v); }
  std::uint32_t maxLoadEventCount() const { return maxLoadEventCount_.load(); }
  void setMaxLoadEventCount(std::uint32_t v) { maxLoadEventCount_.store(v); }
  std::uint32_t minBatchReportCount() const { return minBatchReportCount_.load(); }
  void setMinBatchReportCount(std::uint32_t v) { minBatchReportCount_.store(v); }
  std::uint32_t maxSendRetryCount() const { return maxSendRetryCount_.load(); }
  void setMaxSendRetryCount(std::uint32_t v) { maxSendRetryCount_.store(v); }
  std::uint32_t sendPeriodMinutes() const { return sendPeriodMinutes_.load(); }
  void setSendPeriodMinutes(std::uint32_t v) { sendPeriodMinutes_.store(v); }
  std::uint32_t maxParallelTimingEvents() const { return maxParallelTimingEvents_.load(); }
  void setMaxParallelTimingEvents(std::uint32_t v) { maxParallelTimingEvents_.store(v); }
  bool smartReporting() const { return smartReporting_.load(); }
  void setSmartReporting(bool v) { smartReporting_.store(v); }
  bool autoExceptionCaught() const { return autoExceptionCaught_.load(); }
  void setAutoExceptionCaught(bool v) { autoExceptionCaught_.store(v); }
  std::uint32_t maxReportEventLength() const { return maxReportEventLength_.load(); }
  void setMaxReportEventLength(std::uint32_t v) { maxReportEventLength_.store(v); }
  std::int8_t accountType() const PF_EXCLUDES(accountMutex_);
  void setAccountType(std::int8_t v) PF_EXCLUDES(accountMutex_);
  std::int32_t maxSessionStatReportCount() const { return maxSessionStatReportCount_.load(); }
  void setMaxSessionStatReportCount(std::int32_t v) { maxSessionStatReportCount_.store(v); }

  Text appkey() const;
  void setAppkey(const Text& v);
  Text channel() const;
  void setChannel(const Text& v);
  Text im() const;
  void setIm(const Text& v);
  Text account() const PF_EXCLUDES(accountMutex_);
  void setAccount(const Text& v) PF_EXCLUDES(accountMutex_);
  Text accountExt() const PF_EXCLUDES(accountMutex_);
  void setAccountExt(const Text& v) PF_EXCLUDES(accountMutex_);
  // The account, its type and its extra text, set and read as one, so that
  // an account event never mixes two reports.
  struct Account {
    Text account;
    std::int8_t type = 0;
    Text ext;
  };
  void setAccountFields(const Text& account, std::int8_t type, const Text& ext)
      PF_EXCLUDES(accountMutex_);
  Account accountFields() const PF_EXCLUDES(accountMutex_);
  Text customerUserID() const;
  void setCustomerUserID(const Text& v);
  Text customerAppVersion() const;
  void setCustomerAppVersion(const Text& v);
  Text ifa() const;
  void setIfa(const Text& v);
  Text pushDeviceToken() const;
  void setPushDeviceToken(const Text& v);
  // nil: uploads go to the built-in collection URL.
  Text statReportURL() const;
  void setStatReportURL(const Text& v);
  Text op() const;
  void setOp(const Text& v);
  Text cn() const;
  void setCn(const Text& v);
  Text sp() const;
  void setSp(const Text& v);

  // The application property `key` of the online configuration, or
  // `defaultValue` when it has none (or no configuration was received).
  Text getCustomProperty(const std::string& key, Text defaultValue) const;

 private:
  std::atomic<bool> debugEnable_{false};
  std::atomic<bool> statEnable_{false};
  std::atomic<std::uint32_t> sessionTimeoutSecs_{0};
  std::atomic<std::int32_t> reportStrategy_{0};
  std::atomic<std::uint32_t> maxStoreEventCount_{0};
  std::atomic<std::uint32_t> maxLoadEventCount_{0};
  std::atomic<std::uint32_t> minBatchReportCount_{0};
  std::atomic<std::uint32_t> maxSendRetryCount_{0};
  std::atomic<std::uint32_t> sendPeriodMinutes_{0};
  std::atomic<std::uint32_t> maxParallelTimingEvents_{0};
  std::atomic<bool> smartReporting_{false};
  std::atomic<bool> autoExceptionCaught_{false};
  std::atomic<std::uint32_t> maxReportEventLength_{0};
  std::atomic<std::int32_t> maxSessionStatReportCount_{0};
  internal::AtomicText appkey_, channel_, im_, customerUserID_, customerAppVersion_, ifa_,
      pushDeviceToken_, statReportURL_, op_, cn_, sp_;
  mutable pf::Mutex accountMutex_;
  Account account_ PF_GUARDED_BY(accountMutex_);
};

}  // namespace analytics
