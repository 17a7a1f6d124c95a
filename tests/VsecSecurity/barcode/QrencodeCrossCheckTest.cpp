// Cross-checks against libqrencode: the function patterns of every version
// cell for cell, and whole symbols module for module when both encoders get
// the same segment, version and level and ours uses the mask libqrencode chose.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <limits>

#include "QrFixtures.h"
#include "VsecSecurity/barcode/PGSBCEncoder.h"
#include "VsecSecurity/barcode/PGSBCFormatInformation.h"
#include "VsecSecurity/barcode/PGSBCMatrixUtil.h"
#include "VsecSecurity/barcode/PGSBCQRCodeVersion.h"

namespace vsec {
namespace {

using testing::ContentKind;
using Level = PGSBCErrorCorrectionLevel;

// Hands the symbol back to libqrencode's own release function. unique_ptr skips the deleter for
// null, so a failed encoding can be held in the same type.
struct QRcodeDeleter {
  void operator()(QRcode* c) const { QRcode_free(c); }
};
using QRcodePtr = std::unique_ptr<QRcode, QRcodeDeleter>;

// Goes by the ordinal, not the format bits, which number the levels differently. Ordinal 3, level
// H, falls to the default.
QRecLevel qrencodeLevel(const Level& level) {
  switch (level.ordinal()) {
    case 0: return QR_ECLEVEL_L;
    case 1: return QR_ECLEVEL_M;
    case 2: return QR_ECLEVEL_Q;
    default: return QR_ECLEVEL_H;
  }
}

// Bit 0 of a module byte is its colour and the higher bits are flags, so the byte must be masked
// before use. Rows are stored one after another.
bool dark(const QRcode& code, int x, int y) { return code.data[y * code.width + x] & 1; }

// The format information as libqrencode wrote it (first copy).
std::shared_ptr<PGSBCFormatInformation> formatOf(const QRcode& code) {
  // Pairs of x and y around the top left finder pattern. Row 6 and column 6 are skipped because
  // the timing patterns run there, hence the jumps from (8,5) to (8,7) and from (7,8) to (5,8).
  const int coords[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                             {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
  int bits = 0;
  // Counts down so that the last entry, (0,8), becomes the top bit, bit 14, and (8,0) ends as bit
  // 0.
  for (int i = 14; i >= 0; i--) bits = (bits << 1) | (dark(code, coords[i][0], coords[i][1]) ? 1 : 0);
  // One copy was read, so it is passed for both arguments. The result can be null, which callers
  // check before using it.
  return PGSBCFormatInformation::decodeFormatInformation(bits, bits);
}

// Encodes the content as a single segment of the matching mode, so libqrencode gets no say in how
// the text is split. Returns null if a segment is refused or the encoding fails; otherwise the
// caller owns the symbol.
QRcodePtr qrencodeSymbol(const testing::QrContent& content, int version, const Level& level) {
  // The version is a lower bound: libqrencode moves to a larger one when the data doesn't fit, so
  // callers compare the version they get back.
  QRinput* input = QRinput_new2(version, qrencodeLevel(level));
  const auto* text = reinterpret_cast<const unsigned char*>(content.text.data());
  const auto* segment = reinterpret_cast<const unsigned char*>(content.segmentBytes.data());
  int ok = 0;
  switch (content.kind) {
    case ContentKind::Numeric:
      ok = QRinput_append(input, QR_MODE_NUM, static_cast<int>(content.text.size()), text);
      break;
    case ContentKind::Alphanumeric:
      ok = QRinput_append(input, QR_MODE_AN, static_cast<int>(content.text.size()), text);
      break;
    case ContentKind::Byte:
      ok = QRinput_append(input, QR_MODE_8, static_cast<int>(content.text.size()), text);
      break;
    case ContentKind::Utf8WithEci:
      // 26 is the ECI value for UTF-8, the same one our encoder writes. libqrencode's append calls
      // return 0 on success, so the segment is added only if the header went in.
      ok = QRinput_appendECIheader(input, 26);
      if (ok == 0) {
        ok = QRinput_append(input, QR_MODE_8, static_cast<int>(content.segmentBytes.size()), segment);
      }
      break;
    case ContentKind::Kanji:
      // Kanji mode takes Shift_JIS bytes and a length in bytes, two for each character, not the
      // UTF-8 text.
      ok = QRinput_append(input, QR_MODE_KANJI, static_cast<int>(content.segmentBytes.size()),
                          segment);
      break;
  }
  QRcode* code = ok == 0 ? QRcode_encodeInput(input) : nullptr;
  // The input is released on both paths, as the finished symbol doesn't depend on it.
  QRinput_free(input);
  return QRcodePtr(code);
}

TEST(QrencodeCrossCheck, FunctionPatternsOfEveryVersion) {
  for (int version = 1; version <= 40; version++) {
    SCOPED_TRACE("version " + std::to_string(version));
    QRcodePtr theirs(QRcode_encodeString8bit("1", version, QR_ECLEVEL_M));
    ASSERT_TRUE(theirs);
    ASSERT_EQ(theirs->version, version);
    const int w = theirs->width;
    // The format modules depend on the level and on the mask libqrencode picked, so both are read
    // back from its symbol before ours is drawn.
    auto format = formatOf(*theirs);
    ASSERT_TRUE(format);
    PGSBCByteMatrix ours(w, w);
    // Sets the cells to -1. No data bits are embedded afterwards, so a cell that is still -1 at
    // the end belongs to the data area.
    PGSBCMatrixUtil::clearMatrix(ours);
    ASSERT_TRUE(PGSBCMatrixUtil::embedBasicPatterns(version, ours, nullptr));
    ASSERT_TRUE(PGSBCMatrixUtil::embedTypeInfo(*format->errorCorrectionLevel(), format->dataMask(),
                                               ours, nullptr));
    ASSERT_TRUE(PGSBCMatrixUtil::maybeEmbedVersionInfo(version, ours, nullptr));
    auto functionPattern = PGSBCQRCodeVersion::versionForNumber(version)->buildFunctionPattern();
    for (int y = 0; y < w; y++) {
      for (int x = 0; x < w; x++) {
        // libqrencode sets 0x80 on modules that don't carry data, such as finder, timing, format
        // and version modules.
        bool theirFunction = (theirs->data[y * w + x] & 0x80) != 0;
        bool ourFunction = ours.getX(x, y) != -1;
        ASSERT_EQ(ourFunction, theirFunction) << x << "," << y;
        // buildFunctionPattern is a second, separate description of the same area, the one the
        // codeword counts rest on, so it must agree with the flag as well.
        ASSERT_EQ(functionPattern->getX(x, y), theirFunction) << x << "," << y;
        // Colours are compared just for function modules, since our data cells are still empty.
        if (ourFunction) {
          ASSERT_EQ(ours.getX(x, y) == 1, dark(*theirs, x, y)) << x << "," << y;
        }
      }
    }
  }
}

TEST(QrencodeCrossCheck, WholeSymbolsWithTheirMask) {
  for (ContentKind kind : testing::allKinds()) {
    for (int version : {1, 2, 5, 7, 10, 14, 21, 25, 27, 33, 40}) {
      for (const auto& level : testing::allLevels()) {
        SCOPED_TRACE(std::string(testing::kindName(kind)) + " version " + std::to_string(version) +
                     " level " + level->name());
        auto content = testing::contentFilling(kind, version, *level);
        QRcodePtr theirs = qrencodeSymbol(content, version, *level);
        // libqrencode sizes a segment behind an ECI header more cautiously
        // than the standard needs: shorten until it keeps the version.
        while (kind == ContentKind::Utf8WithEci && theirs && theirs->version > version) {
          // Removes one whole character: first the continuation bytes, which have the form
          // 10xxxxxx, then the lead byte. For the two bytes C3 A9, A9 goes in the loop and C3
          // after it.
          while ((static_cast<unsigned char>(content.text.back()) & 0xC0) == 0x80) {
            content.text.pop_back();
          }
          content.text.pop_back();
          // For the ECI kind the segment's bytes are the UTF-8 text, so they must be shortened
          // with it.
          content.segmentBytes = content.text;
          theirs = qrencodeSymbol(content, version, *level);
        }
        ASSERT_TRUE(theirs);
        ASSERT_EQ(theirs->version, version);
        auto format = formatOf(*theirs);
        ASSERT_TRUE(format);
        // Compares pointers, which holds because the levels are shared instances. It also shows
        // that libqrencode kept the requested level.
        ASSERT_EQ(format->errorCorrectionLevel(), level);

        // Our own encoding picks the same version for this content.
        auto hints = PGSBCEncodeHints::hints();
        hints->setEncoding(content.encoding);
        PGSBCQRCode code;
        ASSERT_TRUE(PGSBCEncoder::encode(content.text, *level, hints.get(), code, nullptr));
        ASSERT_EQ(code.version, version);

        // Built from the content after any shortening, so both encoders hold the same bytes. The
        // codewords don't depend on the mask and serve all the matrices below.
        PGSBCBitArray finalBits = testing::finalBitsAt(content, version, *level);
        PGSBCByteMatrix ours(theirs->width, theirs->width);
        // Drawn with libqrencode's mask, because the two encoders may prefer different ones and
        // the modules would then differ throughout the data area.
        ASSERT_TRUE(PGSBCMatrixUtil::buildMatrix(finalBits, *level, version, format->dataMask(), ours,
                                                 nullptr));
        int differing = 0;
        for (int y = 0; y < theirs->width; y++) {
          for (int x = 0; x < theirs->width; x++) {
            differing += (ours.getX(x, y) == 1) != dark(*theirs, x, y) ? 1 : 0;
          }
        }
        EXPECT_EQ(differing, 0);

        // Our own mask is the lowest penalty by our rules, the lower number on ties.
        int best = -1;
        int bestPenalty = std::numeric_limits<int>::max();
        for (int mask = 0; mask < 8; mask++) {
          // Redraws ours in place, so the comparison with libqrencode's symbol has to be finished
          // by now.
          ASSERT_TRUE(PGSBCMatrixUtil::buildMatrix(finalBits, *level, version, mask, ours, nullptr));
          int penalty = PGSBCEncoder::calculateMaskPenalty(ours);
          if (penalty < bestPenalty) {
            bestPenalty = penalty;
            best = mask;
          }
        }
        // Checks the mask from the full encode call above, which need not be the one libqrencode
        // chose.
        EXPECT_EQ(code.maskPattern, best);
      }
    }
  }
}

}  // namespace
}  // namespace vsec
