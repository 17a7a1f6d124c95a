// Device hardware facts (the SDK's category VOVHardware on the platform's
// device object), read on Linux from uname, sysconf, /proc and /sys, statvfs
// of the app's home and pf_uikit's device and screen.
//
// The named system controls are answered from the Linux sources: "hw.machine"
// from pf::Device's machine text (uname's machine field unless set),
// "hw.model" from the DMI product name (/sys/class/dmi/id/product_name),
// "kern.hostname", "kern.ostype" and "kern.osrelease" from uname. The
// hardware control items: 3 the processor count, 5 the physical memory,
// 6 the memory available to programs, 15 the processor's highest frequency
// in Hz; 14 (bus frequency) and 1 (which holds text) are unknown, 0.
//
// Reads only; callable from any thread once the device's facts are set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace vsec::VOVHardware {

// Device types of platformType().
enum PlatformType : int {
  UIDeviceUnknown = 0,
  UIDeviceSimulator = 1,
  UIDeviceSimulatoriPhone = 2,
  UIDeviceSimulatoriPad = 3,
  UIDeviceSimulatorAppleTV = 4,
  UIDevice1GiPhone = 5,
  UIDevice3GiPhone = 6,
  UIDevice3GSiPhone = 7,
  UIDevice4iPhone = 8,
  UIDevice4SiPhone = 9,
  UIDevice5iPhone = 10,
  UIDevice5CiPhone = 11,
  UIDevice5SiPhone = 12,
  UIDevice1GiPod = 13,
  UIDevice2GiPod = 14,
  UIDevice3GiPod = 15,
  UIDevice4GiPod = 16,
  UIDevice5GiPod = 17,
  UIDevice1GiPad = 18,
  UIDevice2GiPad = 19,
  UIDevice3GiPad = 20,
  UIDevice4GiPad = 21,
  UIDeviceAiriPad = 22,
  UIDevice1GiPadMini = 23,
  UIDevice2GiPadMini = 24,
  UIDeviceAppleTV2 = 25,
  UIDeviceAppleTV3 = 26,
  UIDeviceAppleTV4 = 27,
  UIDeviceUnknowniPhone = 28,
  UIDeviceUnknowniPod = 29,
  UIDeviceUnknowniPad = 30,
  UIDeviceUnknownAppleTV = 31,
  UIDeviceIFPGA = 32,
};

// Device families of deviceFamily().
enum DeviceFamily : int {
  UIDeviceFamilyiPhone = 0,
  UIDeviceFamilyiPod = 1,
  UIDeviceFamilyiPad = 2,
  UIDeviceFamilyAppleTV = 3,
  UIDeviceFamilyUnknown = 4,
};

// The text of a named system control; nothing when it cannot be read.
std::optional<std::string> getSysInfoByName(const std::string& name);
std::optional<std::string> platform();  // "hw.machine"
std::optional<std::string> hwmodel();   // "hw.model"

// Item `item` of the hardware control group, as an unsigned 32-bit value.
std::uint64_t getSysInfo(int item);
std::uint64_t cpuFrequency();
std::uint64_t busFrequency();
std::uint64_t cpuCount();
std::uint64_t totalMemory();
std::uint64_t userMemory();
std::uint64_t maxSocketBufferSize();

// Size and free bytes of the file system holding the home directory
// (numbers); nil when it cannot be read.
pf::Value totalDiskSpace();
pf::Value freeDiskSpace();

// The device type of a platform text; `screenWidth` (points) tells a phone
// simulator (narrower than 768) from a pad one.
int platformTypeFor(const std::string& platform, double screenWidth);
int platformType();
std::string platformStringFor(int type);
std::string platformString();
bool hasRetinaDisplay();
int deviceFamilyFor(const std::string& platform);
int deviceFamily();

// The link-layer address of the Wi-Fi interface ("XX:XX:XX:XX:XX:XX", the
// interface named by the setting kVsecWiFiInterfaceSetting); nothing when the
// interface or its address cannot be found (a line is logged).
std::optional<std::string> macaddress();

}  // namespace vsec::VOVHardware
