/*
 * Turns device facts into display strings. The functions without arguments read the current device
 * type or family from VOVHardware and pass it to the matching ...For() function, a plain lookup
 * that can be called with any value; screenSize() reads the main screen directly.
 */
#include "VsecSecurity/Common/DeviceFacts/UIDevice+PGSEWHardware.h"

#include <algorithm>
#include <cstdio>

#include "VsecSecurity/Common/DeviceFacts/UIDevice+VOVHardware.h"
#include "platform/uikit/Screen.h"

namespace vsec::PGSEWHardware {

// Device types that share a processor share a case; types without one, such as the simulators, get
// the default text.
std::string cpuTypeFor(int type) {
  using namespace VOVHardware;
  switch (type) {
    case UIDevice3GiPhone: return "ARM11";
    case UIDevice3GSiPhone: return "ARM Cortex A8";
    case UIDevice4iPhone:
    case UIDevice4GiPod: return "Apple A4";
    case UIDevice4SiPhone: return "Apple A5 Double Core";
    case UIDevice5iPhone:
    case UIDevice5CiPhone: return "Apple A6";
    case UIDevice5SiPhone: return "Apple A7/M7";
    case UIDevice5GiPod:
    case UIDevice2GiPad:
    case UIDevice1GiPadMini: return "Apple A5";
    case UIDevice3GiPad: return "Apple A5X";
    case UIDevice4GiPad: return "Apple A6X";
    case UIDeviceAiriPad:
    case UIDevice2GiPadMini: return "Apple A7";
    default: return "Unknown CPU type";
  }
}

std::string cpuType() { return cpuTypeFor(VOVHardware::platformType()); }

std::string screenSize() {
  const pf::Screen& screen = pf::Screen::main();
  const double w = screen.bounds().size.width * screen.scale();
  const double h = screen.bounds().size.height * screen.scale();
  char text[64];
  // Sorting the sides makes the text independent of orientation: 320 by 568 at scale 2 gives
  // "640x1136" either way round. "%.f" rounds to whole pixels.
  std::snprintf(text, sizeof text, "%.fx%.f", std::min(w, h), std::max(w, h));
  return text;
}

std::string deviceFamilyStringFor(int family) {
  switch (family) {
    case VOVHardware::UIDeviceFamilyiPhone: return "iPhone";
    case VOVHardware::UIDeviceFamilyiPod: return "iPod Touch";
    case VOVHardware::UIDeviceFamilyiPad: return "iPad";
    case VOVHardware::UIDeviceFamilyAppleTV: return "Apple TV";
    default: return "Unknown";
  }
}

std::string deviceFamilyString() { return deviceFamilyStringFor(VOVHardware::deviceFamily()); }

}  // namespace vsec::PGSEWHardware
