// PGSBCFormatInformation — the level and data mask of a QR symbol as read
// from its 15 format bits, with the decoding that tolerates up to 3 wrong bits.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "VsecSecurity/barcode/PGSBCErrorCorrectionLevel.h"

namespace vsec {

class PGSBCFormatInformation {
 public:
  // The 5 data bits: level from bits 3 and 4, mask from bits 0 to 2.
  explicit PGSBCFormatInformation(int formatInfo);

  const std::shared_ptr<const PGSBCErrorCorrectionLevel>& errorCorrectionLevel() const {
    return errorCorrectionLevel_;
  }
  std::int8_t dataMask() const { return dataMask_; }
  bool isEqual(const PGSBCFormatInformation& other) const {
    return errorCorrectionLevel_ == other.errorCorrectionLevel_ && dataMask_ == other.dataMask_;
  }
  std::uint64_t hash() const {
    return static_cast<std::uint64_t>((errorCorrectionLevel_->ordinal() << 3) | dataMask_);
  }

  static int numBitsDiffering(int a, int b);
  // The two sampled copies as read, then both unmasked with 0x5412; null when
  // no valid sequence is within 3 bits.
  static std::shared_ptr<PGSBCFormatInformation> decodeFormatInformation(int maskedFormatInfo1,
                                                                          int maskedFormatInfo2);
  static std::shared_ptr<PGSBCFormatInformation> doDecodeFormatInformation(int maskedFormatInfo1,
                                                                            int maskedFormatInfo2);
  // The 32 valid masked sequences, each with its 5 data bits, in data order.
  static const std::array<std::pair<int, int>, 32>& formatInfoDecodeLookup();

 private:
  std::shared_ptr<const PGSBCErrorCorrectionLevel> errorCorrectionLevel_;
  std::int8_t dataMask_;
};

}  // namespace vsec
