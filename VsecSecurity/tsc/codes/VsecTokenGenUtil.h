// VsecTokenGenUtil — the time input of every transaction code: the device
// time corrected by the offset stored by the last successful network-time
// run (none stored: the device time).
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace vsec {

class VsecTokenGenUtil {
 public:
  // Now minus the stored "VOVNetworkTimeOffset".
  static pf::Date networkDate();
  // networkDate() as whole Unix seconds, printed with "%.f".
  static std::string getCurrTimeStr();
};

}  // namespace vsec
