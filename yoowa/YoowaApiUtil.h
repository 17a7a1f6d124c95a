// YoowaApiUtil — the URLs of the two apps, whether the Yoowa app is there,
// two cached device facts, binary property lists, the SDK version the Yoowa
// app publishes, and the SDK's Base64 coder. Class methods only; main thread
// (the device facts are cached in the SDK's runtime).
//
// The Yoowa app's URLs are "yoowa://app/<app id>/..." and the app's own are
// "<app id>://..."; no escaping is applied here (callers escape what they
// append). A text the URL parser refuses gives no URL.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/URL.h"
#include "platform/foundation/Value.h"
#include "yoowa/YWProperty.h"

namespace yoowa {

class YoowaApiUtil {
 public:
  // The system version (pf::Device) read as a number is above 6.9; the
  // version is cached once it reads as 0.1 or more.
  static bool isiOS7plus();
  // The main screen's scale is exactly 2 (cached on first use).
  static bool is2xScreen();

  // Nil for nil or data that does not parse (or is larger than
  // kMaxPropertyListBytes: everything read here comes from other apps).
  static pf::Value propertyListFromData(const Bytes& data);
  // Binary ("bplist00"); nil for nil input or a list that cannot be written.
  static Bytes dataFromPropertyList(const pf::Value& propertyList);
  static constexpr std::size_t kMaxPropertyListBytes = 32u << 20;

  static std::optional<pf::URL> getYoowaUrl(const Text& appId);
  static std::optional<pf::URL> getYoowaUrl(const Text& appId, const Text& extraUrl);
  static std::optional<pf::URL> getAppUrl(const Text& appId);
  static bool isAppOpenUrl(const std::string& url, const Text& appId);
  static bool isAppInstalledWithCatchException(const Text& appId);
  static bool isAppInstalledWithoutCatchException(const Text& appId);
  static bool launchApp(const Text& appId);
  static std::optional<pf::URL> getAppUrlWithPlatformId(const Text& appId);
  static std::optional<pf::URL> getAppUrlWithPlatformId(const Text& appId, const Text& otherArgs);
  static bool isYWAppSupportApi();

  // "version" of the Yoowa app's "yoowa_sdk_infomation" pasteboard, or nil.
  static Text _internal_getSDKVersion();
  // The published version; else "1.0" when the Yoowa app answers; else "".
  static std::string getSDKVersion();

  // Base64 of the text's UTF-8 bytes / of the bytes; nil for nil or empty.
  static Text EncodeBase64(const Text& text);
  static Text NsDataEncodeBase64(const Bytes& data);
  // Nil for nil or empty input or a decoded length below 1; the text form
  // also for bytes that are not UTF-8 (read up to the first NUL).
  static Bytes DecodeWithBase64(const Text& base64);
  static Text DecodeBase64(const Text& base64);
};

}  // namespace yoowa
