/*
 * Collects facts about the device and the app from the device object, the main bundle's info
 * dictionary and a fixed table of machine identifiers. The dictionary is cached in the SDK's
 * runtime under its mutex, while the model name is looked up and logged again on each direct call.
 */
#include "auth/UIDevice+Info.h"

#include <mutex>
#include <string_view>
#include <utility>

#include "auth/HUERuntime.h"
#include "auth/internal/RuntimeParts.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/uikit/Device.h"

namespace auth {

namespace Info {

namespace {

// Machine identifier -> model name.
constexpr std::pair<std::string_view, std::string_view> kModels[] = {
    {"i386", "iPhone"},           {"x86_64", "iPhone"},
    {"iPhone1,1", "iPhone 2G"},   {"iPhone1,2", "iPhone 3G"},
    {"iPhone2,1", "iPhone 3GS"},  {"iPhone3,1", "iPhone 4"},
    {"iPhone3,2", "iPhone 4"},    {"iPhone3,3", "iPhone 4"},
    {"iPhone4,1", "iPhone 4S"},   {"iPhone5,1", "iPhone 5"},
    {"iPhone5,2", "iPhone 5"},    {"iPhone5,3", "iPhone 5c"},
    {"iPhone5,4", "iPhone 5c"},   {"iPhone6,1", "iPhone 5s"},
    {"iPhone6,2", "iPhone 5s"},   {"iPhone7,1", "iPhone 6 Plus"},
    {"iPhone7,2", "iPhone 6"},    {"iPod1,1", "iPod Touch 1G"},
    {"iPod2,1", "iPod Touch 2G"}, {"iPod3,1", "iPod Touch 3G"},
    {"iPod4,1", "iPod Touch 4G"}, {"iPod5,1", "iPod Touch 5G"},
    {"iPad1,1", "iPad"},          {"iPad2,1", "iPad 2"},
    {"iPad2,2", "iPad 2"},        {"iPad2,3", "iPad 2"},
    {"iPad2,4", "iPad 2"},        {"iPad3,1", "iPad 3"},
    {"iPad3,2", "iPad 3"},        {"iPad3,3", "iPad 3"},
    {"iPad3,4", "iPad 4"},        {"iPad3,5", "iPad 4"},
    {"iPad3,6", "iPad 4"},        {"iPad4,1", "iPad Air"},
    {"iPad4,2", "iPad Air"},      {"iPad4,3", "iPad Air"},
    {"iPad2,5", "iPad mini"},     {"iPad2,6", "iPad mini"},
    {"iPad2,7", "iPad mini"},     {"iPad4,4", "iPad mini 2G"},
    {"iPad4,5", "iPad mini 2G"},  {"iPad4,6", "iPad mini 2G"},
};
// Adding or removing a row means changing this count with it.
static_assert(std::size(kModels) == 42);

// A value of another type, such as a number, also gives "", so the dictionary holds text under
// these keys.
std::string infoText(const char* key) {
  pf::Value value = pf::Bundle::main().objectForInfoDictionaryKey(key);
  return value.isString() ? value.string() : std::string();
}

}  // namespace

std::string deviceName() {
  const std::string& machine = pf::Device::current().machine();
  std::string name;
  // The match is exact and the first one wins: "iPhone7,2" gives "iPhone 6", while an identifier
  // without a row leaves the name empty.
  for (const auto& [identifier, model] : kModels) {
    if (identifier == machine) {
      name = model;
      break;
    }
  }
  pf::log("----设备类型---" + name);
  return name;
}

pf::Value systemInfoDict() {
  // Made once for the SDK's runtime; each caller gets its own copy.
  internal::RuntimeParts& parts = HUERuntime::current().parts();
  {
    // The lock is released before the facts are gathered, so device and bundle reads and the log
    // line do not hold up users of the other fields this mutex guards.
    pf::MutexLock lock(parts.mutex);
    if (parts.systemInfo) return parts.systemInfo->copy();
  }
  const pf::Device& device = pf::Device::current();
  pf::Value info = pf::Value::dictionary({
      {"device", deviceName()},
      {"systemName", device.systemName()},
      {"systemVersion", device.systemVersion()},
      {"appName", infoText("CFBundleDisplayName")},
      {"appVersion", infoText("CFBundleShortVersionString")},
      {"appBuildVersion", infoText("CFBundleVersion")},
  });
  pf::MutexLock lock(parts.mutex);
  // Two threads may both find the cache empty and build a dictionary; the first to get here stores
  // its own, and the second drops its result and copies the stored one.
  if (!parts.systemInfo) parts.systemInfo = std::move(info);
  return parts.systemInfo->copy();
}

}  // namespace Info

}  // namespace auth
