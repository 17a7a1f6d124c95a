// Two records of the SDK's interface that describe an app's settings and its
// registration details as keyed-archive records (pf::KeyedArchiver keeps the
// kind of every number, as the archive does). The SDK itself neither makes
// nor reads them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Value.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

class AppSettingItem {
 public:
  // Writes "appID", "openID", "flag" (32-bit integer), "appAddedByUser".
  void encodeWithCoder(pf::Dictionary& coder) const;
  // A missing key reads as nil, NO or 0.
  static std::shared_ptr<AppSettingItem> initWithCoder(const pf::Dictionary& coder);

  YW_FIELD(Text, appID, setAppID, std::nullopt)
  YW_FIELD(Text, openID, setOpenID, std::nullopt)
  YW_FIELD(std::uint32_t, flag, setFlag, 0)
  YW_FIELD(bool, appAddedByUser, setAppAddedByUser, false)
};

class AppRegisterInfo {
 public:
  // Writes its keys in the archive's fixed order; rankWeight is not archived.
  void encodeWithCoder(pf::Dictionary& coder) const;
  static std::shared_ptr<AppRegisterInfo> initWithCoder(const pf::Dictionary& coder);
  // "{ name:<appName> appid:<appID>}".
  std::string description() const;

  YW_FIELD(std::uint64_t, appInfoVer, setAppInfoVer, 0)
  YW_FIELD(bool, needUpdateInfo, setNeedUpdateInfo, false)
  YW_FIELD(bool, needUpdateIcon, setNeedUpdateIcon, false)
  YW_FIELD(bool, needUpdateWatermark, setNeedUpdateWatermark, false)
  YW_FIELD(Text, appName, setAppName, std::nullopt)
  YW_FIELD(Text, appName4ZhTw, setAppName4ZhTw, std::nullopt)
  YW_FIELD(Text, appName4EnUs, setAppName4EnUs, std::nullopt)
  YW_FIELD(Text, appID, setAppID, std::nullopt)
  YW_FIELD(Text, appIdentifier, setAppIdentifier, std::nullopt)
  YW_FIELD(Text, appDescription, setAppDescription, std::nullopt)
  YW_FIELD(Text, appDescription4ZhTw, setAppDescription4ZhTw, std::nullopt)
  YW_FIELD(Text, appDescription4EnUs, setAppDescription4EnUs, std::nullopt)
  YW_FIELD(Text, appInstallUrl, setAppInstallUrl, std::nullopt)
  YW_FIELD(bool, appAddedByUser, setAppAddedByUser, false)
  YW_FIELD(Text, appIconUrl, setAppIconUrl, std::nullopt)
  YW_FIELD(Text, appWatermarkUrl, setAppWatermarkUrl, std::nullopt)
  YW_FIELD(std::uint32_t, lastUpdateInfoTime, setLastUpdateInfoTime, 0)
  YW_FIELD(std::uint32_t, lastUpdateWatermarkTime, setLastUpdateWatermarkTime, 0)
  YW_FIELD(std::uint32_t, lastUpdateIconTime, setLastUpdateIconTime, 0)
  YW_FIELD(Text, appTypeList, setAppTypeList, std::nullopt)
  YW_FIELD(Text, appDevInfo, setAppDevInfo, std::nullopt)
  YW_FIELD(std::uint32_t, appInfoFlag, setAppInfoFlag, 0)
  YW_FIELD(std::uint32_t, appUpdateVersion, setAppUpdateVersion, 0)
  YW_FIELD(bool, appCanShowNew, setAppCanShowNew, false)
  YW_FIELD(bool, isNewApp, setIsNewApp, false)
  YW_FIELD(Text, appDownloadUrl, setAppDownloadUrl, std::nullopt)
  YW_FIELD(Text, appDownloadUrlMD5, setAppDownloadUrlMD5, std::nullopt)
  YW_FIELD(std::uint32_t, nextUpdateInfoTime, setNextUpdateInfoTime, 0)
  YW_FIELD(std::uint32_t, rankWeight, setRankWeight, 0)
};

}  // namespace yoowa
