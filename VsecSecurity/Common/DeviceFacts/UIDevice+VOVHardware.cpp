/*
 * Answers questions about the device's model, processor, memory, disk and network hardware
 * address. The sysctl-style queries getSysInfoByName() and getSysInfo() are served from the
 * platform's device object, uname and Linux system files. The machine name from platform() drives
 * the classification: platformTypeFor() and deviceFamilyFor() match it against known names, and
 * platformStringFor() turns a type into text. Functions ending in For work only on their
 * arguments, while their shorter counterparts supply the current device's values.
 */
#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVHardware.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVReachability.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Settings.h"
#include "platform/system/DeviceFacts.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/Screen.h"

namespace vsec::VOVHardware {
namespace {

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// not scanned.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

bool endsWith(const std::string& s, const std::string& suffix) {
  // The size check must come first: with a shorter string the subtraction would wrap around, as
  // sizes are unsigned.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// Names outside this set give nullopt, as does a source that has no answer. The machine and model
// names are handled before uname is called, so they don't depend on it succeeding.
std::optional<std::string> getSysInfoByName(const std::string& name) {
  if (name == "hw.machine") {
    const std::string& machine = pf::Device::current().machine();
    if (machine.empty()) return std::nullopt;
    return machine;
  }
  if (name == "hw.model") return pf::system::firstLine("/sys/class/dmi/id/product_name");
  auto system = pf::system::uname();
  if (!system) return std::nullopt;
  if (name == "kern.hostname") return system->nodename;
  if (name == "kern.ostype") return system->sysname;
  if (name == "kern.osrelease") return system->release;
  return std::nullopt;
}

std::optional<std::string> platform() { return getSysInfoByName("hw.machine"); }
std::optional<std::string> hwmodel() { return getSysInfoByName("hw.model"); }

// A source that fails counts as 0, so callers cannot tell a failed reading from a true zero.
std::uint64_t getSysInfo(int item) {
  std::uint64_t value = 0;
  switch (item) {
    case 3:
      value = pf::system::processorCount().value_or(0);
      break;
    case 5:
      value = pf::system::physicalMemory().value_or(0);
      break;
    case 6:
      // The final cast keeps the low 32 bits, so 6442450944 bytes come back as 2147483648.
      value = pf::system::meminfoBytes("MemAvailable").value_or(0);
      break;
    case 15: {
      // kHz in sysfs.
      if (auto khz = pf::system::firstLine("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
        // Converts to Hz: "2400000" becomes 2400000000, which still fits in 32 bits. Text without
        // a leading number gives 0.
        value = std::strtoull(khz->c_str(), nullptr, 10) * 1000;
      }
      break;
    }
    default:
      // Items without a case answer 0, among them 14 and 1, which busFrequency() and
      // maxSocketBufferSize() ask for.
      break;
  }
  // The platform's control answers a 32-bit unsigned value.
  return static_cast<std::uint32_t>(value);
}

std::uint64_t cpuFrequency() { return getSysInfo(15); }
std::uint64_t busFrequency() { return getSysInfo(14); }
std::uint64_t cpuCount() { return getSysInfo(3); }
std::uint64_t totalMemory() { return getSysInfo(5); }
std::uint64_t userMemory() { return getSysInfo(6); }
std::uint64_t maxSocketBufferSize() { return getSysInfo(1); }

// Measures the file system that holds the sandbox home. The size does not pass through
// getSysInfo(), so it is not cut to 32 bits; a failed query gives an empty value.
pf::Value totalDiskSpace() {
  auto fs = pf::system::fileSystemSize(pf::sandbox::home());
  return fs ? pf::Value(fs->total) : pf::Value();
}

pf::Value freeDiskSpace() {
  auto fs = pf::system::fileSystemSize(pf::sandbox::home());
  return fs ? pf::Value(fs->available) : pf::Value();
}

// The order of tests matters: specific names come first and the bare family prefixes last, or the
// prefixes would swallow every known model. "iPhone3,1" stops at UIDevice4iPhone, while
// "iPhone7,2" passes all the specific tests and ends as UIDeviceUnknowniPhone.
int platformTypeFor(const std::string& p, double screenWidth) {
  auto oneOf = [&p](std::initializer_list<const char*> names) {
    for (const char* n : names) {
      if (p == n) return true;
    }
    return false;
  };
  if (p == "iFPGA") return UIDeviceIFPGA;
  if (p == "iPhone1,1") return UIDevice1GiPhone;
  if (p == "iPhone1,2") return UIDevice3GiPhone;
  if (startsWith(p, "iPhone2")) return UIDevice3GSiPhone;
  if (startsWith(p, "iPhone3")) return UIDevice4iPhone;
  if (startsWith(p, "iPhone4")) return UIDevice4SiPhone;
  if (oneOf({"iPhone5,1", "iPhone5,2"})) return UIDevice5iPhone;
  if (oneOf({"iPhone5,3", "iPhone5,4"})) return UIDevice5CiPhone;
  if (startsWith(p, "iPhone6")) return UIDevice5SiPhone;
  if (startsWith(p, "iPod1")) return UIDevice1GiPod;
  if (startsWith(p, "iPod2")) return UIDevice2GiPod;
  if (startsWith(p, "iPod3")) return UIDevice3GiPod;
  if (startsWith(p, "iPod4")) return UIDevice4GiPod;
  if (startsWith(p, "iPod5")) return UIDevice5GiPod;
  if (startsWith(p, "iPad1")) return UIDevice1GiPad;
  if (oneOf({"iPad2,1", "iPad2,2", "iPad2,3", "iPad2,4"})) return UIDevice2GiPad;
  if (oneOf({"iPad3,1", "iPad3,2", "iPad3,3"})) return UIDevice3GiPad;
  if (oneOf({"iPad3,4", "iPad3,5", "iPad3,6"})) return UIDevice4GiPad;
  if (oneOf({"iPad4,1", "iPad4,2"})) return UIDeviceAiriPad;
  if (oneOf({"iPad2,5", "iPad2,6", "iPad2,7"})) return UIDevice1GiPadMini;
  if (startsWith(p, "iPad4,4")) return UIDevice2GiPadMini;
  if (startsWith(p, "AppleTV2")) return UIDeviceAppleTV2;
  if (startsWith(p, "AppleTV3")) return UIDeviceAppleTV3;
  if (startsWith(p, "iPhone")) return UIDeviceUnknowniPhone;
  if (startsWith(p, "iPod")) return UIDeviceUnknowniPod;
  if (startsWith(p, "iPad")) return UIDeviceUnknowniPad;
  if (startsWith(p, "AppleTV")) return UIDeviceUnknownAppleTV;
  // "i386" is caught by its ending, but "x86_64" ends in "64" and needs its own test. The machine
  // name does not tell which device is simulated, so the width decides: 320 gives the iPhone
  // simulator, 768 the iPad one.
  if (endsWith(p, "86") || p == "x86_64") {
    return screenWidth < 768 ? UIDeviceSimulatoriPhone : UIDeviceSimulatoriPad;
  }
  return UIDeviceUnknown;
}

// A missing machine name becomes "", which matches no test and gives UIDeviceUnknown. The width is
// passed as the screen's bounds give it, without multiplying by the scale.
int platformType() {
  return platformTypeFor(platform().value_or(""), pf::Screen::main().bounds().size.width);
}

// Two simulator types share the text "iPhone Simulator", so the type cannot be recovered from the
// string.
std::string platformStringFor(int type) {
  switch (type) {
    case UIDevice1GiPhone: return "iPhone 1G";
    case UIDevice3GiPhone: return "iPhone 3G";
    case UIDevice3GSiPhone: return "iPhone 3GS";
    case UIDevice4iPhone: return "iPhone 4";
    case UIDevice4SiPhone: return "iPhone 4S";
    case UIDevice5iPhone: return "iPhone 5";
    case UIDevice5CiPhone: return "iPhone 5C";
    case UIDevice5SiPhone: return "iPhone 5S";
    case UIDevice1GiPod: return "iPod touch 1G";
    case UIDevice2GiPod: return "iPod touch 2G";
    case UIDevice3GiPod: return "iPod touch 3G";
    case UIDevice4GiPod: return "iPod touch 4G";
    case UIDevice5GiPod: return "iPod touch 5G";
    case UIDevice1GiPad: return "iPad 1G";
    case UIDevice2GiPad: return "iPad 2G";
    case UIDevice3GiPad: return "iPad 3G";
    case UIDevice4GiPad: return "iPad 4G";
    case UIDeviceAiriPad: return "iPad Air";
    case UIDevice1GiPadMini: return "iPadMini 1G";
    case UIDevice2GiPadMini: return "iPadMini 2G";
    case UIDeviceAppleTV2: return "Apple TV 2G";
    case UIDeviceAppleTV3: return "Apple TV 3G";
    case UIDeviceAppleTV4: return "Apple TV 4G";
    case UIDeviceUnknowniPhone: return "Unknown iPhone";
    case UIDeviceUnknowniPod: return "Unknown iPod";
    case UIDeviceUnknowniPad: return "Unknown iPad";
    case UIDeviceUnknownAppleTV: return "Unknown Apple TV";
    case UIDeviceSimulator: return "iPhone Simulator";
    case UIDeviceSimulatoriPhone: return "iPhone Simulator";
    case UIDeviceSimulatoriPad: return "iPad Simulator";
    case UIDeviceSimulatorAppleTV: return "Apple TV Simulator";
    case UIDeviceIFPGA: return "iFPGA";
    default: return "Unknown iOS device";
  }
}

std::string platformString() { return platformStringFor(platformType()); }

bool hasRetinaDisplay() { return pf::Screen::main().scale() == 2.0; }

// Looks at the prefix alone, so a model that platformTypeFor() reports as unknown still gets its
// family. Simulator names such as "x86_64" have no family.
int deviceFamilyFor(const std::string& p) {
  if (startsWith(p, "iPhone")) return UIDeviceFamilyiPhone;
  if (startsWith(p, "iPod")) return UIDeviceFamilyiPod;
  if (startsWith(p, "iPad")) return UIDeviceFamilyiPad;
  if (startsWith(p, "AppleTV")) return UIDeviceFamilyAppleTV;
  return UIDeviceFamilyUnknown;
}

int deviceFamily() { return deviceFamilyFor(platform().value_or("")); }

// The interface name comes from a setting, and an unset or nonexistent interface is rejected
// before the address list is allocated. Each failure is logged and gives nullopt.
std::optional<std::string> macaddress() {
  const std::string name = pf::Settings::string(kVsecWiFiInterfaceSetting);
  if (name.empty() || ::if_nametoindex(name.c_str()) == 0) {
    pf::log("Error: if_nametoindex error");
    return std::nullopt;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) {
    pf::log("Error: sysctl, take 1");
    return std::nullopt;
  }
  std::optional<std::string> result;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    // The list can hold several entries for one interface, one per address; the AF_PACKET entry
    // carries the hardware address. ifa_addr may be null, so it is tested before the family is
    // read.
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || name != a->ifa_name) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
    // The format below reads six bytes, so shorter hardware addresses are passed over.
    if (link->sll_halen < 6) continue;
    const unsigned char* b = link->sll_addr;
    // Six pairs of hex digits, five colons and the terminating zero make 18 characters.
    char text[18];
    std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
    result = text;
    // Leaves the loop instead of returning, so that the list is freed on this path too.
    break;
  }
  ::freeifaddrs(list);
  if (!result) pf::log("Error: sysctl, take 2");
  return result;
}

}  // namespace vsec::VOVHardware
