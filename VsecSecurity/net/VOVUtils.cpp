/*
 * Gathers small stateless helpers for Base64, MD5, user defaults and language, plus one pair with
 * state. brightScreen and regainScreen share a record held by the SDK runtime, and the first must
 * run before the second has any effect.
 */
#include "VsecSecurity/net/VOVUtils.h"

#include <cstring>

#include "VsecSecurity/net/VOVBase64.h"
#include "VsecSecurity/runtime/VsecRuntime.h"
#include "platform/crypto/Crypto.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"

namespace vsec {
namespace {

// The brightness saved while a code is shown; the SDK runtime's. Main
// thread only, like the screen it describes.
struct VOVScreenBrightnessState {
  double savedBrightness = -1.0;  // below zero: nothing saved
  bool brightened = false;
};

std::shared_ptr<VOVScreenBrightnessState> screenState() {
  return VsecRuntime::current().shared<VOVScreenBrightnessState>();
}

}  // namespace

std::optional<std::string> VOVUtils::encodeBase64(std::string_view string) {
  return VOVBase64::stringByEncodingBytes(string.data(), string.size());
}

std::optional<std::string> VOVUtils::decodeBase64(std::string_view string) {
  std::optional<pf::Data> bytes = VOVBase64::decodeBytes(string.data(), string.size());
  if (!bytes) return std::nullopt;
  std::string text(bytes->begin(), bytes->end());
  // Decoding can yield arbitrary bytes; callers that want those use decodeBase64String instead.
  if (!pf::text::isValidUtf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> VOVUtils::encodeBase64Data(const pf::Data& data) {
  return VOVBase64::stringByEncodingData(data);
}

std::optional<pf::Data> VOVUtils::decodeBase64String(std::string_view string) {
  return VOVBase64::decodeString(string);
}

std::optional<std::string> VOVUtils::md5(std::string_view string) {
  if (string.empty()) return std::nullopt;
  // The text is hashed as a C string: up to its first zero byte.
  const std::size_t length = strnlen(string.data(), string.size());
  // "ab\0cd" hashes two bytes. A text that begins with a zero byte passes the empty test above and
  // gets the digest of no bytes.
  const auto digest = pf::crypto::md5(string.data(), length);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (std::uint8_t b : digest) {
    // High half first, so 0x3f becomes "3f"; the 16 digest bytes fill the 32 characters reserved.
    out += kHex[b >> 4];
    out += kHex[b & 0x0f];
  }
  return out;
}

pf::Value VOVUtils::readConfig(const std::string& key) {
  return pf::UserDefaults::standard().objectForKey(key);
}

void VOVUtils::setConfig(const std::string& key, const pf::Value& value) {
  pf::UserDefaults::standard().setObject(key, value);
}

bool VOVUtils::saveConfig() { return pf::UserDefaults::standard().synchronize(); }

void VOVUtils::removeConfig(const std::string& key) { pf::UserDefaults::standard().removeObject(key); }

void VOVUtils::brightScreen() {
  PF_DCHECK_ON_MAIN_THREAD();
  auto state = screenState();
  // A repeated call must not save again: after 0.4 was saved the screen is at 1.0, and saving that
  // would lose the 0.4.
  if (state->brightened) return;
  state->savedBrightness = pf::Screen::main().brightness();
  pf::Screen::main().setBrightness(1.0);
  pf::Application::shared().setIdleTimerDisabled(true);
  state->brightened = true;
}

void VOVUtils::regainScreen() {
  PF_DCHECK_ON_MAIN_THREAD();
  auto state = screenState();
  // Without an earlier brightScreen nothing is touched, so the idle timer setting stays as other
  // code left it.
  if (!state->brightened) return;
  if (state->savedBrightness >= 0) pf::Screen::main().setBrightness(state->savedBrightness);
  pf::Application::shared().setIdleTimerDisabled(false);
  // Clearing the flag lets the next brightScreen save the brightness of that moment.
  state->brightened = false;
}

std::int64_t VOVUtils::preferredLanguage() {
  const std::vector<std::string> localizations = pf::Bundle::main().preferredLocalizations();
  if (localizations.empty()) return 0;
  // Only the first localization is compared, and exactly, so "zh-Hant" gives 0 even if "en"
  // follows it.
  if (localizations.front() == "zh-Hans") return 1;
  if (localizations.front() == "en") return 2;
  return 0;
}

}  // namespace vsec
