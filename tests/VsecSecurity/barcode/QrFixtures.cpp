/*
 * Builds test contents that fill a QR version to its last usable character, and turns a content
 * into its final codewords for a fixed version and level. contentFilling works backwards from the
 * version's data capacity: it takes off the header bits, divides by the bits a character costs and
 * generates that much varied text. finalBitsAt then runs the encoder's separate steps in order,
 * from the segment's data through the header and padding to the interleaved blocks, and stops
 * before a mask is chosen. The result can therefore be drawn with whichever mask a test wants.
 * Versions must be 1 to 40, since the version lookup is dereferenced unchecked.
 */
#include "QrFixtures.h"

#include <gtest/gtest.h>

#include "VsecSecurity/barcode/PGSBCCharacterSetECI.h"
#include "VsecSecurity/barcode/PGSBCEncoder.h"
#include "VsecSecurity/barcode/PGSBCQRCodeVersion.h"
#include "platform/foundation/Text.h"

namespace vsec::testing {

const char* kindName(ContentKind kind) {
  switch (kind) {
    case ContentKind::Numeric: return "numeric";
    case ContentKind::Alphanumeric: return "alphanumeric";
    case ContentKind::Byte: return "byte";
    case ContentKind::Utf8WithEci: return "utf8-eci";
    case ContentKind::Kanji: return "kanji";
  }
  // Reached only for a value outside the enumerators. As the switch has no default, a compiler can
  // warn when a new kind is left out.
  return "?";
}

std::vector<ContentKind> allKinds() {
  return {ContentKind::Numeric, ContentKind::Alphanumeric, ContentKind::Byte,
          ContentKind::Utf8WithEci, ContentKind::Kanji};
}

std::vector<std::shared_ptr<const PGSBCErrorCorrectionLevel>> allLevels() {
  using L = PGSBCErrorCorrectionLevel;
  return {L::errorCorrectionLevelL(), L::errorCorrectionLevelM(), L::errorCorrectionLevelQ(),
          L::errorCorrectionLevelH()};
}

QrContent contentFilling(ContentKind kind, int version, const PGSBCErrorCorrectionLevel& level) {
  auto v = PGSBCQRCodeVersion::versionForNumber(version);
  // Data capacity is what remains after the correction codewords: version 1 at level L has 26 - 7
  // = 19 bytes, or 152 bits. The examples below use this case.
  int dataBytes = v->totalCodewords() - v->ecBlocksForLevel(level).totalECCodewords();
  QrContent c{kind, "", encoding::kISOLatin1, ""};
  auto countBits = [&](const std::shared_ptr<const PGSBCMode>& mode) {
    return mode->characterCountBits(*v);
  };
  int available = 0;
  switch (kind) {
    case ContentKind::Numeric: {
      available = dataBytes * 8 - 4 - countBits(PGSBCMode::numericMode());
      // Three digits take 10 bits, and a remainder of 7 bits holds two more digits or 4 bits one
      // more. For 1-L, 152 - 4 - 10 = 138 bits give 39 digits, and the remaining 8 bits add two:
      // 41.
      int n = (available / 10) * 3;
      int rest = available % 10;
      n += rest >= 7 ? 2 : rest >= 4 ? 1 : 0;
      for (int i = 0; i < n; i++) c.text += static_cast<char>('0' + (i * 7 + i / 10) % 10);
      break;
    }
    case ContentKind::Alphanumeric: {
      static const std::string set = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
      available = dataBytes * 8 - 4 - countBits(PGSBCMode::alphanumericMode());
      // Two characters take 11 bits and a single last one takes 6. For 1-L, 152 - 4 - 9 = 139 bits
      // give 24 characters plus one from the remaining 7 bits: 25.
      int n = (available / 11) * 2 + (available % 11 >= 6 ? 1 : 0);
      // 11 shares no factor with 45, so 45 steps visit the whole set. The second character is B,
      // which rules out numeric mode.
      for (int i = 0; i < n; i++) c.text += set[(i * 11 + i / 45) % set.size()];
      break;
    }
    case ContentKind::Byte: {
      static const std::string words = "the quick brown fox, jumps over 13 lazy dogs! ";
      available = dataBytes * 8 - 4 - countBits(PGSBCMode::byteMode());
      int n = available / 8;
      for (int i = 0; i < n; i++) c.text += words[i % words.size()];
      break;
    }
    case ContentKind::Utf8WithEci: {
      c.encoding = encoding::kUTF8;
      static const char* pieces[] = {"gr\u00FC\u00DFe ", "\u4E2D\u6587 ", "caf\u00E9 ", "\u20AC5 ",
                                     "na\u00EFve "};
      // The 12 bits are the ECI header: 4 for its mode and 8 for the value 26, as values below 128
      // fit in one byte.
      available = dataBytes * 8 - 12 - 4 - countBits(PGSBCMode::byteMode());
      std::size_t budget = static_cast<std::size_t>(available / 8);
      for (int i = 0;; i++) {
        std::string piece = pieces[i % 5];
        // Stops before a piece that would overrun the budget and pads with one-byte letters, so no
        // UTF-8 sequence is cut. At 1-L the budget is 16 bytes: the pieces of 8 and 7 bytes fit,
        // the next does not, and one x fills up.
        if (c.text.size() + piece.size() > budget) {
          while (c.text.size() < budget) c.text += 'x';
          break;
        }
        c.text += piece;
      }
      break;
    }
    case ContentKind::Kanji: {
      c.encoding = encoding::kShiftJIS;
      static const char* kanji[] = {"\u6F22", "\u5B57", "\u70B9", "\u8317", "\u65E5", "\u672C",
                                    "\u30C6", "\u30B9", "\u8A9E"};
      available = dataBytes * 8 - 4 - countBits(PGSBCMode::kanjiMode());
      // A kanji takes 13 bits, so 1-L holds (152 - 4 - 8) / 13 = 10.
      int n = available / 13;
      for (int i = 0; i < n; i++) c.text += kanji[(i * 5 + i / 9) % 9];
      break;
    }
  }
  c.segmentBytes = convertFromUtf8(c.text, kind == ContentKind::Kanji ? encoding::kShiftJIS
                                                                      : encoding::kUTF8)
                       .value_or("");
  return c;
}

PGSBCBitArray finalBitsAt(const QrContent& content, int version,
                          const PGSBCErrorCorrectionLevel& level) {
  auto mode = PGSBCEncoder::chooseMode(content.text, content.encoding);
  PGSBCBitArray data;
  // The data goes into an array of its own because the count field ahead of it needs its size. The
  // checks are EXPECT, as ASSERT can't be used in a function that returns a value.
  EXPECT_TRUE(PGSBCEncoder::appendBytes(content.text, *mode, data, content.encoding, nullptr));
  auto v = PGSBCQRCodeVersion::versionForNumber(version);
  const auto& blocks = v->ecBlocksForLevel(level);
  int numDataBytes = v->totalCodewords() - blocks.totalECCodewords();
  PGSBCBitArray bits;
  // Comparing pointers works because modes are shared instances. Latin-1 is left out, so plain
  // byte contents get no ECI header.
  if (mode == PGSBCMode::byteMode() && content.encoding != encoding::kISOLatin1) {
    auto eci = PGSBCCharacterSetECI::characterSetECIByEncoding(content.encoding);
    if (eci) PGSBCEncoder::appendECI(*eci, bits);
  }
  PGSBCEncoder::appendModeInfo(*mode, bits);
  // Byte mode counts encoded bytes and the other modes count characters: a kanji of three UTF-8
  // bytes counts as one.
  int letters = mode == PGSBCMode::byteMode()
                    ? data.sizeInBytes()
                    : static_cast<int>(pf::text::utf16Length(content.text));
  EXPECT_TRUE(PGSBCEncoder::appendLengthInfo(letters, version, *mode, bits, nullptr));
  bits.appendBitArray(data);
  // Padding must come before interleaving, which splits exactly numDataBytes into blocks.
  EXPECT_TRUE(PGSBCEncoder::terminateBits(numDataBytes, bits, nullptr));
  PGSBCBitArray result;
  EXPECT_TRUE(PGSBCEncoder::interleaveWithECBytes(bits, v->totalCodewords(), numDataBytes,
                                                  blocks.numBlocks(), result, nullptr));
  return result;
}

}  // namespace vsec::testing
