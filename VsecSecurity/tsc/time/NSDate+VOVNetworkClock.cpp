/*
 * Forwards date questions to the shared network clock, which owns the measured offset.
 */
#include "VsecSecurity/tsc/time/NSDate+VOVNetworkClock.h"

#include "VsecSecurity/tsc/time/VOVNetworkClock.h"
#include "platform/foundation/Clock.h"

namespace vsec::NSDateVOVNetworkClock {

pf::Date networkDate() { return VOVNetworkClock::sharedVOVNetworkClock()->networkTime(); }

pf::Date threadsafeNetworkDate() {
  return VOVNetworkClock::sharedVOVNetworkClock()->threadsafeNetworkTime();
}

double timeIntervalSinceNetworkDate(pf::Date date) {
  // Positive when `date` lies after network time: a device clock 5 seconds ahead gives about +5
  // for the current date.
  return date.secondsSince1970 - networkDate().secondsSince1970;
}

double timeIntervalSinceNetworkDate() { return timeIntervalSinceNetworkDate(pf::Date{pf::Clock::now()}); }

}  // namespace vsec::NSDateVOVNetworkClock
