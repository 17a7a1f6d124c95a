// VOVUtils — small services shared by the whole security SDK: Base64 and MD5
// conveniences over text, a key-value configuration store on the app's
// standard user defaults, the screen brightness while a code is shown, and
// the language the app's resources are shown in.
//
// The Base64, MD5 and configuration operations may be called from any thread;
// brightScreen and regainScreen drive the screen and the application and
// belong on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/Value.h"

namespace vsec {

class VOVUtils {
 public:
  VOVUtils() = delete;

  // The text's UTF-8 bytes in standard Base64 with padding; nothing for "".
  static std::optional<std::string> encodeBase64(std::string_view string);
  // The decoded bytes as UTF-8 text; nothing when decoding fails or the
  // bytes are not UTF-8.
  static std::optional<std::string> decodeBase64(std::string_view string);
  static std::optional<std::string> encodeBase64Data(const pf::Data& data);
  static std::optional<pf::Data> decodeBase64String(std::string_view string);

  // MD5 of the text's bytes up to its first zero byte, as 32 lower-case hex
  // digits; nothing for an empty text.
  static std::optional<std::string> md5(std::string_view string);

  // The configuration store: the app's standard user defaults.
  static pf::Value readConfig(const std::string& key);
  static void setConfig(const std::string& key, const pf::Value& value);
  static bool saveConfig();
  static void removeConfig(const std::string& key);

  // Full brightness and no idle dimming while a code is on screen; the
  // brightness before the first call comes back with regainScreen.
  static void brightScreen();
  static void regainScreen();

  // 1 when the app is shown in Simplified Chinese ("zh-Hans"), 2 in English
  // ("en"), 0 otherwise.
  static std::int64_t preferredLanguage();
};

}  // namespace vsec
