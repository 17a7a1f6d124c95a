/*
 * Fills a strategy from the settings or from a server reply, and answers questions about it. The
 * constructor sets the built-in values, initLocalObjWithPkgBuffer replaces most of them from a
 * decoded reply, and the field table lets the base class archive and restore the members, private
 * ones included. usableRequestKey and isEqual read the result, and the two description methods
 * print it without the keys.
 */
#include "Zod/protocol/ZodLocalStrategy.h"

#include <exception>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/TlvDecodeException.h"
#include "Zod/protocol/TlvInputStream.h"
#include "Zod/protocol/internal/ZodReqDataPackage.h"
#include "Zod/protocol/ZodRecordStructs.h"
#include "platform/foundation/Settings.h"

namespace zod {

// The archive names are the phone's instance variable names: the properties
// with custom accessors keep their underscore.
PF_FIELDS(ZodLocalStrategy,
          PF_FIELD(encKey, Text),
          PF_FIELD(encPubKey, Text),
          PF_FIELD(enable, Bool),
          PF_FIELD(userInfoEnable, Bool),
          PF_FIELD(queryEnable, Bool),
          (::pf::rt::detail::makeField<PfSelf, &PfSelf::url_>("_url", ::pf::rt::FieldKind::Text)),
          (::pf::rt::detail::makeField<PfSelf, &PfSelf::expUrl_>("_expUrl",
                                                                 ::pf::rt::FieldKind::Text)),
          PF_FIELD(valueMap, Dict),
          (::pf::rt::detail::makeField<PfSelf, &PfSelf::atsEnabled_>("_ATSEnabled",
                                                                      ::pf::rt::FieldKind::Bool)),
          (::pf::rt::detail::makeField<PfSelf, &PfSelf::strategylastUpdateTime_>(
              "_strategylastUpdateTime", ::pf::rt::FieldKind::Int64)))

std::string ZodLocalStrategy::httpsSyncUrl() { return pf::Settings::string(kSyncUrlSetting); }
std::string ZodLocalStrategy::httpSyncUrl() { return pf::Settings::string(kSyncHttpUrlSetting); }
std::string ZodLocalStrategy::vendorUrl() { return pf::Settings::string(kVendorUrlSetting); }

ZodLocalStrategy::ZodLocalStrategy() {
  valueMap = pf::Value::dictionary({{"B1", pf::Value(true)}});
  url_ = httpSyncUrl();
  expUrl_ = httpSyncUrl();
  // Must be set before the test of atsEnabled_ below. The plain HTTP addresses assigned above are
  // the fallback; with both conditions true, as here, both endpoints end up HTTPS.
  atsEnabled_ = true;
  if (kSecureTransportAvailable) {
    url_ = httpsSyncUrl();
    if (atsEnabled_) expUrl_ = httpsSyncUrl();
  }
  encKey = pf::Settings::string(ZodReqDataPackage::kRequestKeySetting);
  encPubKey = pf::Settings::string(ZodReqDataPackage::kResponseKeySetting);
}

// A call that changes nothing returns early and leaves the present endpoints alone. A real change
// overwrites both with built-in ones, whatever setUrl, setExpUrl or a reply had put there.
void ZodLocalStrategy::setATSEnabled(bool enabled) {
  if (enabled == atsEnabled_) return;
  atsEnabled_ = enabled;
  url_ = httpSyncUrl();
  expUrl_ = httpSyncUrl();
  if (enabled && kSecureTransportAvailable) {
    url_ = httpsSyncUrl();
    expUrl_ = httpsSyncUrl();
  }
}

std::optional<std::string> ZodLocalStrategy::usableRequestKey() const {
  // The length is counted in bytes: a 7-byte key gives nothing, while one of 8 bytes or more is
  // returned whole. The type test comes first because encKey is a Value that need not hold text.
  if (!encKey.isString() || encKey.string().size() < 8) return std::nullopt;
  return encKey.string();
}

void ZodLocalStrategy::initLocalObjWithPkgBuffer(analyticstaf::TlvInputStream* jin) {
  if (!jin) return;
  // Decoding goes into a local, so an exception halfway leaves this strategy unchanged, with no
  // mix of old and new values. The exception stops here; the caller gets no sign of it but the log
  // line.
  ZodStrategy st;
  try {
    st.readFrom(*jin);
  } catch (const std::exception& e) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: strategy processing occur error: %s", e.what());
    return;
  } catch (...) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: strategy processing occur unknown error");
    return;
  }
  enable = st.enable;
  userInfoEnable = st.userInfoEnable;
  queryEnable = st.queryEnable;
  url_ = st.url;
  expUrl_ = st.expUrl;
  encKey = st.security.encKey;
  encPubKey = st.security.encPubKey;
  strategylastUpdateTime_ = st.strategylastUpdateTime;
  // A fresh map, not a merge: keys the reply lacks are gone afterwards, even the constructor's
  // "B1".
  pf::Value map = pf::Value::dictionary();
  for (const auto& [k, v] : st.valueMap) map.set(k, v);
  valueMap = map;
}

bool ZodLocalStrategy::isEqual(const ZodLocalStrategy* other) const {
  if (other == this) return true;
  if (!other) return false;
  if (enable != other->enable) return false;
  if (userInfoEnable != other->userInfoEnable) return false;
  if (queryEnable != other->queryEnable) return false;
  if (!(url_ == other->url_)) return false;
  if (!(expUrl_ == other->expUrl_)) return false;
  if (!(encKey == other->encKey)) return false;
  if (!(encPubKey == other->encPubKey)) return false;
  if (strategylastUpdateTime_ != other->strategylastUpdateTime_) return false;
  // Two nil maps count as different, though an object compared with itself has already returned
  // true. atsEnabled_ and the base record's fields take no part in the comparison.
  if (valueMap.isNil() || other->valueMap.isNil()) return false;
  return valueMap.isEqual(other->valueMap);
}

std::string ZodLocalStrategy::reasonDesc(const std::optional<std::string>& status) {
  const std::string web = vendorUrl();
  // An absent status equals none of these literals and ends in "Unknown Reason".
  if (status == "IN_BLACK_LIST") {
    return "Appid is in black list,please contact " + web + " for more infomation";
  }
  if (status == "VERSION_DELETE") {
    return "Current App Version is deleted,please contact " + web + " for more infomation";
  }
  if (status == "NOT_REGISTER") return "Appid is not registered,register your app at " + web;
  return "Unknown Reason";
}

namespace {
const char* yesNo(bool b) { return b ? "YES" : "NO"; }
}  // namespace

std::string ZodLocalStrategy::description() const {
  const pf::Value b1 = valueMap.get("B1");
  // A missing "B1" counts as on, which matters after a reply whose map does not carry it.
  const bool blockMonitor = b1.isNil() || b1.boolValue();
  std::string info;
  if (!enable) {
    info = "\nInfomation:" + reasonDesc(ZodModelBase::getDefualtAnaModel().strategyStatus()) + "\n\n";
  }
  return "\nStrategy (" + std::to_string(strategylastUpdateTime_) +
         "): \nCrash Report Enable : " + yesNo(enable) +
         "            \nBlock Monitor Enable : " + yesNo(blockMonitor) +
         "            \nAnalytics Enable : " + yesNo(userInfoEnable) + "            \n" + info;
}

std::string ZodLocalStrategy::debugDescription() const {
  // The order is time, map, enable, userInfoEnable, atsEnabled_. A default strategy prints 0, its
  // map, then "1 1 1".
  return std::to_string(strategylastUpdateTime_) + " " + valueMap.description() + " " +
         std::to_string(enable ? 1 : 0) + " " + std::to_string(userInfoEnable ? 1 : 0) + " " +
         std::to_string(atsEnabled_ ? 1 : 0);
}

}  // namespace zod
