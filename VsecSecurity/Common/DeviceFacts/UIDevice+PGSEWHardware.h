// Device facts for display (the SDK's category PGSEWHardware on the
// platform's device object): processor name, screen size in pixels and the
// family name. Reads only; any thread once the device's facts are set.
#pragma once

#include <string>

namespace vsec::PGSEWHardware {

// The processor name of a device type (VOVHardware::platformType()).
std::string cpuTypeFor(int platformType);
std::string cpuType();
// "%.fx%.f" of the main screen's shorter and longer side in pixels.
std::string screenSize();
std::string deviceFamilyStringFor(int family);
std::string deviceFamilyString();

}  // namespace vsec::PGSEWHardware
