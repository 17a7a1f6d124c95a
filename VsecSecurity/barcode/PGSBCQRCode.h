// PGSBCQRCode — what the QR encoder made: mode, level, version, sizes, mask
// and the module matrix (0 light, 1 dark). Numbers start at -1 (unset).
#pragma once

#include <memory>
#include <string>

#include "VsecSecurity/barcode/PGSBCByteMatrix.h"
#include "VsecSecurity/barcode/PGSBCErrorCorrectionLevel.h"
#include "VsecSecurity/barcode/PGSBCMode.h"

namespace vsec {

class PGSBCQRCode {
 public:
  std::shared_ptr<const PGSBCMode> mode;
  std::shared_ptr<const PGSBCErrorCorrectionLevel> ecLevel;
  int version = -1;
  int matrixWidth = -1;
  int maskPattern = -1;
  int numTotalBytes = -1;
  int numDataBytes = -1;
  int numECBytes = -1;
  int numRSBlocks = -1;
  std::shared_ptr<PGSBCByteMatrix> matrix;

  static bool isValidMaskPattern(int maskPattern) { return static_cast<unsigned>(maskPattern) < 8u; }
  bool isValid() const;
  // The cell at (x, y); raises "Bad value" for a cell other than 0 or 1.
  int atX(int x, int y) const;
  std::string description() const;
};

}  // namespace vsec
