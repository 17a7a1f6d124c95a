/*
 * Fills a byte matrix with a whole QR symbol: fixed patterns, format bits, version bits and masked
 * data. A cell of -1 is still unset, and this marker steers the work: the fixed parts claim their
 * cells first, and the data then goes into whatever is left at -1. The steps therefore depend on
 * their order, which buildMatrix keeps. Steps report failure by returning false, and the check
 * bits of format and version both come from calculateBCHCode.
 */
#include "VsecSecurity/barcode/PGSBCMatrixUtil.h"

#include "VsecSecurity/barcode/PGSBCMaskUtil.h"
#include "VsecSecurity/barcode/PGSBCQRCode.h"
#include "VsecSecurity/barcode/PGSBCQRCodeVersion.h"
#include "platform/foundation/Text.h"

namespace vsec {

namespace {

constexpr int kPositionDetectionPattern[7][7] = {
    {1, 1, 1, 1, 1, 1, 1}, {1, 0, 0, 0, 0, 0, 1}, {1, 0, 1, 1, 1, 0, 1}, {1, 0, 1, 1, 1, 0, 1},
    {1, 0, 1, 1, 1, 0, 1}, {1, 0, 0, 0, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 1},
};

constexpr int kPositionAdjustmentPattern[5][5] = {
    {1, 1, 1, 1, 1}, {1, 0, 0, 0, 1}, {1, 0, 1, 0, 1}, {1, 0, 0, 0, 1}, {1, 1, 1, 1, 1},
};

// Column and row of each format bit around the top left finder pattern, beginning with the last
// bit of the sequence. The steps from row 5 to 7 and from column 7 to 5 leave out the timing lines
// at index 6.
constexpr int kTypeInfoCoordinates[15][2] = {
    {8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
    {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8},
};

// Generator polynomials of the check bits. Their lengths of 13 and 11 bits give 12 and 10 check
// bits, the widths appended in makeVersionInfoBits and makeTypeInfoBits.
constexpr int kVersionInfoPoly = 0x1F25;
constexpr int kTypeInfoPoly = 0x537;
constexpr int kTypeInfoMaskPattern = 0x5412;

// Returns false so that callers can fail in one statement; a null error pointer just drops the
// message.
bool matrixFail(pf::ErrorPtr* error, const std::string& message) {
  if (error) *error = pf::Error::withMessage(kBCErrorDomain, kBCErrorMatrix, message);
  return false;
}

bool failWithoutMessage(pf::ErrorPtr* error) {
  if (error) *error = pf::Error::make(kBCErrorDomain, kBCErrorMatrix);
  return false;
}

}  // namespace

bool PGSBCMatrixUtil::buildMatrix(const PGSBCBitArray& dataBits,
                                  const PGSBCErrorCorrectionLevel& ecLevel, int version,
                                  int maskPattern, PGSBCByteMatrix& matrix, pf::ErrorPtr* error) {
  clearMatrix(matrix);
  // The chain stops at the first step that fails and leaves the matrix partly filled. Data must
  // come last: placed earlier, it would take the cells meant for the format and version bits.
  return embedBasicPatterns(version, matrix, error) &&
         embedTypeInfo(ecLevel, maskPattern, matrix, error) &&
         maybeEmbedVersionInfo(version, matrix, error) &&
         embedDataBits(dataBits, maskPattern, matrix, error);
}

void PGSBCMatrixUtil::clearMatrix(PGSBCByteMatrix& matrix) { matrix.clear(-1); }

bool PGSBCMatrixUtil::embedBasicPatterns(int version, PGSBCByteMatrix& matrix, pf::ErrorPtr* error) {
  // The order matters. Finder patterns and separators need empty cells. Alignment patterns are
  // skipped where their centre is taken, so they go in before the timing lines, which would
  // otherwise occupy the centres on row and column 6. Timing then fills only the gaps.
  if (!embedPositionDetectionPatternsAndSeparators(matrix) ||
      !embedDarkDotAtLeftBottomCorner(matrix) ||
      !maybeEmbedPositionAdjustmentPatterns(version, matrix) || !embedTimingPatterns(matrix)) {
    return failWithoutMessage(error);
  }
  return true;
}

bool PGSBCMatrixUtil::embedTypeInfo(const PGSBCErrorCorrectionLevel& ecLevel, int maskPattern,
                                    PGSBCByteMatrix& matrix, pf::ErrorPtr* error) {
  PGSBCBitArray typeInfoBits;
  if (!makeTypeInfoBits(ecLevel, maskPattern, typeInfoBits, error)) return false;
  for (int i = 0; i < typeInfoBits.size(); i++) {
    // Read from the end, so i = 0 is the bit appended last, matching the order of
    // kTypeInfoCoordinates.
    bool bit = typeInfoBits.get(typeInfoBits.size() - 1 - i);
    matrix.setX(kTypeInfoCoordinates[i][0], kTypeInfoCoordinates[i][1], bit);
    // The second copy is split: eight bits run along row 8 from the right edge inwards, and seven
    // run down column 8 to the bottom edge. With height 21 these are rows 14 to 20, just below the
    // dark dot in row 13.
    if (i < 8) {
      matrix.setX(matrix.width() - i - 1, 8, bit);
    } else {
      matrix.setX(8, matrix.height() - 7 + (i - 8), bit);
    }
  }
  return true;
}

bool PGSBCMatrixUtil::maybeEmbedVersionInfo(int version, PGSBCByteMatrix& matrix,
                                            pf::ErrorPtr* error) {
  // Symbols below version 7 carry no version bits, so there is nothing to do and nothing has
  // failed.
  if (version < 7) return true;
  PGSBCBitArray versionInfoBits;
  if (!makeVersionInfoBits(version, versionInfoBits, error)) return false;
  // Starts at the last of the 18 bits, index 17, and counts down to 0 over the two loops.
  int bitIndex = 6 * 3 - 1;
  for (int i = 0; i < 6; i++) {
    for (int j = 0; j < 3; j++) {
      bool bit = versionInfoBits.get(bitIndex);
      bitIndex--;
      // The two copies mirror each other across the diagonal, which is why the height serves for
      // columns too. In version 7, 45 modules wide, they lie in rows and columns 34 to 36.
      matrix.setX(i, matrix.height() - 11 + j, bit);
      matrix.setX(matrix.height() - 11 + j, i, bit);
    }
  }
  return true;
}

namespace {

// The mask condition of pattern M at column x, row y (M = -1: no mask); a
// template so that the placement loop carries no dispatch per module.
template <int M>
inline bool maskBit(int x, int y) {
  // These conditions must stay equal to the cases of PGSBCMaskUtil::dataMaskBit, where true
  // likewise means that the module is inverted.
  if constexpr (M == 0) return ((y + x) & 1) == 0;
  if constexpr (M == 1) return (y & 1) == 0;
  if constexpr (M == 2) return x % 3 == 0;
  if constexpr (M == 3) return (y + x) % 3 == 0;
  if constexpr (M == 4) return (((y / 2) + (x / 3)) & 1) == 0;
  if constexpr (M == 5) return ((y * x) & 1) + ((y * x) % 3) == 0;
  if constexpr (M == 6) return ((((y * x) & 1) + ((y * x) % 3)) & 1) == 0;
  if constexpr (M == 7) return ((((y * x) % 3) + ((y + x) & 1)) & 1) == 0;
  return false;
}

// Places the bits in the two-column zig-zag from the bottom right, skipping
// the vertical timing column; returns the number of bits placed.
template <int M>
int placeDataBits(const PGSBCBitArray& dataBits, PGSBCByteMatrix& matrix) {
  const int width = matrix.width();
  const int height = matrix.height();
  const int numBits = dataBits.size();
  int bitIndex = 0;
  int direction = -1;
  int x = width - 1;
  int y = height - 1;
  while (x > 0) {
    // Moving one column to the left shifts all later pairs as well: at width 21 they start at x =
    // 20, 18 and so on to 8, then at 5, 3 and 1.
    if (x == 6) x -= 1;
    while (y >= 0 && y < height) {
      std::int8_t* row = matrix.row(y);
      for (int i = 0; i < 2; i++) {
        int xx = x - i;
        // A cell already set belongs to a fixed pattern or to the format or version bits; it is
        // passed over without using up a data bit.
        if (row[xx] != -1) continue;
        bool bit = false;
        // Once the data has run out, the remaining cells take a 0 bit, which is masked like the
        // others, so no cell is left at -1.
        if (bitIndex < numBits) {
          bit = dataBits.get(bitIndex);
          bitIndex++;
        }
        if (maskBit<M>(xx, y)) bit = !bit;
        row[xx] = bit ? 1 : 0;
      }
      y += direction;
    }
    // y has just left the matrix by one row. Turning round and taking one step puts it back on the
    // edge row, where the next column pair begins: -1 becomes 0, and height becomes height - 1.
    direction = -direction;
    y += direction;
    x -= 2;
  }
  return bitIndex;
}

}  // namespace

bool PGSBCMatrixUtil::embedDataBits(const PGSBCBitArray& dataBits, int maskPattern,
                                    PGSBCByteMatrix& matrix, pf::ErrorPtr* error) {
  int placed = 0;
  switch (maskPattern) {
    case -1: placed = placeDataBits<-1>(dataBits, matrix); break;
    case 0: placed = placeDataBits<0>(dataBits, matrix); break;
    case 1: placed = placeDataBits<1>(dataBits, matrix); break;
    case 2: placed = placeDataBits<2>(dataBits, matrix); break;
    case 3: placed = placeDataBits<3>(dataBits, matrix); break;
    case 4: placed = placeDataBits<4>(dataBits, matrix); break;
    case 5: placed = placeDataBits<5>(dataBits, matrix); break;
    case 6: placed = placeDataBits<6>(dataBits, matrix); break;
    case 7: placed = placeDataBits<7>(dataBits, matrix); break;
    default: PGSBCMaskUtil::dataMaskBit(maskPattern, 0, 0);  // raises "Invalid mask pattern."
  }
  // Fewer bits placed than given means that the matrix had too few free cells. Spare cells are no
  // error, since the placement fills them.
  if (placed != dataBits.size()) {
    return matrixFail(error, pf::text::format("Not all bits consumed: %d/%d", placed, dataBits.size()));
  }
  return true;
}

int PGSBCMatrixUtil::findMSBSet(int value) {
  int numDigits = 0;
  // Unsigned, so that the shift brings in zeros and the loop ends for negative values too. The
  // result is the bit length: 0 for 0, 1 for 1, 3 for 5.
  auto v = static_cast<unsigned>(value);
  while (v != 0) {
    v >>= 1;
    numDigits++;
  }
  return numDigits;
}

int PGSBCMatrixUtil::calculateBCHCode(int value, int poly) {
  int msbSetInPoly = findMSBSet(poly);
  // Makes room below the value for the check bits, one fewer than the polynomial has bits.
  value <<= msbSetInPoly - 1;
  // Division with exclusive or in place of subtraction: each round lines the polynomial up with
  // the highest set bit and clears it, until the rest is shorter than the polynomial. Version 7
  // with 0x1F25 starts as 0x7000; one round with 0x1F25 << 2 = 0x7C94 leaves 0xC94.
  while (findMSBSet(value) >= msbSetInPoly) {
    value ^= poly << (findMSBSet(value) - msbSetInPoly);
  }
  return value;
}

bool PGSBCMatrixUtil::makeTypeInfoBits(const PGSBCErrorCorrectionLevel& ecLevel, int maskPattern,
                                       PGSBCBitArray& bits, pf::ErrorPtr* error) {
  if (!PGSBCQRCode::isValidMaskPattern(maskPattern)) return matrixFail(error, "Invalid mask pattern");
  // Level in the upper two bits, mask in the lower three: level bits 1 and mask 5 give 13. Its
  // check bits are 0x30A, so the 15 bits read 0x370A, and 0x6318 after the exclusive or with
  // 0x5412.
  int typeInfo = (ecLevel.bits() << 3) | maskPattern;
  bits.appendBits(typeInfo, 5);
  int bchCode = calculateBCHCode(typeInfo, kTypeInfoPoly);
  bits.appendBits(bchCode, 10);
  PGSBCBitArray maskBits;
  maskBits.appendBits(kTypeInfoMaskPattern, 15);
  // Five zero data bits have zero check bits as well; without this step such a symbol would carry
  // 15 light format modules.
  bits.xorWith(maskBits);
  if (bits.size() != 15) {
    return matrixFail(error, pf::text::format("should not happen but we got: %d", bits.size()));
  }
  return true;
}

bool PGSBCMatrixUtil::makeVersionInfoBits(int version, PGSBCBitArray& bits, pf::ErrorPtr* error) {
  bits.appendBits(version, 6);
  int bchCode = calculateBCHCode(version, kVersionInfoPoly);
  bits.appendBits(bchCode, 12);
  // The array has to come in empty: 6 + 12 bits make 18, and anything already in it fails this
  // test.
  if (bits.size() != 18) {
    return matrixFail(error, pf::text::format("should not happen but we got: %d", bits.size()));
  }
  return true;
}

bool PGSBCMatrixUtil::embedTimingPatterns(PGSBCByteMatrix& matrix) {
  // The first and last eight cells of both lines lie in the finder patterns and separators. Even
  // indexes are dark, starting with 8.
  for (int i = 8; i < matrix.width() - 8; i++) {
    int bit = (i + 1) % 2;
    if (!isValidValue(matrix.getX(i, 6))) return false;
    if (isEmpty(matrix.getX(i, 6))) matrix.setX(i, 6, bit);
    if (!isValidValue(matrix.getX(6, i))) return false;
    if (isEmpty(matrix.getX(6, i))) matrix.setX(6, i, bit);
  }
  return true;
}

bool PGSBCMatrixUtil::embedDarkDotAtLeftBottomCorner(PGSBCByteMatrix& matrix) {
  // The cell may be unset or dark already; a light one means that another pattern has claimed it.
  if (matrix.getX(8, matrix.height() - 8) == 0) return false;
  matrix.setX(8, matrix.height() - 8, 1);
  return true;
}

bool PGSBCMatrixUtil::embedHorizontalSeparationPattern(int xStart, int yStart,
                                                       PGSBCByteMatrix& matrix) {
  // Eight cells, one more than the finder pattern is wide, so this strip includes the corner.
  for (int x = 0; x < 8; x++) {
    if (!isEmpty(matrix.getX(xStart + x, yStart))) return false;
    matrix.setX(xStart + x, yStart, 0);
  }
  return true;
}

bool PGSBCMatrixUtil::embedVerticalSeparationPattern(int xStart, int yStart,
                                                     PGSBCByteMatrix& matrix) {
  // Seven cells only: the horizontal strip has already set the corner, and including it here would
  // fail the test for an empty cell.
  for (int y = 0; y < 7; y++) {
    if (!isEmpty(matrix.getX(xStart, yStart + y))) return false;
    matrix.setX(xStart, yStart + y, 0);
  }
  return true;
}

bool PGSBCMatrixUtil::embedPositionAdjustmentPattern(int xStart, int yStart,
                                                     PGSBCByteMatrix& matrix) {
  for (int y = 0; y < 5; y++) {
    for (int x = 0; x < 5; x++) {
      // Any overlap is refused, but cells written before it was found stay written.
      if (!isEmpty(matrix.getX(xStart + x, yStart + y))) return false;
      matrix.setX(xStart + x, yStart + y, kPositionAdjustmentPattern[y][x]);
    }
  }
  return true;
}

bool PGSBCMatrixUtil::embedPositionDetectionPattern(int xStart, int yStart,
                                                    PGSBCByteMatrix& matrix) {
  for (int y = 0; y < 7; y++) {
    for (int x = 0; x < 7; x++) {
      if (!isEmpty(matrix.getX(xStart + x, yStart + y))) return false;
      matrix.setX(xStart + x, yStart + y, kPositionDetectionPattern[y][x]);
    }
  }
  return true;
}

bool PGSBCMatrixUtil::embedPositionDetectionPatternsAndSeparators(PGSBCByteMatrix& matrix) {
  const int pdpWidth = 7;
  const int w = matrix.width();
  const int h = matrix.height();
  // QR symbols are square, so the width also gives the row of the lower left pattern, and further
  // down the height gives a column.
  if (!embedPositionDetectionPattern(0, 0, matrix) ||
      !embedPositionDetectionPattern(w - pdpWidth, 0, matrix) ||
      !embedPositionDetectionPattern(0, w - pdpWidth, matrix)) {
    return false;
  }
  const int hspWidth = 8;
  if (!embedHorizontalSeparationPattern(0, hspWidth - 1, matrix) ||
      !embedHorizontalSeparationPattern(w - hspWidth, hspWidth - 1, matrix) ||
      !embedHorizontalSeparationPattern(0, w - hspWidth, matrix)) {
    return false;
  }
  const int vspSize = 7;
  return embedVerticalSeparationPattern(vspSize, 0, matrix) &&
         embedVerticalSeparationPattern(h - vspSize - 1, 0, matrix) &&
         embedVerticalSeparationPattern(vspSize, h - vspSize, matrix);
}

bool PGSBCMatrixUtil::maybeEmbedPositionAdjustmentPatterns(int version, PGSBCByteMatrix& matrix) {
  // Version 1 has no alignment patterns.
  if (version < 2) return true;
  auto v = PGSBCQRCodeVersion::versionForNumber(version);
  if (!v) return false;
  const std::vector<int>& coordinates = v->alignmentPatternCenters();
  for (int y : coordinates) {
    for (int x : coordinates) {
      // The centres form a grid, and those falling on the three finder patterns are already
      // occupied and skipped. Version 7 has centres 6, 22 and 38: nine pairs, of which (6, 6),
      // (38, 6) and (6, 38) drop out, leaving six.
      if (!isEmpty(matrix.getX(x, y))) continue;
      // The centre less 2 is the top left corner of the 5 x 5 pattern. A free centre with an
      // occupied cell around it makes the whole step fail.
      if (!embedPositionAdjustmentPattern(x - 2, y - 2, matrix)) return false;
    }
  }
  return true;
}

}  // namespace vsec
