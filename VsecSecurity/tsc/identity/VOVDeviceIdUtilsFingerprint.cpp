// The fingerprint operations of VOVDeviceIdUtils.
#include <time.h>

#include <cmath>
#include <cstdio>

#include "VsecSecurity/Common/DeviceFacts/UIDevice+PGSEWHardware.h"
#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVHardware.h"
#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVReachability.h"
#include "VsecSecurity/net/NSDictionary+JSON.h"
#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/identity/VOVDeviceIdUtils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/uikit/Device.h"

namespace vsec {
namespace {

// Writes into the caller's dictionary even through the const reference. A missing value leaves the
// key out altogether instead of storing an empty text.
void setIf(const pf::Value& dict, const char* key, const std::optional<std::string>& value) {
  if (value) dict.set(key, *value);
}

void setIfNonEmpty(const pf::Value& dict, const char* key, const std::string& value) {
  if (!value.empty()) dict.set(key, value);
}

// The first of the bundle's Info.plist keys that holds a non-empty text.
std::optional<std::string> infoText(const char* key, const char* fallback) {
  for (const char* k : {key, fallback}) {
    pf::Value v = pf::Bundle::main().objectForInfoDictionaryKey(k);
    if (v.isString() && !v.string().empty()) return v.string();
  }
  return std::nullopt;
}

// Milliseconds since boot (CLOCK_BOOTTIME counts suspended time too, as the
// phone's uptime does).
std::optional<double> uptimeMilliseconds() {
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
  // For example, 12 s and 500,000,000 ns give 12500.0.
  return (static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9) * 1000.0;
}

}  // namespace

// Two pairs a: 1 and b: "x" give "a=1&b=x"; an empty dictionary gives an empty text.
std::string VOVDeviceIdUtils::fpValue(const pf::Value& dictionary) {
  std::string text;
  bool first = true;
  for (const std::string& key : dictionary.keys()) {
    if (!first) text += "&";
    first = false;
    text += key + "=" + dictionary.get(key).description();
  }
  return text;
}

std::string VOVDeviceIdUtils::getTimeZoneOffset() {
  const time_t now = static_cast<time_t>(std::floor(pf::Clock::now()));
  tm local{};
  ::tzset();
  // tzset runs first because POSIX does not require localtime_r to pick up the time zone setting
  // by itself.
  if (!::localtime_r(&now, &local)) return "0";
  char text[32];
  // Eight hours east of GMT gives "28800", five hours west "-18000". Daylight saving time is
  // included when in force.
  std::snprintf(text, sizeof text, "%.f", static_cast<double>(local.tm_gmtoff));
  return text;
}

// Collects the facts afresh on each call. Those fetched as optional, nil or possibly empty values
// are left out when absent, so a reader must not expect a fixed set of keys.
pf::Value VOVDeviceIdUtils::deviceParams() {
  pf::Value params = pf::Value::dictionary();
  const pf::Device& device = pf::Device::current();
  setIf(params, "hardware-model", VOVHardware::hwmodel());
  params.set("cpu-count", pf::Value(VOVHardware::cpuCount()));
  if (pf::Value total = VOVHardware::totalDiskSpace(); !total.isNil()) params.set("disk-space", total);
  if (pf::Value free = VOVHardware::freeDiskSpace(); !free.isNil()) params.set("free-disk-space", free);
  params.set("screen-res", PGSEWHardware::screenSize());
  setIf(params, "platform", VOVHardware::platform());
  params.set("os-name", device.systemName());
  params.set("os-version", device.systemVersion());
  if (const auto& carrier = device.subscriberCarrier()) {
    setIfNonEmpty(params, "country-code", carrier->isoCountryCode);
    setIfNonEmpty(params, "network-operator-name", carrier->carrierName);
    // The two codes are joined without a separator, "460" and "00" giving "46000", so the entry is
    // made only when both are known.
    if (!carrier->mobileCountryCode.empty() && !carrier->mobileNetworkCode.empty()) {
      params.set("network-operator", carrier->mobileCountryCode + carrier->mobileNetworkCode);
    }
  }
  params.set("time-zone", getTimeZoneOffset());
  setIf(params, "mac-address", VOVHardware::macaddress());
  setIf(params, "wifi-ip-address", VOVReachability::localWiFiIPAddress());
  if (auto uptime = uptimeMilliseconds()) params.set("system-uptime", *uptime);
  setIfNonEmpty(params, "host-name", device.name());
  // Whole milliseconds, with the fraction cut off: 1700000000.1234 s becomes 1700000000123. Like
  // the uptime, this moves between calls and so normally turns up as a change once a fingerprint
  // is stored.
  params.set("local-time", static_cast<std::int64_t>(pf::Clock::now() * 1000.0));
  setIfNonEmpty(params, "idfv", device.identifierForVendor());
  return params;
}

pf::Value VOVDeviceIdUtils::allParams(const pf::Value& context, const pf::Value& storedRecord,
                                      pf::Value* storageParams) {
  pf::Value params = deviceParams().shallowCopy();
  params.set("app-type", "ios");
  params.set("type", "MOBILE");
  params.set("param-version", "2.1");
  params.set("sdk-version", SGDDID::version());
  if (pf::Value partner = context.get(VSECSecurityContextPartnerCodeKey); !partner.isNilOrNull()) {
    params.set("partner-code", partner);
  }
  setIf(params, "app-name", infoText("CFBundleDisplayName", "CFBundleName"));
  setIf(params, "app-version", infoText("CFBundleShortVersionString", "CFBundleVersion"));
  setIfNonEmpty(params, "app-package-name", pf::Bundle::main().bundleIdentifier());
  if (pf::Value uuid = storedRecord.get("uuid"); !uuid.isNilOrNull()) params.set("uuid", uuid);
  pf::Value keep;
  // Runs after the other entries are set, because only keys already in `params` are compared. It
  // may also add "change-list" to `params` itself.
  compareLocalParamsWithRealParams(params, storedRecord, &keep);
  if (storageParams) *storageParams = keep;
  return params;
}

pf::Value VOVDeviceIdUtils::allParams(pf::Value* storageParams) {
  const pf::Value context = SGDDID::context();
  const std::string host = context.get(VSECSecurityContextHostURL).stringValue();
  return allParams(context, UUIDForHost(host), storageParams);
}

// Compares against the values first stored, not those of the last call. With stored {os-version:
// "16.0"} and real {os-version: "17.0", idfv: "X"}, the change list is {os-version: "16.0", idfv:
// ""}, and the parameters to keep are {os-version: "16.0", idfv: "X"}. A changed fact thus goes on
// being reported with its first value, while a new one is reported once if the caller stores the
// result.
void VOVDeviceIdUtils::compareLocalParamsWithRealParams(const pf::Value& realParams, const pf::Value& localData,
                                                         pf::Value* storageParams) {
  const pf::Value stored = localData.get("params");
  // With nothing stored there is no baseline: the current facts become it, and no change list is
  // made.
  if (!stored.isDictionary()) {
    if (storageParams) *storageParams = realParams;
    return;
  }
  pf::Value keep = stored.shallowCopy();
  pf::Value changes = pf::Value::dictionary();
  // Only current keys are visited, so a fact that was stored but is now absent is not reported; it
  // stays in `keep`.
  for (const std::string& key : realParams.keys()) {
    const pf::Value current = realParams.get(key);
    const pf::Value old = stored.get(key);
    if (old.isNilOrNull()) {
      // A "uuid" without a stored counterpart is neither reported as a change nor added to the
      // parameters to keep.
      if (key == "uuid") continue;
      keep.set(key, current);
      changes.set(key, "");
      continue;
    }
    // Stays false for a stored value that is neither text nor number, and for one whose type has
    // changed, so both are reported.
    bool same = false;
    if (old.isString()) {
      same = current.isString() && current.string() == old.string();
    } else if (old.isNumber()) {
      same = current.isNumber() && current.isEqual(old);
    }
    if (!same) changes.set(key, old.description());
  }
  if (changes.size() > 0) {
    // Added after the loop, so the dictionary does not change while its keys are visited, and only
    // to `realParams`, which keeps the list out of the stored parameters.
    if (auto text = JSON::JSONString(changes)) realParams.set("change-list", *text);
  }
  if (storageParams) *storageParams = keep;
}

}  // namespace vsec
