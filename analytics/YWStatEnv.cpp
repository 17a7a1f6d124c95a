/*
 * Gathers the device, screen and application facts into one record that YWStatHelper builds in its
 * constructor and hands out as const. Version texts are compared through number lists, and the
 * system version comparison decides whether the vendor identifier is asked for. The time zone name
 * comes from a chain of sources in which an empty answer passes control to the next. Events later
 * copy these strings into their JSON, so what is left unset here shows up there as an empty or
 * absent value.
 */
#include "analytics/YWStatEnv.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "analytics/YWStatSharedUDID.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"

namespace analytics {
namespace {

// Trailing zeros are dropped, so "10.3.0" gives {10, 3}. A component without leading digits counts
// as 0.
std::vector<long> versionNumbers(const std::string& version) {
  std::vector<long> numbers;
  std::size_t start = 0;
  while (start <= version.size()) {
    std::size_t dot = version.find('.', start);
    std::string part = version.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    numbers.push_back(std::strtol(part.c_str(), nullptr, 10));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  while (!numbers.empty() && numbers.back() == 0) numbers.pop_back();
  return numbers;
}

// Strips the tail only, which removes the newline that ends a file such as /etc/timezone.
std::string trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

}  // namespace

// The first differing component decides, and a missing one counts as 0: "6" and "6.0" both become
// {6}, so the loop finds no difference and the answer is true.
bool YWStatVersionAtLeast(const std::string& version, const std::string& minimum) {
  std::vector<long> a = versionNumbers(version);
  std::vector<long> b = versionNumbers(minimum);
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    long x = i < a.size() ? a[i] : 0;
    long y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return true;
}

std::string YWStatSystemTimeZoneName() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    // A leading colon is allowed in TZ and is not part of the name, so ":Europe/Paris" gives
    // "Europe/Paris".
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    if (!name.empty()) return name;
  }
  if (auto bytes = pf::FileManager::readFile("/etc/timezone")) {
    std::string name = trim(std::string(bytes->begin(), bytes->end()));
    if (!name.empty()) return name;
  }
  char target[512];
  // readlink writes no terminating null, so the string below is built from the returned length.
  ssize_t n = ::readlink("/etc/localtime", target, sizeof target - 1);
  if (n > 0) {
    std::string link(target, static_cast<std::size_t>(n));
    const std::string marker = "zoneinfo/";
    // A link to "/usr/share/zoneinfo/Europe/Paris" yields "Europe/Paris". A target without the
    // marker falls through to "UTC".
    if (std::size_t at = link.find(marker); at != std::string::npos) {
      return link.substr(at + marker.size());
    }
  }
  return "UTC";
}

std::shared_ptr<YWStatEnv> YWStatCollectEnv() {
  auto env = std::make_shared<YWStatEnv>();
  pf::Device& device = pf::Device::current();
  env->platform = device.systemName();
  // ifv stays nil on a lower system version or an empty identifier, and YWStatPutText then leaves
  // the key out of the event.
  if (YWStatVersionAtLeast(device.systemVersion(), "6.0")) {
    std::string vendor = device.identifierForVendor();
    if (!vendor.empty()) env->ifv = vendor;
  }
  env->devicename = device.machine();
  env->modulename = device.model();
  env->os_version = device.systemVersion();
  env->timezone = YWStatSystemTimeZoneName();
  pf::Screen& screen = pf::Screen::main();
  pf::Rect bounds = screen.bounds();
  char resolution[64];
  // Points times scale, printed without decimals: 375 by 667 points at scale 2 gives "750x1334".
  std::snprintf(resolution, sizeof resolution, "%.fx%.f", bounds.size.width * screen.scale(),
                bounds.size.height * screen.scale());
  env->resolution = resolution;
  env->deviceid = YWStatSharedUDID::value();
  pf::Value languages = pf::UserDefaults::standard().objectForKey("AppleLanguages");
  if (pf::Value first = languages.at(0); first.isString()) env->language = first.string();
  env->mccmnc = "";
  pf::Bundle& bundle = pf::Bundle::main();
  pf::Value version = bundle.objectForInfoDictionaryKey("CFBundleShortVersionString");
  if (!version.isString()) version = bundle.objectForInfoDictionaryKey("CFBundleVersion");
  env->app_version = version.isString() ? version.string() : "unknown";
  env->sdk_version = YWStatEnv::kSdkVersion;
  return env;
}

}  // namespace analytics
