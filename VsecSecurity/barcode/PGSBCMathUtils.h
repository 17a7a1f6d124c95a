// PGSBCMathUtils — rounding and distances for the result-point geometry.
#pragma once

namespace vsec {

class PGSBCMathUtils {
 public:
  // d + 0.5, then truncated toward zero (-2.5 gives -2).
  static int round(float d);
  static float distance(float aX, float aY, float bX, float bY);
  // Squares summed in 32-bit integers, then the square root in float.
  static float distanceInt(int aX, int aY, int bX, int bY);
};

}  // namespace vsec
