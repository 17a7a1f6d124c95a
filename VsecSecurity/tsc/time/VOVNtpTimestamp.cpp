/*
 * Turns device time into NTP seconds and fractions, and subtracts two stamps into signed seconds.
 */
#include "VsecSecurity/tsc/time/VOVNtpTimestamp.h"

#include <cmath>

namespace vsec {

std::uint32_t VOVNtpTimestamp::fractionOfMicroseconds(std::uint32_t us) {
  // At 999999 the sum is 4294962990, just under 2^32, so nothing wraps.
  return us * 4294u + ((us * 1981u) >> 11);
}

std::uint32_t VOVNtpTimestamp::microsecondsOfFraction(std::uint32_t f) {
  // Half a second, 2^31, gives 524288 − 759 × 32 = 500000.
  return (f >> 12) - 759u * (((f >> 10) + 32768u) >> 16);
}

VOVNtpTimestamp VOVNtpTimestamp::fromDeviceTime(double secondsSince1970) {
  double whole = std::floor(secondsSince1970);
  auto seconds = static_cast<std::int64_t>(whole);
  auto us = static_cast<std::int64_t>(std::llround((secondsSince1970 - whole) * 1e6));
  // A fraction such as 0.9999996 rounds up to 1000000 and must carry.
  if (us >= 1000000) {
    seconds += 1;
    us -= 1000000;
  }
  VOVNtpTimestamp t;
  t.fullSeconds = static_cast<std::uint32_t>(seconds) + kEraOffset;
  t.partSeconds = fractionOfMicroseconds(static_cast<std::uint32_t>(us));
  return t;
}

double VOVNtpTimestamp::difference(VOVNtpTimestamp a, VOVNtpTimestamp b) {
  // Unsigned wraparound read as signed survives the 2^32 rollover for stamps under 2^31 seconds
  // apart.
  double whole = static_cast<double>(static_cast<std::int32_t>(a.fullSeconds - b.fullSeconds));
  std::uint32_t f;
  if (a.partSeconds >= b.partSeconds) {
    f = a.partSeconds - b.partSeconds;
  } else {
    whole -= 1;
    f = 0xFFFFFFFFu - (b.partSeconds - a.partSeconds);
  }
  return whole + std::ldexp(static_cast<double>(f), -32);
}

}  // namespace vsec
