// Date conveniences over the network clock (the platform's NSDate category).
#pragma once

#include "platform/foundation/Value.h"

namespace vsec::NSDateVOVNetworkClock {

// networkTime of the shared clock.
pf::Date networkDate();
// The same, read under the clock's lock.
pf::Date threadsafeNetworkDate();
// Seconds from networkDate() to `date`.
double timeIntervalSinceNetworkDate(pf::Date date);
// The same for the current date.
double timeIntervalSinceNetworkDate();

}  // namespace vsec::NSDateVOVNetworkClock
