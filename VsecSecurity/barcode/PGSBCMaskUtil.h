// PGSBCMaskUtil — the four QR mask penalty rules (weights 3, 3, 40, 10) over a
// finished matrix, and the eight data-mask conditions of one module.
#pragma once

#include "VsecSecurity/barcode/PGSBCByteMatrix.h"

namespace vsec {

class PGSBCMaskUtil {
 public:
  // Runs of 5 or more equal cells in rows and columns: 3 + (run - 5) each.
  static int applyMaskPenaltyRule1(const PGSBCByteMatrix& matrix);
  static int applyMaskPenaltyRule1Internal(const PGSBCByteMatrix& matrix, bool isHorizontal);
  // 3 for every 2 x 2 block of equal cells.
  static int applyMaskPenaltyRule2(const PGSBCByteMatrix& matrix);
  // 40 for every 1:1:3:1:1 finder-like run with four light cells beside it.
  static int applyMaskPenaltyRule3(const PGSBCByteMatrix& matrix);
  // 10 for every 5 % the dark share is away from one half.
  static int applyMaskPenaltyRule4(const PGSBCByteMatrix& matrix);
  // The sum of the four rules.
  static int penalty(const PGSBCByteMatrix& matrix);
  // Whether the module at column x, row y is inverted by the mask; raises
  // "Invalid mask pattern." outside 0 to 7.
  static bool dataMaskBit(int maskPattern, int x, int y);
};

}  // namespace vsec
