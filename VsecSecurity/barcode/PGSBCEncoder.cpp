/*
 * Runs a text through a chain of bit arrays to a finished module matrix. The hinted encode drives
 * the steps: pick a mode, encode the payload, size the version, then write header, count and
 * payload, pad to capacity, split into blocks with check bytes, and place the result under the
 * best mask. The order matters because the count field, the padding and the block split depend on
 * the sizes initQRCode stores in the record. The helpers share no state beyond the bit arrays and
 * the record passed between them, and a step that fails ends the run at once.
 */
#include "VsecSecurity/barcode/PGSBCEncoder.h"

#include <algorithm>
#include <limits>

#include "VsecSecurity/barcode/PGSBCBlockPair.h"
#include "VsecSecurity/barcode/PGSBCCharacterSetECI.h"
#include "VsecSecurity/barcode/PGSBCGenericGF.h"
#include "VsecSecurity/barcode/PGSBCMaskUtil.h"
#include "VsecSecurity/barcode/PGSBCMatrixUtil.h"
#include "VsecSecurity/barcode/PGSBCReedSolomonEncoder.h"
#include "platform/foundation/Text.h"

namespace vsec {

namespace {

// Indexed by character code: digits give 0 to 9, capitals 10 to 35, and nine other characters 36
// to 44, with -1 for the rest. Lowercase letters lie past the end of the table, so a text holding
// one cannot be alphanumeric.
constexpr int kAlphanumericTable[96] = {
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x00-0x0f
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,  // 0x10-0x1f
    36, -1, -1, -1, 37, 38, -1, -1, -1, -1, 39, 40, -1, 41, 42, 43,  // 0x20-0x2f
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  44, -1, -1, -1, -1, -1,  // 0x30-0x3f
    -1, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,  // 0x40-0x4f
    25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, -1, -1, -1, -1, -1,  // 0x50-0x5f
};

// A byte segment in this encoding gets no ECI header, so changing it changes which symbols carry
// one.
constexpr StringEncoding kDefaultByteModeEncoding = encoding::kISOLatin1;
constexpr int kNumMaskPatterns = 8;

// Returns false so that a caller can report and leave in one statement. A null error pointer drops
// the message but not the failure.
bool fail(pf::ErrorPtr* error, const std::string& message) {
  if (error) *error = pf::Error::withMessage(kBCErrorDomain, kBCErrorEncoding, message);
  return false;
}

// Content the character set cannot represent is refused: a symbol with an
// empty segment would read as something other than what was asked for.
bool failUnrepresentable(pf::ErrorPtr* error) {
  return fail(error, "Content cannot be represented in the character set");
}

}  // namespace

bool PGSBCEncoder::encode(const std::string& content, const Level& ecLevel, PGSBCQRCode& qrCode,
                          pf::ErrorPtr* error) {
  return encode(content, ecLevel, nullptr, qrCode, error);
}

// The record is filled in place as the steps succeed, so after a false return it may already hold
// a version and sizes but no new matrix. Callers should go by the return value, not by the fields.
bool PGSBCEncoder::encode(const std::string& content, const Level& ecLevel,
                          const PGSBCEncodeHints* hints, PGSBCQRCode& qrCode, pf::ErrorPtr* error) {
  StringEncoding encoding = kDefaultByteModeEncoding;
  if (hints && hints->encoding() != 0) encoding = hints->encoding();

  std::shared_ptr<const PGSBCMode> mode = chooseMode(content, encoding);

  std::shared_ptr<const PGSBCCharacterSetECI> eci;
  // An ECI names a character set, which matters for byte segments alone; numeric, alphanumeric and
  // Kanji segments have their own fixed codes. If the lookup gives null, the symbol is written
  // without a header.
  if (mode == PGSBCMode::byteMode() && encoding != kDefaultByteModeEncoding) {
    eci = PGSBCCharacterSetECI::characterSetECIByEncoding(encoding);
  }

  PGSBCBitArray dataBits;
  // The payload goes into its own array first because its length decides the version, and the
  // version decides the width of the count field that stands in front of it.
  if (!appendBytes(content, *mode, dataBits, encoding, error)) return false;

  // The ECI header takes room in the data codewords too. Assignment 26, for example, adds 12 bits,
  // and leaving them out could select a version that is too small.
  int numInputBits = dataBits.size() + (eci ? eciHeaderBits(eci->value()) : 0);
  if (!initQRCode(numInputBits, ecLevel, mode, qrCode, error)) return false;

  PGSBCBitArray headerAndDataBits;
  if (eci) appendECI(*eci, headerAndDataBits);
  appendModeInfo(*mode, headerAndDataBits);
  // Byte mode counts encoded bytes, not characters: an "é" in UTF-8 counts as 2. The other modes
  // count UTF-16 units, which for their characters is one per character.
  int numLetters = mode == PGSBCMode::byteMode() ? dataBits.sizeInBytes()
                                                 : static_cast<int>(pf::text::utf16Length(content));
  if (!appendLengthInfo(numLetters, qrCode.version, *mode, headerAndDataBits, error)) return false;
  headerAndDataBits.appendBitArray(dataBits);

  if (!terminateBits(qrCode.numDataBytes, headerAndDataBits, error)) return false;

  PGSBCBitArray finalBits;
  if (!interleaveWithECBytes(headerAndDataBits, qrCode.numTotalBytes, qrCode.numDataBytes,
                             qrCode.numRSBlocks, finalBits, error)) {
    return false;
  }

  auto matrix = std::make_shared<PGSBCByteMatrix>(qrCode.matrixWidth, qrCode.matrixWidth);
  int maskPattern = chooseMaskPattern(finalBits, ecLevel, qrCode.version, *matrix, error);
  if (maskPattern == -1) return false;
  qrCode.maskPattern = maskPattern;

  // The mask search leaves the matrix holding its last candidate, mask 7, whichever mask won. The
  // symbol is therefore built again with the winning number before it is stored.
  if (!PGSBCMatrixUtil::buildMatrix(finalBits, ecLevel, qrCode.version, maskPattern, *matrix,
                                    error)) {
    return false;
  }
  qrCode.matrix = matrix;
  if (!qrCode.isValid()) return fail(error, "Invalid QR code: " + qrCode.description());
  return true;
}

int PGSBCEncoder::calculateMaskPenalty(const PGSBCByteMatrix& matrix) {
  return PGSBCMaskUtil::penalty(matrix);
}

// The range test guards the table on both sides, so negative codes and codes from 96 on give -1
// rather than an out-of-bounds read.
int PGSBCEncoder::alphanumericCode(int code) {
  if (code >= 0 && code < 96) return kAlphanumericTable[code];
  return -1;
}

std::shared_ptr<const PGSBCMode> PGSBCEncoder::chooseMode(const std::string& content) {
  return chooseMode(content, encoding::kNone);
}

// Under Shift_JIS the choice is between Kanji and byte mode alone, so "1234" becomes a byte
// segment there. Otherwise one character outside the table forces byte mode: "2024" is numeric,
// "A2024" alphanumeric, "a2024" byte. An empty text falls through to byte mode.
std::shared_ptr<const PGSBCMode> PGSBCEncoder::chooseMode(const std::string& content,
                                                          StringEncoding encoding) {
  if (encoding == encoding::kShiftJIS) {
    return isOnlyDoubleByteKanji(content) ? PGSBCMode::kanjiMode() : PGSBCMode::byteMode();
  }
  bool hasNumeric = false;
  bool hasAlphanumeric = false;
  for (char16_t c : pf::text::toUtf16(content)) {
    if (c >= u'0' && c <= u'9') {
      hasNumeric = true;
    } else if (alphanumericCode(c) != -1) {
      hasAlphanumeric = true;
    } else {
      return PGSBCMode::byteMode();
    }
  }
  if (hasAlphanumeric) return PGSBCMode::alphanumericMode();
  if (hasNumeric) return PGSBCMode::numericMode();
  return PGSBCMode::byteMode();
}

// Looks at the lead byte of each pair; the value of the whole pair is checked in appendKanjiBytes.
// A failed conversion becomes an empty string and yields true, so such a text goes to Kanji mode,
// where appendKanjiBytes converts it again and reports the error.
bool PGSBCEncoder::isOnlyDoubleByteKanji(const std::string& content) {
  std::string bytes = convertFromUtf8(content, encoding::kShiftJIS).value_or(std::string());
  if (bytes.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    int byte1 = static_cast<std::uint8_t>(bytes[i]);
    if ((byte1 < 0x81 || byte1 > 0x9F) && (byte1 < 0xE0 || byte1 > 0xEB)) return false;
  }
  return true;
}

namespace {

// Inverts the data modules (isData 1) that mask M covers.
template <int M>
void applyMask(PGSBCByteMatrix& matrix, const std::vector<std::uint8_t>& isData) {
  // The mask number is a template argument, so the seven unused formulas drop out at compile time
  // and the inner loop evaluates one. isData must have the matrix's width and row order.
  const int width = matrix.width();
  const int height = matrix.height();
  for (int y = 0; y < height; y++) {
    std::int8_t* row = matrix.row(y);
    const std::uint8_t* data = isData.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; x++) {
      bool masked = false;
      // y is the row and x the column. With mask 5, the cell y=2, x=3 has product 6, giving 0 + 0,
      // and is masked; y=1, x=1 gives 1 + 1 and is not.
      if constexpr (M == 0) masked = ((y + x) & 1) == 0;
      if constexpr (M == 1) masked = (y & 1) == 0;
      if constexpr (M == 2) masked = x % 3 == 0;
      if constexpr (M == 3) masked = (y + x) % 3 == 0;
      if constexpr (M == 4) masked = (((y / 2) + (x / 3)) & 1) == 0;
      if constexpr (M == 5) masked = ((y * x) & 1) + ((y * x) % 3) == 0;
      if constexpr (M == 6) masked = ((((y * x) & 1) + ((y * x) % 3)) & 1) == 0;
      if constexpr (M == 7) masked = ((((y * x) % 3) + ((y + x) & 1)) & 1) == 0;
      // Both operands of the AND are 0 or 1, so the XOR flips a data module between 0 and 1 and
      // leaves function patterns, whose isData is 0, as they were.
      row[x] = static_cast<std::int8_t>(row[x] ^ (data[x] & static_cast<std::uint8_t>(masked)));
    }
  }
}

}  // namespace

int PGSBCEncoder::chooseMaskPattern(const PGSBCBitArray& bits, const Level& ecLevel, int version,
                                    PGSBCByteMatrix& matrix, pf::ErrorPtr* error) {
  // Every candidate is the same symbol but for the format bits and the mask
  // over the data modules. The function patterns and the unmasked data are
  // placed once; each candidate is that matrix with its format bits and its
  // mask applied, the same cells as a build from scratch with that mask.
  PGSBCMatrixUtil::clearMatrix(matrix);
  // Format and version bits must be in place before the free cells are recorded, or their cells
  // would be taken for data and masked. The mask number 0 is a placeholder here; the loop writes
  // the real format bits for each candidate.
  if (!PGSBCMatrixUtil::embedBasicPatterns(version, matrix, error) ||
      !PGSBCMatrixUtil::embedTypeInfo(ecLevel, 0, matrix, error) ||
      !PGSBCMatrixUtil::maybeEmbedVersionInfo(version, matrix, error)) {
    return -1;
  }
  const int cellCount = matrix.width() * matrix.height();
  std::vector<std::uint8_t> isData(static_cast<std::size_t>(cellCount));
  const std::int8_t* cells = matrix.row(0);
  // A cell still at -1 has been claimed by no pattern, so it belongs to the data. This has to be
  // read before embedDataBits fills those cells. Indexing from row 0 relies on the rows lying one
  // after another in memory.
  for (int i = 0; i < cellCount; i++) isData[i] = cells[i] == -1 ? 1 : 0;
  if (!PGSBCMatrixUtil::embedDataBits(bits, -1, matrix, error)) return -1;
  const PGSBCByteMatrix unmasked = matrix;

  int minPenalty = std::numeric_limits<int>::max();
  int bestMaskPattern = -1;
  for (int maskPattern = 0; maskPattern < kNumMaskPatterns; maskPattern++) {
    // Mask 0 can work on the matrix as it stands, since nothing has been masked yet. Later
    // candidates start from the copy, because otherwise the masks would pile up on one another.
    if (maskPattern > 0) matrix = unmasked;
    // The format bits name the mask and count towards the penalty like other modules, so they must
    // match the candidate before it is scored.
    if (!PGSBCMatrixUtil::embedTypeInfo(ecLevel, maskPattern, matrix, error)) return -1;
    switch (maskPattern) {
      case 0: applyMask<0>(matrix, isData); break;
      case 1: applyMask<1>(matrix, isData); break;
      case 2: applyMask<2>(matrix, isData); break;
      case 3: applyMask<3>(matrix, isData); break;
      case 4: applyMask<4>(matrix, isData); break;
      case 5: applyMask<5>(matrix, isData); break;
      case 6: applyMask<6>(matrix, isData); break;
      default: applyMask<7>(matrix, isData); break;
    }
    int penalty = calculateMaskPenalty(matrix);
    if (penalty < minPenalty) {
      minPenalty = penalty;
      bestMaskPattern = maskPattern;
    }
  }
  return bestMaskPattern;
}

// Tries versions 1 to 40 in turn and stops at the first fit. Numbers are written to the record on
// success alone, but level and mode are set even when no version fits.
bool PGSBCEncoder::initQRCode(int numInputBits, const Level& ecLevel,
                              std::shared_ptr<const PGSBCMode> mode, PGSBCQRCode& qrCode,
                              pf::ErrorPtr* error) {
  // The level arrives as a plain reference, so its bits are used to fetch the shared instance,
  // which the record can hold without depending on the caller's object.
  qrCode.ecLevel = PGSBCErrorCorrectionLevel::forBits(ecLevel.bits());
  qrCode.mode = mode;
  for (int versionNum = 1; versionNum <= 40; versionNum++) {
    auto version = PGSBCQRCodeVersion::versionForNumber(versionNum);
    int numBytes = version->totalCodewords();
    const PGSBCQRCodeECBlocks& ecBlocks = version->ecBlocksForLevel(ecLevel);
    int numEcBytes = ecBlocks.totalECCodewords();
    int numRSBlocks = ecBlocks.numBlocks();
    int numDataBytes = numBytes - numEcBytes;
    // The need is worked out afresh per version because the count field grows with it. Five bytes
    // in byte mode at version 1 take 40 + 4 + 8 = 52 bits, so 7 codewords.
    if (numDataBytes >= totalInputBytes(numInputBits, *version, *mode)) {
      qrCode.version = versionNum;
      qrCode.numTotalBytes = numBytes;
      qrCode.numDataBytes = numDataBytes;
      qrCode.numRSBlocks = numRSBlocks;
      qrCode.numECBytes = numEcBytes;
      qrCode.matrixWidth = version->dimensionForVersion();
      return true;
    }
  }
  return fail(error, "Cannot find proper rs block info (input data too big?)");
}

int PGSBCEncoder::totalInputBytes(int numInputBits, const PGSBCQRCodeVersion& version,
                                  const PGSBCMode& mode) {
  int modeInfoBits = 4;
  int charCountBits = mode.characterCountBits(version);
  int totalBits = numInputBits + modeInfoBits + charCountBits;
  // Rounds up to whole codewords. "HELLO WORLD" has 61 alphanumeric bits; with 4 for the mode and
  // 9 for the version 1 count that is 74 bits, or 10 bytes.
  return (totalBits + 7) / 8;
}

// Fills the data area exactly: up to four zero bits as terminator, zeros to the byte boundary,
// then alternating pad bytes. With 74 bits and 16 data bytes, 4 zeros give 78, 2 more give 80, and
// six pad bytes bring it to 128. A full array gets no terminator, and one with fewer than four
// bits left gets a shorter one.
bool PGSBCEncoder::terminateBits(int numDataBytes, PGSBCBitArray& bits, pf::ErrorPtr* error) {
  int capacity = numDataBytes << 3;
  if (bits.size() > capacity) {
    return fail(error, pf::text::format("data bits cannot fit in the QR Code %d > %d", bits.size(),
                                        capacity));
  }
  for (int i = 0; i < 4 && bits.size() < capacity; ++i) bits.appendBit(false);
  int numBitsInLastByte = bits.size() & 0x07;
  if (numBitsInLastByte > 0) {
    for (int i = numBitsInLastByte; i < 8; i++) bits.appendBit(false);
  }
  int numPaddingBytes = numDataBytes - bits.sizeInBytes();
  for (int i = 0; i < numPaddingBytes; ++i) bits.appendBits((i & 0x01) == 0 ? 0xEC : 0x11, 8);
  if (bits.size() != capacity) return fail(error, "Bits size does not equal capacity");
  return true;
}

// Spreads the codewords over blocks that differ by at most one data byte, the shorter ones first.
// For 134 total and 62 data bytes in 4 blocks, 134 % 4 = 2 blocks are long: blocks 0 and 1 get 15
// data bytes, blocks 2 and 3 get 16, and all have 18 check bytes.
bool PGSBCEncoder::numDataBytesAndNumECBytesForBlockID(int numTotalBytes, int numDataBytes,
                                                       int numRSBlocks, int blockID,
                                                       int* numDataBytesInBlock,
                                                       int* numECBytesInBlock,
                                                       pf::ErrorPtr* error) {
  if (blockID >= numRSBlocks) return fail(error, "Block ID too large");
  int numRsBlocksInGroup2 = numTotalBytes % numRSBlocks;
  int numRsBlocksInGroup1 = numRSBlocks - numRsBlocksInGroup2;
  int numTotalBytesInGroup1 = numTotalBytes / numRSBlocks;
  int numTotalBytesInGroup2 = numTotalBytesInGroup1 + 1;
  int numDataBytesInGroup1 = numDataBytes / numRSBlocks;
  int numDataBytesInGroup2 = numDataBytesInGroup1 + 1;
  int numEcBytesInGroup1 = numTotalBytesInGroup1 - numDataBytesInGroup1;
  int numEcBytesInGroup2 = numTotalBytesInGroup2 - numDataBytesInGroup2;
  if (numEcBytesInGroup1 != numEcBytesInGroup2) return fail(error, "EC bytes mismatch");
  if (numTotalBytes != (numDataBytesInGroup1 + numEcBytesInGroup1) * numRsBlocksInGroup1 +
                           (numDataBytesInGroup2 + numEcBytesInGroup2) * numRsBlocksInGroup2) {
    return fail(error, "Total bytes mismatch");
  }
  if (blockID < numRsBlocksInGroup1) {
    *numDataBytesInBlock = numDataBytesInGroup1;
    *numECBytesInBlock = numEcBytesInGroup1;
  } else {
    *numDataBytesInBlock = numDataBytesInGroup2;
    *numECBytesInBlock = numEcBytesInGroup2;
  }
  return true;
}

// Expects bits already padded by terminateBits and an empty result, since the final check compares
// the whole size of result with numTotalBytes.
bool PGSBCEncoder::interleaveWithECBytes(const PGSBCBitArray& bits, int numTotalBytes,
                                         int numDataBytes, int numRSBlocks, PGSBCBitArray& result,
                                         pf::ErrorPtr* error) {
  if (bits.sizeInBytes() != numDataBytes) {
    return fail(error, "Number of bits and data bytes does not match");
  }
  int dataBytesOffset = 0;
  int maxNumDataBytes = 0;
  int maxNumEcBytes = 0;
  std::vector<PGSBCBlockPair> blocks;
  blocks.reserve(static_cast<std::size_t>(std::max(numRSBlocks, 0)));
  // One encoder for the symbol: its generator is built once and shared by
  // every block (all blocks of a symbol have the same check length).
  PGSBCReedSolomonEncoder rsEncoder(PGSBCGenericGF::QrCodeField256());
  std::vector<std::uint8_t> dataBytes;
  std::vector<int> toEncode;
  for (int i = 0; i < numRSBlocks; ++i) {
    int numDataBytesInBlock = 0;
    int numEcBytesInBlock = 0;
    if (!numDataBytesAndNumECBytesForBlockID(numTotalBytes, numDataBytes, numRSBlocks, i,
                                             &numDataBytesInBlock, &numEcBytesInBlock, error)) {
      return false;
    }
    dataBytes.assign(static_cast<std::size_t>(numDataBytesInBlock), 0);
    bits.toBytes(8 * dataBytesOffset, dataBytes.data(), 0, numDataBytesInBlock);
    toEncode.assign(static_cast<std::size_t>(numDataBytesInBlock + numEcBytesInBlock), 0);
    // The Reed-Solomon encoder works in place on ints: data at the front, check values written
    // into the tail, which is then narrowed back to bytes.
    for (int k = 0; k < numDataBytesInBlock; k++) toEncode[k] = dataBytes[k];
    rsEncoder.encode(toEncode.data(), static_cast<int>(toEncode.size()), numEcBytesInBlock);
    std::vector<std::uint8_t> ecBytes(static_cast<std::size_t>(numEcBytesInBlock));
    for (int k = 0; k < numEcBytesInBlock; k++) {
      ecBytes[k] = static_cast<std::uint8_t>(toEncode[numDataBytesInBlock + k]);
    }
    blocks.emplace_back(dataBytes.data(), static_cast<unsigned>(numDataBytesInBlock),
                        ecBytes.data(), static_cast<unsigned>(numEcBytesInBlock));
    maxNumDataBytes = std::max(maxNumDataBytes, numDataBytesInBlock);
    maxNumEcBytes = std::max(maxNumEcBytes, numEcBytesInBlock);
    dataBytesOffset += numDataBytesInBlock;
  }
  // Catches a split whose blocks together cover more or less than the data area, before anything
  // is written to result.
  if (numDataBytes != dataBytesOffset) return fail(error, "Data bytes does not match offset");

  result.ensureCapacity(result.size() + numTotalBytes * 8);
  // Takes byte i of each block in turn, so damage in one spot is shared among blocks. In the
  // 62-byte example, rounds 0 to 14 write four bytes each and round 15 writes two, as the short
  // blocks have run out.
  for (int i = 0; i < maxNumDataBytes; ++i) {
    for (const PGSBCBlockPair& block : blocks) {
      if (i < block.length()) result.appendBits(block.dataBytes()[i], 8);
    }
  }
  for (int i = 0; i < maxNumEcBytes; ++i) {
    for (const PGSBCBlockPair& block : blocks) {
      if (i < block.errorCorrectionLength()) result.appendBits(block.errorCorrectionBytes()[i], 8);
    }
  }
  if (numTotalBytes != result.sizeInBytes()) {
    return fail(error, pf::text::format("Interleaving error: %d and %d differ.", numTotalBytes,
                                        result.sizeInBytes()));
  }
  return true;
}

// Computes the check bytes of a single block on the same layout as interleaveWithECBytes, but
// builds its own encoder on each call.
std::vector<std::uint8_t> PGSBCEncoder::generateECBytes(const std::uint8_t* dataBytes,
                                                        int numDataBytes, int numEcBytesInBlock) {
  int numBytes = numDataBytes + numEcBytesInBlock;
  std::vector<int> toEncode(static_cast<std::size_t>(numBytes), 0);
  for (int i = 0; i < numDataBytes; i++) toEncode[i] = dataBytes[i];
  PGSBCReedSolomonEncoder encoder(PGSBCGenericGF::QrCodeField256());
  encoder.encode(toEncode.data(), numBytes, numEcBytesInBlock);
  std::vector<std::uint8_t> ecBytes(static_cast<std::size_t>(numEcBytesInBlock));
  for (int i = 0; i < numEcBytesInBlock; i++) {
    ecBytes[i] = static_cast<std::uint8_t>(toEncode[numDataBytes + i]);
  }
  return ecBytes;
}

void PGSBCEncoder::appendModeInfo(const PGSBCMode& mode, PGSBCBitArray& bits) {
  bits.appendBits(mode.bits(), 4);
}

// The version must be the one initQRCode chose, as it sets the field width. An 8-bit field takes
// counts up to 255; 256 is refused rather than cut off.
bool PGSBCEncoder::appendLengthInfo(int numLetters, int version, const PGSBCMode& mode,
                                    PGSBCBitArray& bits, pf::ErrorPtr* error) {
  auto qrVersion = PGSBCQRCodeVersion::versionForNumber(version);
  int numBits = mode.characterCountBits(*qrVersion);
  if (numLetters >= (1 << numBits)) {
    return fail(error, pf::text::format("%d is bigger than %d", numLetters, (1 << numBits) - 1));
  }
  bits.appendBits(numLetters, numBits);
  return true;
}

bool PGSBCEncoder::appendBytes(const std::string& content, const PGSBCMode& mode,
                               PGSBCBitArray& bits, StringEncoding encoding, pf::ErrorPtr* error) {
  switch (mode.bits()) {
    case 0x1: appendNumericBytes(content, bits); return true;
    case 0x2: return appendAlphanumericBytes(content, bits, error);
    case 0x4: return append8BitBytes(content, bits, encoding, error);
    case 0x8: return appendKanjiBytes(content, bits, error);
    default: return fail(error, "Invalid mode: " + mode.name());
  }
}

// Packs three digits into 10 bits, a remaining pair into 7 and a single digit into 4. "01234567"
// becomes 12, 345 and 67, 27 bits in all. The characters are not checked, so the caller must pass
// digits only, as chooseMode ensures for numeric mode.
void PGSBCEncoder::appendNumericBytes(const std::string& content, PGSBCBitArray& bits) {
  std::u16string s = pf::text::toUtf16(content);
  const std::size_t length = s.size();
  std::size_t i = 0;
  while (i < length) {
    int num1 = s[i] - u'0';
    if (i + 2 < length) {
      int num2 = s[i + 1] - u'0';
      int num3 = s[i + 2] - u'0';
      bits.appendBits(num1 * 100 + num2 * 10 + num3, 10);
      i += 3;
    } else if (i + 1 < length) {
      int num2 = s[i + 1] - u'0';
      bits.appendBits(num1 * 10 + num2, 7);
      i += 2;
    } else {
      bits.appendBits(num1, 4);
      i++;
    }
  }
}

// Packs pairs as first * 45 + second, at most 44 * 45 + 44 = 2024, which fits 11 bits; an odd last
// character takes 6. "AC" gives 10 * 45 + 12 = 462. On a bad character, pairs already appended
// stay in bits.
bool PGSBCEncoder::appendAlphanumericBytes(const std::string& content, PGSBCBitArray& bits,
                                           pf::ErrorPtr* error) {
  std::u16string s = pf::text::toUtf16(content);
  const std::size_t length = s.size();
  std::size_t i = 0;
  while (i < length) {
    int code1 = alphanumericCode(s[i]);
    if (code1 == -1) {
      if (error) *error = pf::Error::make(kBCErrorDomain, kBCErrorEncoding);
      return false;
    }
    if (i + 1 < length) {
      int code2 = alphanumericCode(s[i + 1]);
      if (code2 == -1) {
        if (error) *error = pf::Error::make(kBCErrorDomain, kBCErrorEncoding);
        return false;
      }
      bits.appendBits(code1 * 45 + code2, 11);
      i += 2;
    } else {
      bits.appendBits(code1, 6);
      i++;
    }
  }
  return true;
}

bool PGSBCEncoder::append8BitBytes(const std::string& content, PGSBCBitArray& bits,
                                   StringEncoding encoding, pf::ErrorPtr* error) {
  std::optional<std::string> bytes = convertFromUtf8(content, encoding);
  if (!bytes) return failUnrepresentable(error);
  bits.ensureCapacity(bits.size() + static_cast<int>(bytes->size()) * 8);
  // The cast keeps bytes from 0x80 up positive where char is signed; without it they would be
  // sign-extended to negative ints.
  for (char c : *bytes) bits.appendBits(static_cast<std::uint8_t>(c), 8);
  return true;
}

// Closes the gap between the two Shift_JIS ranges and packs each pair into 13 bits. 0x935F minus
// 0x8140 is 0x121F, and 0x12 * 0xC0 + 0x1F = 0xD9F. The highest pair, 0xEBBF, gives 8191, the
// largest 13-bit value.
bool PGSBCEncoder::appendKanjiBytes(const std::string& content, PGSBCBitArray& bits,
                                    pf::ErrorPtr* error) {
  std::optional<std::string> bytes = convertFromUtf8(content, encoding::kShiftJIS);
  if (!bytes) return failUnrepresentable(error);
  const std::size_t length = bytes->size();
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    int byte1 = static_cast<std::uint8_t>((*bytes)[i]);
    int byte2 = static_cast<std::uint8_t>((*bytes)[i + 1]);
    int code = (byte1 << 8) | byte2;
    int subtracted = -1;
    if (code >= 0x8140 && code <= 0x9FFC) {
      subtracted = code - 0x8140;
    } else if (code >= 0xE040 && code <= 0xEBBF) {
      subtracted = code - 0xC140;
    }
    if (subtracted == -1) return fail(error, "Invalid byte sequence");
    int encoded = ((subtracted >> 8) * 0xC0) + (subtracted & 0xFF);
    bits.appendBits(encoded, 13);
  }
  // The loop stops before a lone last byte, so an odd length is caught here instead of being
  // dropped silently.
  if (length % 2 != 0) return fail(error, "Invalid byte sequence");
  return true;
}

// The limits must stay in step with appendECI, because the version is sized from this figure
// before the header is written.
int PGSBCEncoder::eciHeaderBits(int eciValue) {
  if (eciValue < 128) return 4 + 8;
  if (eciValue < 16384) return 4 + 16;
  return 4 + 24;
}

void PGSBCEncoder::appendECI(const PGSBCECI& eci, PGSBCBitArray& bits) {
  bits.appendBits(PGSBCMode::eciMode()->bits(), 4);
  int value = eci.value();
  if (value < 128) {
    bits.appendBits(value, 8);
  } else if (value < 16384) {
    // The leading bits tell a reader the length: 0 for 8 bits, 10 for 16, 110 for 24. Assignment
    // 899 (0x383) is written as 0x8383.
    bits.appendBits(0x8000 | value, 16);
  } else {
    bits.appendBits(0xC00000 | value, 24);
  }
}

}  // namespace vsec
