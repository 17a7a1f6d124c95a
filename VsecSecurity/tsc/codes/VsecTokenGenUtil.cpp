/*
 * Corrects the device clock by a stored offset in seconds and prints the result as text.
 */
#include "VsecSecurity/tsc/codes/VsecTokenGenUtil.h"

#include <cstdio>

#include "VsecSecurity/tsc/time/VsecNetworkTimeKit.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"

namespace vsec {

pf::Date VsecTokenGenUtil::networkDate() {
  double offset = pf::UserDefaults::standard().objectForKey(kVOVNetworkTimeOffsetKey).doubleValue();
  return pf::Date{pf::Clock::now() - offset};
}

std::string VsecTokenGenUtil::getCurrTimeStr() {
  // Seconds from GMT of the "UTC" zone: always 0.
  double d = networkDate().secondsSince1970 + 0;
  char buf[64];
  // "%.f" rounds to the nearest second instead of cutting off: 1000.7 becomes "1001".
  std::snprintf(buf, sizeof buf, "%.f", d);
  return buf;
}

}  // namespace vsec
