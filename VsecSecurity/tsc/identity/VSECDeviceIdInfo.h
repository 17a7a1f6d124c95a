// vsec::VSECDeviceIdInfo — what the device service says about a device id.
#pragma once

namespace vsec {

struct VSECDeviceIdInfo {
  bool isValid = false;
  bool isRealDevice = false;
  bool isOriginal = false;
};

}  // namespace vsec
