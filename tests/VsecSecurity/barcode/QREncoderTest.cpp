// The QR encoder: mode choice, the bit stream, version choice, block split and
// interleaving, ECI headers, failures, and the writer's checks and scaling.
#include <gtest/gtest.h>

#include "VsecSecurity/barcode/PGSBCCharacterSetECI.h"
#include "VsecSecurity/barcode/PGSBCEncoder.h"
#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCMatrixUtil.h"
#include "VsecSecurity/barcode/PGSBCQRCodeWriter.h"
#include "platform/foundation/Text.h"
#include "ExceptionReason.h"

namespace vsec {
namespace {

using Level = PGSBCErrorCorrectionLevel;

using vsec::testing::reasonOf;

// Index 0 becomes the first character, so substr on the result picks out fields in the order in
// which they are written.
std::string bitsOf(const PGSBCBitArray& bits) {
  std::string s;
  for (int i = 0; i < bits.size(); i++) s += bits.get(i) ? '1' : '0';
  return s;
}

// Writes the value with its most significant bit first and pads with zeros to the width: bin(8,
// 10) is "0000001000". Bits above the width are dropped.
std::string bin(int value, int width) {
  std::string s;
  for (int i = width - 1; i >= 0; i--) s += ((value >> i) & 1) ? '1' : '0';
  return s;
}

// The header and data bits the encoder writes for `content`, terminated and
// padded to the chosen version, as a text of 0 and 1.
std::string streamOf(const std::string& content, const Level& level, StringEncoding encoding,
                     PGSBCQRCode* code = nullptr) {
  auto hints = PGSBCEncodeHints::hints();
  hints->setEncoding(encoding);
  PGSBCQRCode local;
  PGSBCQRCode& qr = code ? *code : local;
  // The mode depends on the encoding as well as on the text, so the same encoding must be used
  // again when the data bits are appended.
  auto mode = PGSBCEncoder::chooseMode(content, encoding);
  PGSBCBitArray data;
  EXPECT_TRUE(PGSBCEncoder::appendBytes(content, *mode, data, encoding, nullptr));
  std::shared_ptr<const PGSBCCharacterSetECI> eci;
  // Only byte segments in a character set other than Latin-1 announce it with an ECI header; the
  // other cases start directly with the mode bits.
  if (mode == PGSBCMode::byteMode() && encoding != encoding::kISOLatin1) {
    eci = PGSBCCharacterSetECI::characterSetECIByEncoding(encoding);
  }
  // The header takes room in the symbol, so it is counted before the version is chosen. The mode
  // and length bits are not part of this sum.
  int inputBits = data.size() + (eci ? PGSBCEncoder::eciHeaderBits(eci->value()) : 0);
  EXPECT_TRUE(PGSBCEncoder::initQRCode(inputBits, level, mode, qr, nullptr));
  PGSBCBitArray bits;
  // The order is fixed by the format: ECI header, mode, length, data, then terminator and padding.
  // A reader could not find the fields in another order.
  if (eci) PGSBCEncoder::appendECI(*eci, bits);
  PGSBCEncoder::appendModeInfo(*mode, bits);
  int letters = mode == PGSBCMode::byteMode() ? data.sizeInBytes()
                                              : static_cast<int>(pf::text::utf16Length(content));
  // The width of the length field depends on the version, so this can only follow initQRCode.
  EXPECT_TRUE(PGSBCEncoder::appendLengthInfo(letters, qr.version, *mode, bits, nullptr));
  bits.appendBitArray(data);
  EXPECT_TRUE(PGSBCEncoder::terminateBits(qr.numDataBytes, bits, nullptr));
  return bitsOf(bits);
}

// Digits alone give numeric mode, capitals and a few signs alphanumeric, and a single lower-case
// letter pushes the text to byte mode. Under Shift_JIS the expected choice is kanji or byte, so
// even plain digits become bytes.
TEST(QREncoder, ModeChoice) {
  EXPECT_EQ(PGSBCEncoder::chooseMode("01234567"), PGSBCMode::numericMode());
  EXPECT_EQ(PGSBCEncoder::chooseMode("AC-42"), PGSBCMode::alphanumericMode());
  EXPECT_EQ(PGSBCEncoder::chooseMode("ac-42"), PGSBCMode::byteMode());
  EXPECT_EQ(PGSBCEncoder::chooseMode(""), PGSBCMode::byteMode());
  EXPECT_EQ(PGSBCEncoder::chooseMode("", encoding::kShiftJIS), PGSBCMode::kanjiMode());
  EXPECT_EQ(PGSBCEncoder::chooseMode("\u6F22\u5B57\u30C6", encoding::kShiftJIS),
            PGSBCMode::kanjiMode());
  EXPECT_EQ(PGSBCEncoder::chooseMode("0123", encoding::kShiftJIS), PGSBCMode::byteMode());
  EXPECT_EQ(PGSBCEncoder::chooseMode("\u6F22a", encoding::kShiftJIS), PGSBCMode::byteMode());
  EXPECT_EQ(PGSBCEncoder::alphanumericCode('$'), 37);
  // The alphanumeric set has 45 codes, 0 to 44, so the colon is the last. Characters outside it
  // give -1, including values such as 200 that lie beyond ASCII.
  EXPECT_EQ(PGSBCEncoder::alphanumericCode(':'), 44);
  EXPECT_EQ(PGSBCEncoder::alphanumericCode('a'), -1);
  EXPECT_EQ(PGSBCEncoder::alphanumericCode(200), -1);
}

// The digits are packed in threes: 012 and 345 take 10 bits each, and the remaining 67 takes 7.
// With 4 mode bits and 10 length bits that makes 41; the terminator brings it to 45, and 3 zeros
// to the byte boundary at 48.
TEST(QREncoder, NumericStreamOfVersion1M) {
  PGSBCQRCode code;
  std::string stream = streamOf("01234567", *Level::errorCorrectionLevelM(), encoding::kISOLatin1,
                                &code);
  EXPECT_EQ(code.version, 1);
  EXPECT_EQ(code.numDataBytes, 16);
  std::string expected = "0001" + bin(8, 10) + bin(12, 10) + bin(345, 10) + bin(67, 7) + "0000" +
                         "000";
  // Six bytes are used of 16, so ten pad bytes follow, alternating between the two values and
  // starting with 0xEC.
  for (int i = 0; i < 10; i++) expected += bin(i % 2 == 0 ? 0xEC : 0x11, 8);
  EXPECT_EQ(stream, expected);
  EXPECT_EQ(stream.size(), 128u);
}

TEST(QREncoder, TerminatorOnlyWhereThereIsRoom) {
  // Version 1-L holds 19 bytes: 4 + 8 + 17 * 8 = 148 bits leaves 4 for the
  // terminator; 4 + 8 + 18 * 8 = 156 bits leaves none.
  PGSBCBitArray exact;
  // 19 * 8 = 152 bits fill the capacity exactly, so nothing may be added.
  for (int i = 0; i < 19; i++) exact.appendBits(0xA5, 8);
  EXPECT_TRUE(PGSBCEncoder::terminateBits(19, exact, nullptr));
  EXPECT_EQ(exact.size(), 152);
  PGSBCBitArray almost;
  // With 149 of 152 bits used, the four-bit terminator is cut to the three that fit.
  for (int i = 0; i < 149; i++) almost.appendBit(true);
  EXPECT_TRUE(PGSBCEncoder::terminateBits(19, almost, nullptr));
  EXPECT_EQ(bitsOf(almost).substr(149), "000");
  PGSBCBitArray tooMany;
  // One bit over the capacity is an error, and the message names both numbers.
  for (int i = 0; i < 153; i++) tooMany.appendBit(true);
  pf::ErrorPtr error;
  EXPECT_FALSE(PGSBCEncoder::terminateBits(19, tooMany, &error));
  EXPECT_EQ(error->domain(), "BCErrorDomain");
  EXPECT_EQ(error->code(), 1005);
  EXPECT_EQ(error->localizedDescription(), "data bits cannot fit in the QR Code 153 > 152");
}

// Of 134 codewords 62 carry data, in 4 blocks. 62 = 4 * 15 + 2, so two blocks hold 15 and the last
// two 16, and each gets (134 - 62) / 4 = 18 check codewords.
TEST(QREncoder, Version5QBlocksAndInterleaving) {
  int sizes[4][2];
  for (int block = 0; block < 4; block++) {
    ASSERT_TRUE(PGSBCEncoder::numDataBytesAndNumECBytesForBlockID(134, 62, 4, block, &sizes[block][0],
                                                                  &sizes[block][1], nullptr));
  }
  EXPECT_EQ(sizes[0][0], 15);
  EXPECT_EQ(sizes[1][0], 15);
  EXPECT_EQ(sizes[2][0], 16);
  EXPECT_EQ(sizes[3][0], 16);
  for (auto& s : sizes) EXPECT_EQ(s[1], 18);
  pf::ErrorPtr error;
  int d, e;
  // Block IDs start at 0, so 4 is the first one out of range.
  EXPECT_FALSE(PGSBCEncoder::numDataBytesAndNumECBytesForBlockID(134, 62, 4, 4, &d, &e, &error));
  EXPECT_EQ(error->localizedDescription(), "Block ID too large");

  // Data codeword k of block b is the byte 16 * b + k, so the interleaved
  // order is visible in the output.
  PGSBCBitArray data;
  for (int b = 0; b < 4; b++) {
    // k stays below 16, so the values do not collide: block 2 holds 32 to 47, for example, and
    // each output byte reveals its block and position.
    for (int k = 0; k < sizes[b][0]; k++) data.appendBits(16 * b + k, 8);
  }
  PGSBCBitArray result;
  ASSERT_TRUE(PGSBCEncoder::interleaveWithECBytes(data, 134, 62, 4, result, nullptr));
  std::vector<int> bytes;
  for (int i = 0; i < result.sizeInBytes(); i++) {
    std::uint8_t byte;
    // The first argument is a bit offset, hence 8 * i for byte i.
    result.toBytes(8 * i, &byte, 0, 1);
    bytes.push_back(byte);
  }
  ASSERT_EQ(bytes.size(), 134u);
  // Output goes column by column, codeword 0 of each block first. After 15 columns of four, 60
  // bytes are written and the two short blocks have run out.
  EXPECT_EQ(std::vector<int>(bytes.begin(), bytes.begin() + 4), (std::vector<int>{0, 16, 32, 48}));
  EXPECT_EQ(bytes[60], 32 + 15);  // codeword 15 of blocks 2 and 3 only
  EXPECT_EQ(bytes[61], 48 + 15);
  // The check part starts with the first check codeword of block 0.
  std::vector<std::uint8_t> block0(15);
  for (int k = 0; k < 15; k++) block0[k] = static_cast<std::uint8_t>(k);
  // The 62 data bytes come first, so index 62 is the first check byte. It must equal the one
  // computed from block 0 alone, which shows that check bytes are made per block before
  // interleaving.
  EXPECT_EQ(bytes[62], PGSBCEncoder::generateECBytes(block0.data(), 15, 18)[0]);

  PGSBCBitArray wrong;
  // One byte of data against a declared 62 must be refused rather than filled up.
  wrong.appendBits(0, 8);
  EXPECT_FALSE(PGSBCEncoder::interleaveWithECBytes(wrong, 134, 62, 4, result, &error));
  EXPECT_EQ(error->localizedDescription(), "Number of bits and data bytes does not match");
}

TEST(QREncoder, EciHeadersInTheWidthTheirValueNeeds) {
  std::string utf8 = streamOf("h\u00E9", *Level::errorCorrectionLevelL(), encoding::kUTF8);
  // The mode indicator 0111, then 26 for UTF-8 in eight bits, then the byte mode indicator.
  // Latin-1 below goes straight to the mode and a length of 2.
  EXPECT_EQ(utf8.substr(0, 16), "0111" "00011010" "0100");
  std::string latin1 = streamOf("h\u00E9", *Level::errorCorrectionLevelL(), encoding::kISOLatin1);
  EXPECT_EQ(latin1.substr(0, 12), "0100" "00000010");
  // US-ASCII is assignment 170: the two-byte designator 10 + 14 bits.
  std::string ascii = streamOf("hi", *Level::errorCorrectionLevelL(), encoding::kASCII);
  // 170 needs more than the seven bits of the short form, so it follows the prefix 10 as a 14-bit
  // number.
  EXPECT_EQ(ascii.substr(0, 24), "0111" "10" "00000010101010" "0100");
  PGSBCBitArray bits;
  PGSBCEncoder::appendECI(PGSBCECI(3), bits);
  EXPECT_EQ(bitsOf(bits), "0111" "00000011");
  PGSBCBitArray big;
  PGSBCEncoder::appendECI(PGSBCECI(20000), big);
  // 20000 is above 16383, the largest 14-bit value, so the prefix 110 and 21 bits are used.
  EXPECT_EQ(bitsOf(big), "0111" "110" + bin(20000, 21));
  // The totals include the 4-bit mode indicator: 4 + 8, 4 + 16 and 4 + 24. The arguments sit on
  // the borders where the designator grows.
  EXPECT_EQ(PGSBCEncoder::eciHeaderBits(127), 12);
  EXPECT_EQ(PGSBCEncoder::eciHeaderBits(128), 20);
  EXPECT_EQ(PGSBCEncoder::eciHeaderBits(16384), 28);
}

TEST(QREncoder, VersionChoiceCountsTheWholeEciHeader) {
  // Version 1-L holds 19 data bytes. 17 US-ASCII bytes with the 20-bit ECI
  // header need 20 + 4 + 8 + 136 = 168 bits = 21 bytes: version 2. Latin-1
  // text of the same length (no header) fits version 1.
  std::string text(17, 'a');
  auto hints = PGSBCEncodeHints::hints();
  hints->setEncoding(encoding::kASCII);
  PGSBCQRCode ascii;
  ASSERT_TRUE(PGSBCEncoder::encode(text, *Level::errorCorrectionLevelL(), hints.get(), ascii, nullptr));
  EXPECT_EQ(ascii.version, 2);
  PGSBCQRCode latin;
  // This overload has no hints, so the text is Latin-1: 4 + 8 + 136 = 148 bits, within the 152 of
  // version 1-L.
  ASSERT_TRUE(PGSBCEncoder::encode(text, *Level::errorCorrectionLevelL(), latin, nullptr));
  EXPECT_EQ(latin.version, 1);
  EXPECT_EQ(latin.mode, PGSBCMode::byteMode());
  EXPECT_TRUE(latin.isValid());
}

TEST(QREncoder, Failures) {
  PGSBCQRCode code;
  pf::ErrorPtr error;
  // Version 40-L has 2956 data bytes, or 23648 bits. The header takes 4 + 16 bits, so 2953 bytes
  // need 23644 and fit, while 2954 need 23652.
  std::string huge(2954, 'a');  // one more byte than version 40-L holds
  EXPECT_FALSE(PGSBCEncoder::encode(huge, *Level::errorCorrectionLevelL(), code, &error));
  EXPECT_EQ(error->localizedDescription(), "Cannot find proper rs block info (input data too big?)");
  PGSBCQRCode fits;
  EXPECT_TRUE(PGSBCEncoder::encode(std::string(2953, 'a'), *Level::errorCorrectionLevelL(), fits,
                                   nullptr));
  EXPECT_EQ(fits.version, 40);

  // Text the character set cannot hold is refused, not written as an empty segment.
  error.reset();
  EXPECT_FALSE(PGSBCEncoder::encode("\u4E2D", *Level::errorCorrectionLevelL(), code, &error));
  EXPECT_EQ(error->code(), 1005);
  EXPECT_EQ(error->localizedDescription(), "Content cannot be represented in the character set");
  auto sjis = PGSBCEncodeHints::hints();
  sjis->setEncoding(encoding::kShiftJIS);
  // Cleared so that the check below cannot pass on the error left by the previous call.
  error.reset();
  EXPECT_FALSE(PGSBCEncoder::encode("\U0001F600", *Level::errorCorrectionLevelL(), sjis.get(), code,
                                    &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription(), "Content cannot be represented in the character set");

  PGSBCBitArray bits;
  error.reset();
  // The lower-case c has no alphanumeric code. This failure carries a code but no user info, so
  // there is no message to rely on.
  EXPECT_FALSE(PGSBCEncoder::appendAlphanumericBytes("AB-c", bits, &error));
  EXPECT_EQ(error->code(), 1005);
  EXPECT_EQ(error->userInfo().count(), 0u);
  EXPECT_FALSE(PGSBCEncoder::appendBytes("x", *PGSBCMode::hanziMode(), bits, encoding::kUTF8, &error));
  EXPECT_EQ(error->localizedDescription(), "Invalid mode: HANZI");
  // Version 1 has an 8-bit length field in byte mode, which makes 255 the largest count.
  EXPECT_FALSE(PGSBCEncoder::appendLengthInfo(256, 1, *PGSBCMode::byteMode(), bits, &error));
  EXPECT_EQ(error->localizedDescription(), "256 is bigger than 255");
}

TEST(QREncoder, KanjiSegment) {
  PGSBCBitArray bits;
  // U+70B9 is 0x935F in Shift_JIS, U+8317 is 0xE4AA.
  ASSERT_TRUE(PGSBCEncoder::appendKanjiBytes("\u70B9\u8317", bits, nullptr));
  // Each character is shifted to its range's base, then packed as high byte * 0xC0 + low byte.
  // 0x935F - 0x8140 = 0x121F gives 0x12 * 0xC0 + 0x1F = 0x0D9F; 0xE4AA - 0xC140 = 0x236A gives
  // 0x1AAA.
  EXPECT_EQ(bitsOf(bits), bin(0x0D9F, 13) + bin(0x1AAA, 13));
  auto hints = PGSBCEncodeHints::hints();
  hints->setEncoding(encoding::kShiftJIS);
  PGSBCQRCode code;
  ASSERT_TRUE(PGSBCEncoder::encode("\u70B9\u8317", *Level::errorCorrectionLevelH(), hints.get(), code,
                                   nullptr));
  EXPECT_EQ(code.mode, PGSBCMode::kanjiMode());
}

TEST(QRWriter, ArgumentsAndScaling) {
  PGSBCQRCodeWriter writer;
  EXPECT_EQ(reasonOf([&] { writer.encode("", 11, 10, 10, nullptr); }), "Found empty contents");
  EXPECT_EQ(reasonOf([&] { writer.encode("a", 4, 10, 10, nullptr); }), "Can only encode VOV_QR_CODE");
  // Negative sizes are refused, but 0 is allowed and means the smallest picture, as the next call
  // shows.
  EXPECT_EQ(reasonOf([&] { writer.encode("a", 11, 10, -2, nullptr); }),
            "Requested dimensions are too small: 10x-2");
  auto small = writer.encode("HELLO", 11, 0, 0, nullptr);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->width(), 21);
  EXPECT_EQ(small->height(), 21);
  EXPECT_TRUE(small->getX(0, 0));  // the finder pattern starts at the corner: no quiet zone
  auto big = writer.encode("HELLO", 11, 100, 100, nullptr);
  EXPECT_EQ(big->width(), 100);
  // The scale is the whole number 100 / 21 = 4, so the symbol covers 84 cells and the remaining 16
  // are split into a margin of 8 on each side.
  EXPECT_EQ(big->topLeftOnBit(), (std::array<int, 2>{8, 8}));
  // The last two values are distances, not counts: the outermost dark cells lie at 8 and 91, and
  // 91 - 8 = 83.
  EXPECT_EQ(big->enclosingRectangle(), (std::array<int, 4>{8, 8, 83, 83}));
  for (int y = 0; y < 21; y++) {
    // Samples the last column of each 4-wide module, so a module drawn too narrow or shifted by
    // one would be noticed.
    for (int x = 0; x < 21; x++) ASSERT_EQ(big->getX(8 + 4 * x + 3, 8 + 4 * y), small->getX(x, y));
  }
  // Without hints the text is taken as GB 2312, so Chinese text encodes.
  pf::ErrorPtr error;
  EXPECT_TRUE(writer.encode("\u4E2D\u6587", 11, 0, 0, &error));
  // The emoji is outside that character set too, so the writer returns null and fills the error
  // instead of throwing as it does for bad arguments.
  EXPECT_FALSE(writer.encode("\U0001F600", 11, 0, 0, &error));
  EXPECT_EQ(error->code(), 1005);
}

}  // namespace
}  // namespace vsec
