/*
 * Checks, reads and prints the result of a QR encoding. The fields are filled from outside, so
 * isValid is what tells a complete symbol from a partial one. Reading a cell needs a matrix to be
 * present, while the printed form copes with missing parts.
 */
#include "VsecSecurity/barcode/PGSBCQRCode.h"

#include "VsecSecurity/barcode/PGSBCException.h"
#include "platform/foundation/Text.h"

namespace vsec {

bool PGSBCQRCode::isValid() const {
  // The matrix pointer is tested before the width comparisons that dereference it, so that order
  // must stay. The byte counts must add up: 16 data and 10 check bytes need a total of 26.
  return mode && ecLevel && version != -1 && matrixWidth != -1 && maskPattern != -1 &&
         numTotalBytes != -1 && numDataBytes != -1 && numECBytes != -1 && numRSBlocks != -1 &&
         isValidMaskPattern(maskPattern) && numTotalBytes == numDataBytes + numECBytes && matrix &&
         matrixWidth == matrix->width() && matrix->width() == matrix->height();
}

int PGSBCQRCode::atX(int x, int y) const {
  // The matrix is dereferenced without a test, so it must be set. A cell still empty (-1) raises
  // as well.
  int value = matrix->getX(x, y);
  if (value != 0 && value != 1) PGSBCException::internalInconsistency("Bad value");
  return value;
}

std::string PGSBCQRCode::description() const {
  std::string out;
  out.reserve(200);
  // Usable on a half-filled object: missing objects print as "(null)" and unset numbers as -1.
  out += "<<\n mode: " + (mode ? mode->name() : std::string("(null)"));
  out += "\n ecLevel: " + (ecLevel ? ecLevel->name() : std::string("(null)"));
  out += pf::text::format("\n version: %d", version);
  out += pf::text::format("\n matrixWidth: %d", matrixWidth);
  out += pf::text::format("\n maskPattern: %d", maskPattern);
  out += pf::text::format("\n numTotalBytes: %d", numTotalBytes);
  out += pf::text::format("\n numDataBytes: %d", numDataBytes);
  out += pf::text::format("\n numECBytes: %d", numECBytes);
  out += pf::text::format("\n numRSBlocks: %d", numRSBlocks);
  if (matrix) {
    out += "\n matrix:\n" + matrix->description();
  } else {
    out += "\n matrix: (null)\n";
  }
  out += ">>\n";
  return out;
}

}  // namespace vsec
