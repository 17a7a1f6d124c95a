/*
 * Rounds a float to an integer and measures the distance between two points, given in floats or in
 * integers.
 */
#include "VsecSecurity/barcode/PGSBCMathUtils.h"

#include <cmath>
#include <cstdint>

namespace vsec {

int PGSBCMathUtils::round(float d) { return static_cast<int>(d + 0.5f); }

float PGSBCMathUtils::distance(float aX, float aY, float bX, float bY) {
  float xDiff = aX - bX;
  float yDiff = aY - bY;
  return std::sqrt(xDiff * xDiff + yDiff * yDiff);
}

float PGSBCMathUtils::distanceInt(int aX, int aY, int bX, int bY) {
  // Wrapping 32-bit arithmetic, as the sum is specified.
  std::uint32_t xDiff = static_cast<std::uint32_t>(aX) - static_cast<std::uint32_t>(bX);
  std::uint32_t yDiff = static_cast<std::uint32_t>(aY) - static_cast<std::uint32_t>(bY);
  // A negative difference wraps, but its square modulo 2^32 is still right: -3 and 4 give 9 + 16 =
  // 25, distance 5.
  std::int32_t sum = static_cast<std::int32_t>(xDiff * xDiff + yDiff * yDiff);
  return std::sqrt(static_cast<float>(sum));
}

}  // namespace vsec
