// PGSBCQRCodeVersion — the forty QR versions (ISO/IEC 18004 model 2) with
// their error-correction block structures for L, M, Q, H and their alignment
// pattern centres. The table is made once and read-only afterwards.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCBitMatrix.h"
#include "VsecSecurity/barcode/PGSBCErrorCorrectionLevel.h"
#include "VsecSecurity/barcode/PGSBCQRCodeECBlocks.h"

namespace vsec {

class PGSBCQRCodeVersion {
 public:
  PGSBCQRCodeVersion(int versionNumber, std::vector<int> alignmentPatternCenters,
                     PGSBCQRCodeECBlocks ecBlocks1, PGSBCQRCodeECBlocks ecBlocks2,
                     PGSBCQRCodeECBlocks ecBlocks3, PGSBCQRCodeECBlocks ecBlocks4);

  // Null outside 1 to 40.
  static std::shared_ptr<const PGSBCQRCodeVersion> versionForNumber(int versionNumber);
  // Null unless dimension mod 4 is 1.
  static std::shared_ptr<const PGSBCQRCodeVersion> provisionalVersionForDimension(int dimension);
  // The version whose 18 information bits are within 3 bits of `versionBits`.
  static std::shared_ptr<const PGSBCQRCodeVersion> decodeVersionInformation(int versionBits);
  // The 34 version information sequences of versions 7 to 40.
  static const std::array<int, 34>& versionDecodeInfo();

  int versionNumber() const { return versionNumber_; }
  const std::vector<int>& alignmentPatternCenters() const { return alignmentPatternCenters_; }
  int totalCodewords() const { return totalCodewords_; }
  int dimensionForVersion() const { return 17 + 4 * versionNumber_; }
  const PGSBCQRCodeECBlocks& ecBlocksForLevel(const PGSBCErrorCorrectionLevel& level) const {
    return ecBlocks_[level.ordinal()];
  }
  // The function modules (finders with separators and format areas, timing,
  // alignment and version information) set.
  std::shared_ptr<PGSBCBitMatrix> buildFunctionPattern() const;
  std::string description() const { return std::to_string(versionNumber_); }

 private:
  int versionNumber_;
  std::vector<int> alignmentPatternCenters_;
  std::vector<PGSBCQRCodeECBlocks> ecBlocks_;
  int totalCodewords_;
};

}  // namespace vsec
