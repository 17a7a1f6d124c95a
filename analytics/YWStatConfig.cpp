/*
 * Holds the analytics SDK's settings behind getters and setters, with init filling in the defaults
 * through those same setters. Independent texts are loaded and stored one at a time, while
 * account, type and ext share accountMutex_ because they describe one login. Custom properties are
 * not kept here: they are looked up in the current runtime on each call.
 */
#include "analytics/YWStatConfig.h"

#include "analytics/YWStatRuntime.h"

namespace analytics {

// Resolved through the current runtime on each call, so code that works for a particular runtime
// should use that runtime's config() instead.
YWStatConfig& YWStatConfig::getInstance() { return YWStatRuntime::current().config(); }

// Resets the tunable values and the channel but leaves the app key, account and other identity
// texts as they are. The session timeout is in seconds and the send period in minutes, 1440 being
// one day.
void YWStatConfig::init() {
  setDebugEnable(false);
  setStatEnable(true);
  setSessionTimeoutSecs(30);
  setMaxLoadEventCount(30);
  setMaxSendRetryCount(10);
  setMinBatchReportCount(30);
  setMaxStoreEventCount(1024);
  setSendPeriodMinutes(1440);
  setReportStrategy(3);
  setMaxParallelTimingEvents(1024);
  setSmartReporting(true);
  setAutoExceptionCaught(true);
  setChannel(std::string("appstore"));
  setMaxSessionStatReportCount(-1);
  setMaxReportEventLength(4096);
}

Text YWStatConfig::appkey() const { return appkey_.load(); }
void YWStatConfig::setAppkey(const Text& v) { appkey_.store(v); }
Text YWStatConfig::channel() const { return channel_.load(); }
void YWStatConfig::setChannel(const Text& v) { channel_.store(v); }
Text YWStatConfig::im() const { return im_.load(); }
void YWStatConfig::setIm(const Text& v) { im_.store(v); }
Text YWStatConfig::account() const {
  pf::MutexLock lock(accountMutex_);
  return account_.account;
}
void YWStatConfig::setAccount(const Text& v) {
  pf::MutexLock lock(accountMutex_);
  account_.account = v;
}
Text YWStatConfig::accountExt() const {
  pf::MutexLock lock(accountMutex_);
  return account_.ext;
}
void YWStatConfig::setAccountExt(const Text& v) {
  pf::MutexLock lock(accountMutex_);
  account_.ext = v;
}
std::int8_t YWStatConfig::accountType() const {
  pf::MutexLock lock(accountMutex_);
  return account_.type;
}
void YWStatConfig::setAccountType(std::int8_t v) {
  pf::MutexLock lock(accountMutex_);
  account_.type = v;
}
// Replaces the three under one lock, so accountFields never returns a mix. Going from ("a", 1) to
// ("b", 2) through the single setters would let a reader see "b" with type 1.
void YWStatConfig::setAccountFields(const Text& account, std::int8_t type, const Text& ext) {
  pf::MutexLock lock(accountMutex_);
  account_ = {account, type, ext};
}
// Returns a copy taken under the lock; three separate getter calls could straddle a change.
YWStatConfig::Account YWStatConfig::accountFields() const {
  pf::MutexLock lock(accountMutex_);
  return account_;
}
Text YWStatConfig::customerUserID() const { return customerUserID_.load(); }
void YWStatConfig::setCustomerUserID(const Text& v) { customerUserID_.store(v); }
Text YWStatConfig::customerAppVersion() const { return customerAppVersion_.load(); }
void YWStatConfig::setCustomerAppVersion(const Text& v) { customerAppVersion_.store(v); }
Text YWStatConfig::ifa() const { return ifa_.load(); }
void YWStatConfig::setIfa(const Text& v) { ifa_.store(v); }
Text YWStatConfig::pushDeviceToken() const { return pushDeviceToken_.load(); }
void YWStatConfig::setPushDeviceToken(const Text& v) { pushDeviceToken_.store(v); }
Text YWStatConfig::statReportURL() const { return statReportURL_.load(); }
void YWStatConfig::setStatReportURL(const Text& v) { statReportURL_.store(v); }
Text YWStatConfig::op() const { return op_.load(); }
void YWStatConfig::setOp(const Text& v) { op_.store(v); }
Text YWStatConfig::cn() const { return cn_.load(); }
void YWStatConfig::setCn(const Text& v) { cn_.store(v); }
Text YWStatConfig::sp() const { return sp_.load(); }
void YWStatConfig::setSp(const Text& v) { sp_.store(v); }

Text YWStatConfig::getCustomProperty(const std::string& key, Text defaultValue) const {
  Text value = YWStatRuntime::current().appProperty(key);
  // Only a nil value falls back to the default; a property present as an empty text is returned as
  // it is.
  return value ? value : defaultValue;
}

}  // namespace analytics
