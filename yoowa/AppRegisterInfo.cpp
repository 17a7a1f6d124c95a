/*
 * Saves two kinds of app record into a keyed dictionary and restores them from it. Each
 * encodeWithCoder writes through small typed helpers, and the matching initWithCoder reads the
 * same keys into a new object. The keys are the stored format and often differ from the member
 * names, so a key has to change on both sides at once, and then records saved under the old one
 * lose that field.
 */
#include "yoowa/AppRegisterInfo.h"

namespace yoowa {
namespace {

// The archive's kinds: objects (texts; nil leaves the key out, which reads
// back as nil), integers (64-bit), 32-bit integers and flags.
void object(pf::Dictionary& c, const char* key, const Text& t) {
  // An absent text does not erase an earlier value under the key, so encode into a fresh
  // dictionary.
  if (t) c.set(key, pf::Value(*t));
}
// Stored signed: a value of 2^63 or more turns negative here, and the cast in integerOf restores
// it.
void integer(pf::Dictionary& c, const char* key, std::uint64_t v) {
  c.set(key, pf::Value(static_cast<std::int64_t>(v)));
}
// Same idea in 32 bits: 4294967295 is stored as -1, and int32Of casts it back.
void int32(pf::Dictionary& c, const char* key, std::uint32_t v) {
  c.set(key, pf::Value(static_cast<std::int32_t>(v)));
}
void boolean(pf::Dictionary& c, const char* key, bool v) { c.set(key, pf::Value(v)); }

// A value that is not a string reads as absent, not as converted text.
Text textObjectOf(const pf::Dictionary& c, const char* key) {
  pf::Value v = c.get(key);
  return v.isString() ? Text(v.string()) : std::nullopt;
}
std::uint64_t integerOf(const pf::Dictionary& c, const char* key) {
  return static_cast<std::uint64_t>(c.get(key).integerValue());
}
std::uint32_t int32Of(const pf::Dictionary& c, const char* key) {
  return static_cast<std::uint32_t>(c.get(key).intValue());
}
bool flagOf(const pf::Dictionary& c, const char* key) { return c.get(key).boolValue(); }

}  // namespace

// "appID" is also a key of AppRegisterInfo, so the two records cannot share one dictionary without
// overwriting each other.
void AppSettingItem::encodeWithCoder(pf::Dictionary& c) const {
  object(c, "appID", appID_);
  object(c, "openID", openID_);
  int32(c, "flag", flag_);
  boolean(c, "appAddedByUser", appAddedByUser_);
}

std::shared_ptr<AppSettingItem> AppSettingItem::initWithCoder(const pf::Dictionary& c) {
  auto item = std::make_shared<AppSettingItem>();
  item->appID_ = textObjectOf(c, "appID");
  item->openID_ = textObjectOf(c, "openID");
  item->flag_ = int32Of(c, "flag");
  item->appAddedByUser_ = flagOf(c, "appAddedByUser");
  return item;
}

void AppRegisterInfo::encodeWithCoder(pf::Dictionary& c) const {
  // The same member has the key "appAddedByUser" in AppSettingItem; the two are not
  // interchangeable.
  boolean(c, "added", appAddedByUser_);
  object(c, "appID", appID_);
  object(c, "appIdentifier", appIdentifier_);
  object(c, "appName", appName_);
  object(c, "appName4ZhTw", appName4ZhTw_);
  object(c, "appName4EnUs", appName4EnUs_);
  object(c, "description", appDescription_);
  object(c, "description4EnUs", appDescription4EnUs_);
  object(c, "description4ZhTw", appDescription4ZhTw_);
  object(c, "appurl", appInstallUrl_);
  boolean(c, "needUpdateInfo", needUpdateInfo_);
  boolean(c, "needUpdateIcon", needUpdateIcon_);
  boolean(c, "needUpdateWaterMark", needUpdateWatermark_);
  integer(c, "appInfoVer", appInfoVer_);
  object(c, "appiconurl", appIconUrl_);
  object(c, "appwatermarkurl", appWatermarkUrl_);
  integer(c, "lastUpdateInfoTime", lastUpdateInfoTime_);
  integer(c, "lastUpdateWatermarkTime", lastUpdateWatermarkTime_);
  integer(c, "lastUpdateIconTime", lastUpdateIconTime_);
  object(c, "apptypelist", appTypeList_);
  object(c, "appdevinfo", appDevInfo_);
  int32(c, "appinfoflag", appInfoFlag_);
  int32(c, "appupdateversion", appUpdateVersion_);
  boolean(c, "appcanshownew", appCanShowNew_);
  boolean(c, "isnewapp", isNewApp_);
  object(c, "appdownloadurl", appDownloadUrl_);
  object(c, "appdownloadurlmd5", appDownloadUrlMD5_);
  // Written with 32 bits, unlike the three lastUpdate times, which go through the 64-bit helper.
  int32(c, "nextupdateinfotime", nextUpdateInfoTime_);
}

// Never returns null; missing texts stay absent. Reading by key makes the order free, so it need
// not follow encodeWithCoder.
std::shared_ptr<AppRegisterInfo> AppRegisterInfo::initWithCoder(const pf::Dictionary& c) {
  auto r = std::make_shared<AppRegisterInfo>();
  r->appInfoVer_ = integerOf(c, "appInfoVer");
  r->needUpdateInfo_ = flagOf(c, "needUpdateInfo");
  r->needUpdateIcon_ = flagOf(c, "needUpdateIcon");
  r->needUpdateWatermark_ = flagOf(c, "needUpdateWaterMark");
  r->appName_ = textObjectOf(c, "appName");
  r->appName4ZhTw_ = textObjectOf(c, "appName4ZhTw");
  r->appName4EnUs_ = textObjectOf(c, "appName4EnUs");
  r->appID_ = textObjectOf(c, "appID");
  r->appIdentifier_ = textObjectOf(c, "appIdentifier");
  r->appDescription_ = textObjectOf(c, "description");
  r->appDescription4ZhTw_ = textObjectOf(c, "description4ZhTw");
  r->appDescription4EnUs_ = textObjectOf(c, "description4EnUs");
  r->appInstallUrl_ = textObjectOf(c, "appurl");
  r->appAddedByUser_ = flagOf(c, "added");
  r->appIconUrl_ = textObjectOf(c, "appiconurl");
  r->appWatermarkUrl_ = textObjectOf(c, "appwatermarkurl");
  // Stored with 64 bits but narrowed to 32 on reading, as are the two times below.
  r->lastUpdateInfoTime_ = static_cast<std::uint32_t>(integerOf(c, "lastUpdateInfoTime"));
  r->lastUpdateWatermarkTime_ =
      static_cast<std::uint32_t>(integerOf(c, "lastUpdateWatermarkTime"));
  r->lastUpdateIconTime_ = static_cast<std::uint32_t>(integerOf(c, "lastUpdateIconTime"));
  r->appTypeList_ = textObjectOf(c, "apptypelist");
  r->appDevInfo_ = textObjectOf(c, "appdevinfo");
  r->appInfoFlag_ = int32Of(c, "appinfoflag");
  r->appUpdateVersion_ = int32Of(c, "appupdateversion");
  r->appCanShowNew_ = flagOf(c, "appcanshownew");
  r->isNewApp_ = flagOf(c, "isnewapp");
  r->appDownloadUrl_ = textObjectOf(c, "appdownloadurl");
  r->appDownloadUrlMD5_ = textObjectOf(c, "appdownloadurlmd5");
  // Read through the 64-bit helper although stored with 32, and the narrowing makes that come out
  // right: 3000000000 is stored as -1294967296, widened with its sign, and cut back to 3000000000.
  r->nextUpdateInfoTime_ = static_cast<std::uint32_t>(integerOf(c, "nextupdateinfotime"));
  return r;
}

// Shows name and id only, with "(null)" for an absent one, as in "{ name:Chess appid:(null)}". The
// app's own description text is appDescription_.
std::string AppRegisterInfo::description() const {
  return "{ name:" + appName_.value_or("(null)") + " appid:" + appID_.value_or("(null)") + "}";
}

}  // namespace yoowa
