// VOVNtpTimestamp — an NTP timestamp in host byte order, and the device
// timestamp and difference arithmetic the SNTP association works with.
#pragma once

#include <cstdint>

namespace vsec {

struct VOVNtpTimestamp {
  std::uint32_t fullSeconds = 0;  // seconds since 1900-01-01 00:00 UTC
  std::uint32_t partSeconds = 0;  // units of 2^-32 s

  // 1970-01-01 00:00 UTC in NTP seconds.
  static constexpr std::uint32_t kEraOffset = 2208988800u;

  // The device time `secondsSince1970` as the association stamps it: whole
  // seconds and microseconds, the fraction made with 32-bit arithmetic
  // (µs × 4294 + ((µs × 1981) >> 11)).
  static VOVNtpTimestamp fromDeviceTime(double secondsSince1970);
  // The fraction of `microseconds` (0 … 999999) by the rule above.
  static std::uint32_t fractionOfMicroseconds(std::uint32_t microseconds);
  // Microseconds of a fraction: (f >> 12) − 759 × (((f >> 10) + 32768) >> 16).
  static std::uint32_t microsecondsOfFraction(std::uint32_t fraction);
  // a − b in seconds (the whole-second part taken as signed 32-bit).
  static double difference(VOVNtpTimestamp a, VOVNtpTimestamp b);

  bool operator==(const VOVNtpTimestamp&) const = default;
};

}  // namespace vsec
