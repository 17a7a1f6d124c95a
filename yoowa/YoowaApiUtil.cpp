/*
 * Helpers for the exchange between apps: cached device facts, property lists, the URLs by which
 * apps open each other, the Yoowa app's published version, and Base64. Most of them report
 * unusable input as nil or false. The device facts are read once and kept in the runtime object,
 * so they are read again after a reset.
 */
#include "yoowa/YoowaApiUtil.h"

#include <vector>

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Pasteboard.h"
#include "platform/uikit/Screen.h"
#include "yoowa/internal/Base64.h"
#include "yoowa/internal/Runtime.h"

namespace yoowa {
namespace {

constexpr const char* kSdkInfoPasteboard = "yoowa_sdk_infomation";
constexpr const char* kBoardContentType = "content";

std::optional<pf::URL> urlFrom(const std::string& text) { return pf::URL::parse(text); }

}  // namespace

bool YoowaApiUtil::isiOS7plus() {
  PF_DCHECK_ON_MAIN_THREAD();
  Runtime& rt = runtime();
  // A value below 0.1 means not read yet.
  if (rt.systemVersion < 0.1) {
    rt.systemVersion = pf::text::doubleValue(pf::Device::current().systemVersion());
  }
  // 6.9 lies between the last 6.x and 7.0 and spares an exact comparison of floating-point
  // numbers: 6.1 gives false, 7.0 true.
  return rt.systemVersion > 6.9;
}

bool YoowaApiUtil::is2xScreen() {
  PF_DCHECK_ON_MAIN_THREAD();
  Runtime& rt = runtime();
  // -1 means not read yet. Only a scale of exactly 2.0 is stored as 2; 1.0 and 3.0 are both stored
  // as 1.
  if (rt.screenClass == -1) rt.screenClass = pf::Screen::main().scale() == 2.0 ? 2 : 1;
  return rt.screenClass == 2;
}

pf::Value YoowaApiUtil::propertyListFromData(const Bytes& data) {
  // The size is checked before parsing, so oversized data never reaches the parser; data of
  // exactly the limit is still read.
  if (!data || data->size() > kMaxPropertyListBytes) return pf::Value();
  return pf::PropertyList::read(*data);
}

Bytes YoowaApiUtil::dataFromPropertyList(const pf::Value& propertyList) {
  if (propertyList.isNil()) return std::nullopt;
  pf::ErrorPtr error;
  pf::Data data = pf::PropertyList::write(propertyList, pf::PlistFormat::Binary, &error);
  // Failure may show as an error or as empty data; both become nil, which makes registerApp leave
  // the board alone.
  if (error || data.empty()) return std::nullopt;
  return data;
}

std::optional<pf::URL> YoowaApiUtil::getYoowaUrl(const Text& appId) {
  if (!appId) return std::nullopt;
  return urlFrom("yoowa://app/" + *appId + "/");
}

// The extra part is appended as it is, without escaping, so the caller must have escaped it. With
// id "demo" and extra "pay" the URL ends in app/demo/pay.
std::optional<pf::URL> YoowaApiUtil::getYoowaUrl(const Text& appId, const Text& extraUrl) {
  if (!appId) return std::nullopt;
  std::string text = "yoowa://app/" + *appId + "/";
  if (hasText(extraUrl)) text += *extraUrl;
  return urlFrom(text);
}

std::optional<pf::URL> YoowaApiUtil::getAppUrl(const Text& appId) {
  if (!appId) return std::nullopt;
  return urlFrom(*appId + "://");
}

bool YoowaApiUtil::isAppOpenUrl(const std::string& url, const Text& appId) {
  if (!appId) return false;
  // Comparing with "://" included keeps the id "demo" from matching a URL whose scheme is "demo2".
  return pf::text::startsWith(url, *appId + "://");
}

bool YoowaApiUtil::isAppInstalledWithCatchException(const Text& appId) {
  // The platform's probe raises nothing here; a text that makes no URL is
  // what it would have thrown on.
  auto url = getAppUrl(appId);
  return url && pf::Application::shared().canOpenURL(url->string());
}

bool YoowaApiUtil::isAppInstalledWithoutCatchException(const Text& appId) {
  return isAppInstalledWithCatchException(appId);
}

bool YoowaApiUtil::launchApp(const Text& appId) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto url = getAppUrl(appId);
  return url && pf::Application::shared().openURL(url->string());
}

std::optional<pf::URL> YoowaApiUtil::getAppUrlWithPlatformId(const Text& appId) {
  if (!appId) return std::nullopt;
  return urlFrom(*appId + "://platformId=yoowa");
}

// Other arguments follow after a slash: "a=1" makes the URL end in platformId=yoowa/a=1. Nil or
// empty ones add nothing, not even the slash.
std::optional<pf::URL> YoowaApiUtil::getAppUrlWithPlatformId(const Text& appId,
                                                             const Text& otherArgs) {
  if (!appId) return std::nullopt;
  std::string text = *appId + "://platformId=yoowa";
  if (hasText(otherArgs)) text += "/" + *otherArgs;
  return urlFrom(text);
}

bool YoowaApiUtil::isYWAppSupportApi() {
  return pf::Application::shared().canOpenURL("yoowa://");
}

// Reads the version text from a dictionary on a named pasteboard. A missing board, missing data, a
// root that is no dictionary or a version that is no string all give nil, which getSDKVersion
// takes as not published.
Text YoowaApiUtil::_internal_getSDKVersion() {
  auto board = pf::Pasteboard::withName(kSdkInfoPasteboard, false);
  if (!board) return std::nullopt;
  auto data = board->dataForPasteboardType(kBoardContentType);
  if (!data) return std::nullopt;
  pf::Value info = propertyListFromData(*data);
  if (!info.isDictionary()) return std::nullopt;
  pf::Value version = info.get("version");
  if (!version.isString()) return std::nullopt;
  return version.string();
}

// A published version wins without asking whether the app can be opened. Failing that, an app that
// answers the yoowa scheme counts as "1.0", and none as the empty string.
std::string YoowaApiUtil::getSDKVersion() {
  if (Text v = _internal_getSDKVersion()) return *v;
  return isYWAppSupportApi() ? "1.0" : "";
}

Text YoowaApiUtil::EncodeBase64(const Text& text) {
  if (!hasText(text)) return std::nullopt;
  return NsDataEncodeBase64(pf::Data(text->begin(), text->end()));
}

Text YoowaApiUtil::NsDataEncodeBase64(const Bytes& data) {
  if (!data || data->empty()) return std::nullopt;
  // Four characters for every three bytes begun, plus a closing zero: 5 bytes need (5 + 2) / 3 * 4
  // + 1 = 9. The vector starts zeroed, and the string built below ends at the first zero.
  std::vector<char> out((data->size() + 2) / 3 * 4 + 1);
  std::ptrdiff_t n = base64::ywBase64EncodeBytes(data->data(), out.data(), data->size());
  if (n < 1) return std::nullopt;
  return std::string(out.data());
}

Bytes YoowaApiUtil::DecodeWithBase64(const Text& base64) {
  if (!hasText(base64)) return std::nullopt;
  // Decoding yields at most three bytes for four characters, so the length of the input is always
  // enough room.
  std::vector<std::uint8_t> out(base64->size() + 1, 0);
  std::ptrdiff_t n = base64::ywBase64DecodeBytes(base64->data(), out.data(), base64->size());
  if (n < 1) return std::nullopt;
  // Cut by the returned count, so zero bytes within the data are kept.
  return pf::Data(out.begin(), out.begin() + n);
}

Text YoowaApiUtil::DecodeBase64(const Text& base64) {
  if (!hasText(base64)) return std::nullopt;
  std::vector<std::uint8_t> out(base64->size() + 1, 0);
  std::ptrdiff_t n = base64::ywBase64DecodeBytes(base64->data(), out.data(), base64->size());
  if (n < 1) return std::nullopt;
  // Unlike DecodeWithBase64, this stops at the first zero byte; the spare zeroed byte at the end
  // of the buffer guarantees there is one.
  std::string text(reinterpret_cast<const char*>(out.data()));
  // Decoded bytes that are not valid UTF-8 give nil; DecodeWithBase64 returns such bytes
  // unchanged.
  if (!pf::text::isValidUtf8(text)) return std::nullopt;
  return text;
}

}  // namespace yoowa
