// PGSBCMatrixUtil — places a QR symbol's modules into a byte matrix as
// ISO/IEC 18004 lays them out: finder patterns and separators, the dark
// module, alignment and timing patterns, format and version information, and
// the data bits in the two-column zig-zag with a data mask applied.
//
// Failures are errors of domain "BCErrorDomain", code 1002. A failed build
// leaves the matrix partly filled; the next build clears it first.
#pragma once

#include "VsecSecurity/barcode/PGSBCBitArray.h"
#include "VsecSecurity/barcode/PGSBCByteMatrix.h"
#include "VsecSecurity/barcode/PGSBCErrorCorrectionLevel.h"
#include "platform/foundation/Error.h"

namespace vsec {

inline constexpr const char* kBCErrorDomain = "BCErrorDomain";
inline constexpr int kBCErrorMatrix = 1002;
inline constexpr int kBCErrorEncoding = 1005;

class PGSBCMatrixUtil {
 public:
  static bool buildMatrix(const PGSBCBitArray& dataBits, const PGSBCErrorCorrectionLevel& ecLevel,
                          int version, int maskPattern, PGSBCByteMatrix& matrix, pf::ErrorPtr* error);
  static void clearMatrix(PGSBCByteMatrix& matrix);
  static bool embedBasicPatterns(int version, PGSBCByteMatrix& matrix, pf::ErrorPtr* error);
  static bool embedTypeInfo(const PGSBCErrorCorrectionLevel& ecLevel, int maskPattern,
                            PGSBCByteMatrix& matrix, pf::ErrorPtr* error);
  static bool maybeEmbedVersionInfo(int version, PGSBCByteMatrix& matrix, pf::ErrorPtr* error);
  // maskPattern -1 places the bits unmasked.
  static bool embedDataBits(const PGSBCBitArray& dataBits, int maskPattern, PGSBCByteMatrix& matrix,
                            pf::ErrorPtr* error);
  static int findMSBSet(int value);
  static int calculateBCHCode(int value, int poly);
  static bool makeTypeInfoBits(const PGSBCErrorCorrectionLevel& ecLevel, int maskPattern,
                               PGSBCBitArray& bits, pf::ErrorPtr* error);
  static bool makeVersionInfoBits(int version, PGSBCBitArray& bits, pf::ErrorPtr* error);
  static bool isEmpty(int value) { return value == -1; }
  static bool isValidValue(int value) { return value == -1 || value == 0 || value == 1; }

  // The pattern operations answer false when a cell they would write is
  // already filled (timing: holds an invalid value; dark module: light).
  static bool embedTimingPatterns(PGSBCByteMatrix& matrix);
  static bool embedDarkDotAtLeftBottomCorner(PGSBCByteMatrix& matrix);
  static bool embedHorizontalSeparationPattern(int xStart, int yStart, PGSBCByteMatrix& matrix);
  static bool embedVerticalSeparationPattern(int xStart, int yStart, PGSBCByteMatrix& matrix);
  static bool embedPositionAdjustmentPattern(int xStart, int yStart, PGSBCByteMatrix& matrix);
  static bool embedPositionDetectionPattern(int xStart, int yStart, PGSBCByteMatrix& matrix);
  static bool embedPositionDetectionPatternsAndSeparators(PGSBCByteMatrix& matrix);
  static bool maybeEmbedPositionAdjustmentPatterns(int version, PGSBCByteMatrix& matrix);
};

}  // namespace vsec
