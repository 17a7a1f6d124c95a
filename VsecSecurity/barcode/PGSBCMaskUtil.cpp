/*
 * Scores a finished QR matrix by the four mask penalty rules and evaluates the mask condition of a
 * single module. The public rules first try to pack the matrix into internal::PackedMatrix and
 * score it there; if pack() returns false, the cell-by-cell functions here do the work. A change
 * to a rule has to be made on both paths, or the score would depend on which one a matrix takes.
 */
#include "VsecSecurity/barcode/PGSBCMaskUtil.h"

#include <cstdlib>

#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCQRCode.h"
#include "VsecSecurity/barcode/internal/PackedPenalty.h"

namespace vsec {

namespace {
constexpr int kN1 = 3;
constexpr int kN2 = 3;
constexpr int kN3 = 40;
constexpr int kN4 = 10;

// Whether cells [from, to) of a line with the given stride are all light and
// inside the line.
bool isLight(const std::int8_t* line, int stride, int length, int from, int to) {
  // A range that leaves the line counts as not light, so a finder-like run closer than four cells
  // to an edge cannot score on that side.
  if (from < 0 || to > length) return false;
  for (int i = from; i < to; i++) {
    if (line[i * stride] != 0) return false;
  }
  return true;
}

// Dark, light, dark, dark, dark, light, dark from `start` on.
bool isFinderLike(const std::int8_t* c, int stride) {
  return c[0] == 1 && c[stride] == 0 && c[2 * stride] == 1 && c[3 * stride] == 1 &&
         c[4 * stride] == 1 && c[5 * stride] == 0 && c[6 * stride] == 1;
}
}  // namespace

int internal::cellwise::rule1(const PGSBCByteMatrix& matrix, bool isHorizontal) {
  int penalty = 0;
  const int iLimit = isHorizontal ? matrix.height() : matrix.width();
  const int jLimit = isHorizontal ? matrix.width() : matrix.height();
  const int w = matrix.width();
  const std::int8_t* cells = matrix.row(0);
  for (int i = 0; i < iLimit; i++) {
    // A line is a row read with stride 1 or a column read with stride w, so one loop serves both
    // directions.
    const std::int8_t* line = isHorizontal ? cells + static_cast<std::size_t>(i) * w : cells + i;
    const int stride = isHorizontal ? 1 : w;
    int numSameBitCells = 0;
    // -1 equals neither a light nor a dark cell, so the first cell opens a new run; the count of 0
    // before it scores nothing.
    int prevBit = -1;
    for (int j = 0; j < jLimit; j++) {
      int bit = line[static_cast<std::size_t>(j) * stride];
      if (bit == prevBit) {
        numSameBitCells++;
      } else {
        // A run is scored when it ends: 5 equal cells cost 3, and 7 cost 3 + 2 = 5.
        if (numSameBitCells >= 5) penalty += kN1 + (numSameBitCells - 5);
        numSameBitCells = 1;
        prevBit = bit;
      }
    }
    // A run that reaches the end of the line meets no differing cell, so it is scored here.
    if (numSameBitCells >= 5) penalty += kN1 + (numSameBitCells - 5);
  }
  return penalty;
}

int internal::cellwise::rule2(const PGSBCByteMatrix& matrix) {
  int penalty = 0;
  const int width = matrix.width();
  const int height = matrix.height();
  for (int y = 0; y < height - 1; y++) {
    const std::int8_t* row = matrix.row(y);
    const std::int8_t* next = matrix.row(y + 1);
    for (int x = 0; x < width - 1; x++) {
      int value = row[x];
      // Blocks may overlap: a 3 x 3 area of one colour holds four of them and costs 12.
      if (value == row[x + 1] && value == next[x] && value == next[x + 1]) penalty++;
    }
  }
  return kN2 * penalty;
}

int internal::cellwise::rule3(const PGSBCByteMatrix& matrix) {
  int numPenalties = 0;
  const int width = matrix.width();
  const int height = matrix.height();
  for (int y = 0; y < height; y++) {
    const std::int8_t* row = matrix.row(y);
    for (int x = 0; x < width; x++) {
      // The pattern begins with a dark cell, so other cells cannot start one.
      if (row[x] != 1) continue;
      // The bound keeps all seven cells inside the row. Light cells on either side are enough, and
      // having them on both sides still counts once.
      if (x + 6 < width && isFinderLike(row + x, 1) &&
          (isLight(row, 1, width, x + 7, x + 11) || isLight(row, 1, width, x - 4, x))) {
        numPenalties++;
      }
      // The same test down the column, independent of the one along the row: one cell can start
      // both and then counts twice.
      if (y + 6 < height) {
        const std::int8_t* column = matrix.row(0) + x;
        if (isFinderLike(column + static_cast<std::size_t>(y) * width, width) &&
            (isLight(column, width, height, y + 7, y + 11) ||
             isLight(column, width, height, y - 4, y))) {
          numPenalties++;
        }
      }
    }
  }
  return numPenalties * kN3;
}

int internal::cellwise::rule4(const PGSBCByteMatrix& matrix) {
  int numDarkCells = 0;
  const int width = matrix.width();
  const int height = matrix.height();
  for (int y = 0; y < height; y++) {
    const std::int8_t* row = matrix.row(y);
    for (int x = 0; x < width; x++) numDarkCells += row[x] == 1 ? 1 : 0;
  }
  int numTotalCells = width * height;
  double darkRatio = static_cast<double>(numDarkCells) / numTotalCells;
  // Both the conversion and the division drop fractions, so a deviation below 5 % is free: 58 %
  // dark is one full step and costs 10, as does 43 %.
  int fivePercentVariances = std::abs(static_cast<int>(darkRatio * 100 - 50)) / 5;
  return fivePercentVariances * kN4;
}

int PGSBCMaskUtil::applyMaskPenaltyRule1(const PGSBCByteMatrix& matrix) {
  internal::PackedMatrix packed;
  if (packed.pack(matrix)) return packed.rule1();
  return internal::cellwise::rule1(matrix, true) + internal::cellwise::rule1(matrix, false);
}

int PGSBCMaskUtil::applyMaskPenaltyRule1Internal(const PGSBCByteMatrix& matrix, bool isHorizontal) {
  return internal::cellwise::rule1(matrix, isHorizontal);
}

int PGSBCMaskUtil::applyMaskPenaltyRule2(const PGSBCByteMatrix& matrix) {
  internal::PackedMatrix packed;
  if (packed.pack(matrix)) return packed.rule2();
  return internal::cellwise::rule2(matrix);
}

int PGSBCMaskUtil::applyMaskPenaltyRule3(const PGSBCByteMatrix& matrix) {
  internal::PackedMatrix packed;
  if (packed.pack(matrix)) return packed.rule3();
  return internal::cellwise::rule3(matrix);
}

int PGSBCMaskUtil::applyMaskPenaltyRule4(const PGSBCByteMatrix& matrix) {
  internal::PackedMatrix packed;
  if (packed.pack(matrix)) return packed.rule4();
  return internal::cellwise::rule4(matrix);
}

int PGSBCMaskUtil::penalty(const PGSBCByteMatrix& matrix) {
  internal::PackedMatrix packed;
  // Packs once for all four rules, where calling the single rules would pack the matrix four
  // times.
  if (packed.pack(matrix)) return packed.rule1() + packed.rule2() + packed.rule3() + packed.rule4();
  return internal::cellwise::rule1(matrix, true) + internal::cellwise::rule1(matrix, false) +
         internal::cellwise::rule2(matrix) + internal::cellwise::rule3(matrix) +
         internal::cellwise::rule4(matrix);
}

bool PGSBCMaskUtil::dataMaskBit(int maskPattern, int x, int y) {
  if (!PGSBCQRCode::isValidMaskPattern(maskPattern)) {
    PGSBCException::invalidArgument("Invalid mask pattern.");
  }
  // The cases leave 0 in intermediate exactly where the mask inverts the module.
  int intermediate, temp;
  switch (maskPattern) {
    case 0: intermediate = (y + x) & 0x1; break;
    case 1: intermediate = y & 0x1; break;
    case 2: intermediate = x % 3; break;
    case 3: intermediate = (y + x) % 3; break;
    case 4: intermediate = ((y / 2) + (x / 3)) & 0x1; break;
    case 5:
      temp = y * x;
      // Not reduced to its parity, unlike the next case: both terms must be 0, so y * x has to be
      // a multiple of 6. For y * x = 1 the sum is 2, which inverts under pattern 6 but not here.
      intermediate = (temp & 0x1) + (temp % 3);
      break;
    case 6:
      temp = y * x;
      intermediate = ((temp & 0x1) + (temp % 3)) & 0x1;
      break;
    // Only pattern 7 gets here, as the check above refuses everything outside 0 to 7.
    default:
      temp = y * x;
      intermediate = ((temp % 3) + ((y + x) & 0x1)) & 0x1;
      break;
  }
  return intermediate == 0;
}

}  // namespace vsec
