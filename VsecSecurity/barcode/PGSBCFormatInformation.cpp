/*
 * Recovers the level and data mask from the two copies of a symbol's format bits. Both readings
 * are compared with a table of the 32 valid sequences, and the nearest entry is accepted if few
 * enough bits differ.
 */
#include "VsecSecurity/barcode/PGSBCFormatInformation.h"

#include <limits>

namespace vsec {

namespace {
constexpr int kFormatInfoMaskQR = 0x5412;
constexpr int kBitsSetInHalfByte[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The 15-bit masked sequence of 5 data bits (BCH generator 0x537).
constexpr int maskedSequence(int data) {
  // Polynomial division leaves a 10-bit remainder as check bits. Data 1 gives 0x400 ^ 0x537 =
  // 0x137, so the sequence is 0x537, or 0x5125 once masked.
  int value = data << 10;
  for (int bit = 14; bit >= 10; bit--) {
    if (value & (1 << bit)) value ^= 0x537 << (bit - 10);
  }
  return ((data << 10) | value) ^ kFormatInfoMaskQR;
}
}  // namespace

// Bits 3 and 4 are the level, the low three the mask: 13 (01101) means level L, mask 5.
PGSBCFormatInformation::PGSBCFormatInformation(int formatInfo)
    : errorCorrectionLevel_(PGSBCErrorCorrectionLevel::forBits((formatInfo >> 3) & 0x03)),
      dataMask_(static_cast<std::int8_t>(formatInfo & 0x07)) {}

const std::array<std::pair<int, int>, 32>& PGSBCFormatInformation::formatInfoDecodeLookup() {
  static const std::array<std::pair<int, int>, 32> table = [] {
    std::array<std::pair<int, int>, 32> t{};
    for (int i = 0; i < 32; i++) t[i] = {maskedSequence(i), i};
    return t;
  }();
  return table;
}

int PGSBCFormatInformation::numBitsDiffering(int a, int b) {
  std::uint32_t v = static_cast<std::uint32_t>(a ^ b);
  int count = 0;
  for (int i = 0; i < 8; i++) count += kBitsSetInHalfByte[(v >> (i * 4)) & 0x0F];
  return count;
}

std::shared_ptr<PGSBCFormatInformation> PGSBCFormatInformation::decodeFormatInformation(
    int maskedFormatInfo1, int maskedFormatInfo2) {
  auto formatInfo = doDecodeFormatInformation(maskedFormatInfo1, maskedFormatInfo2);
  if (formatInfo) return formatInfo;
  // The table holds masked sequences, so this second try matches symbols whose format bits were
  // written without the mask.
  return doDecodeFormatInformation(maskedFormatInfo1 ^ kFormatInfoMaskQR,
                                   maskedFormatInfo2 ^ kFormatInfoMaskQR);
}

std::shared_ptr<PGSBCFormatInformation> PGSBCFormatInformation::doDecodeFormatInformation(
    int maskedFormatInfo1, int maskedFormatInfo2) {
  int bestDifference = std::numeric_limits<int>::max();
  int bestFormatInfo = 0;
  for (const auto& [target, data] : formatInfoDecodeLookup()) {
    if (target == maskedFormatInfo1 || target == maskedFormatInfo2) {
      return std::make_shared<PGSBCFormatInformation>(data);
    }
    int bitsDifference = numBitsDiffering(maskedFormatInfo1, target);
    if (bitsDifference < bestDifference) {
      bestFormatInfo = data;
      bestDifference = bitsDifference;
    }
    if (maskedFormatInfo1 != maskedFormatInfo2) {
      bitsDifference = numBitsDiffering(maskedFormatInfo2, target);
      if (bitsDifference < bestDifference) {
        bestFormatInfo = data;
        bestDifference = bitsDifference;
      }
    }
  }
  // Valid sequences differ in at least 7 bits, so a reading with up to 3 wrong bits has one
  // nearest entry. Beyond that the result is null.
  if (bestDifference <= 3) return std::make_shared<PGSBCFormatInformation>(bestFormatInfo);
  return nullptr;
}

}  // namespace vsec
