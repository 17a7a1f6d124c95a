// Versions and their block tables, levels, modes, format and version
// information, character-set ECIs and the encoder's record.
#include <gtest/gtest.h>

#include "VsecSecurity/barcode/PGSBCCharacterSetECI.h"
#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCFormatInformation.h"
#include "VsecSecurity/barcode/PGSBCMode.h"
#include "VsecSecurity/barcode/PGSBCQRCode.h"
#include "VsecSecurity/barcode/PGSBCQRCodeVersion.h"
#include "ExceptionReason.h"

namespace vsec {
namespace {

using Level = PGSBCErrorCorrectionLevel;

using vsec::testing::reasonOf;

// The order L, M, Q, H matches the levels' ordinals (Q is 2 below), not their bit values.
std::vector<std::shared_ptr<const Level>> levels() {
  return {Level::errorCorrectionLevelL(), Level::errorCorrectionLevelM(),
          Level::errorCorrectionLevelQ(), Level::errorCorrectionLevelH()};
}

TEST(QRVersion, LookupsAndSizes) {
  EXPECT_EQ(PGSBCQRCodeVersion::versionForNumber(0), nullptr);
  EXPECT_EQ(PGSBCQRCodeVersion::versionForNumber(41), nullptr);
  auto v40 = PGSBCQRCodeVersion::versionForNumber(40);
  // A version's side is 17 + 4 * version modules, so version 40 gives 17 + 160 = 177.
  EXPECT_EQ(v40->dimensionForVersion(), 177);
  EXPECT_EQ(v40->totalCodewords(), 3706);
  EXPECT_EQ(v40->description(), "40");
  // The reverse lookup needs a side of the form 17 + 4 * version: 21 gives version 1, while 22
  // leaves a remainder of 1 and gives null instead of the nearest version.
  EXPECT_EQ(PGSBCQRCodeVersion::provisionalVersionForDimension(21)->versionNumber(), 1);
  EXPECT_EQ(PGSBCQRCodeVersion::provisionalVersionForDimension(22), nullptr);
  EXPECT_EQ(PGSBCQRCodeVersion::versionForNumber(2)->alignmentPatternCenters(),
            (std::vector<int>{6, 18}));
  EXPECT_EQ(PGSBCQRCodeVersion::versionForNumber(7)->alignmentPatternCenters(),
            (std::vector<int>{6, 22, 38}));
}

TEST(QRVersion, TelltaleBlockRows) {
  // Level Q of version 5 splits its data unevenly: 2 blocks of 15 data codewords and 2 of 16, each
  // with 18 error correction codewords. That makes 4 * 18 = 72 correction codewords and 62 data
  // codewords, 134 in all.
  auto v5 = PGSBCQRCodeVersion::versionForNumber(5);
  const auto& q = v5->ecBlocksForLevel(*Level::errorCorrectionLevelQ());
  EXPECT_EQ(q.ecCodewordsPerBlock(), 18);
  // This has to be an ASSERT, because the next lines index both groups and would read past the end
  // of a shorter vector.
  ASSERT_EQ(q.ecBlocks().size(), 2u);
  EXPECT_EQ(q.ecBlocks()[0].count(), 2);
  EXPECT_EQ(q.ecBlocks()[0].dataCodewords(), 15);
  EXPECT_EQ(q.ecBlocks()[1].dataCodewords(), 16);
  EXPECT_EQ(q.numBlocks(), 4);
  EXPECT_EQ(q.totalECCodewords(), 72);
  const auto& h40 =
      PGSBCQRCodeVersion::versionForNumber(40)->ecBlocksForLevel(*Level::errorCorrectionLevelH());
  // With 61 blocks in the second group, the first one holds the other 20 of the 81.
  EXPECT_EQ(h40.numBlocks(), 81);
  EXPECT_EQ(h40.ecBlocks()[1].count(), 61);
}

// Every level of every version accounts for the same codewords, and those are
// the modules left over by the function patterns, eight to a codeword.
TEST(QRVersion, EveryLevelFillsTheDataArea) {
  // Runs the whole version table against the geometry: the function pattern gives a codeword count
  // from the modules it leaves free, and the block rows of the four levels must add up to the same
  // number. A mistyped row or a misplaced pattern shows up as a mismatch for that version.
  for (int n = 1; n <= 40; n++) {
    auto version = PGSBCQRCodeVersion::versionForNumber(n);
    auto function = version->buildFunctionPattern();
    int dimension = version->dimensionForVersion();
    int functionModules = 0;
    for (int y = 0; y < dimension; y++) {
      for (int x = 0; x < dimension; x++) functionModules += function->getX(x, y) ? 1 : 0;
    }
    int dataModules = dimension * dimension - functionModules;
    // The division drops modules that don't fill a codeword. Version 1 has 208 data modules,
    // exactly 26 codewords; version 2 has 359, which is 44 codewords with 7 modules left over.
    EXPECT_EQ(version->totalCodewords(), dataModules / 8) << n;
    for (const auto& level : levels()) {
      const auto& blocks = version->ecBlocksForLevel(*level);
      int total = 0;
      for (const auto& b : blocks.ecBlocks()) {
        // The correction length is shared by both groups of a level, so it is added to the data
        // length of each block before multiplying by the block count.
        total += b.count() * (b.dataCodewords() + blocks.ecCodewordsPerBlock());
      }
      EXPECT_EQ(total, version->totalCodewords()) << n << level->name();
      if (blocks.ecBlocks().size() == 2) {
        // Where a level has two groups, the second holds the longer blocks, by exactly one data
        // codeword. Interleaving relies on this shape: the extra codewords come after the columns
        // that all blocks share.
        EXPECT_EQ(blocks.ecBlocks()[1].dataCodewords(), blocks.ecBlocks()[0].dataCodewords() + 1);
      }
    }
  }
}

TEST(QRVersion, VersionInformation) {
  // Symbols carry version information from version 7 upwards, so the table starts there and not at
  // 1. The bits above the low 12 are the version itself: 0x07C94 >> 12 is 7 and 0x28C69 >> 12 is
  // 40.
  EXPECT_EQ(PGSBCQRCodeVersion::versionDecodeInfo().front(), 0x07C94);
  EXPECT_EQ(PGSBCQRCodeVersion::versionDecodeInfo().back(), 0x28C69);
  EXPECT_EQ(PGSBCQRCodeVersion::decodeVersionInformation(0x07C94)->versionNumber(), 7);
  // One flipped bit (0x400) and three flipped bits (0x7) must both still lead back to version 7,
  // since up to three errors can't bring a sequence closer to another version's.
  EXPECT_EQ(PGSBCQRCodeVersion::decodeVersionInformation(0x07C94 ^ 0x400)->versionNumber(), 7);
  EXPECT_EQ(PGSBCQRCodeVersion::decodeVersionInformation(0x07C94 ^ 0x7)->versionNumber(), 7);
  // Version sequences are at least 8 bits apart: 4 flips from 7 are at least
  // 4 away from every sequence.
  EXPECT_EQ(PGSBCQRCodeVersion::decodeVersionInformation(0x07C94 ^ 0xF), nullptr);
}

TEST(QRLevelsAndModes, SharedInstancesAndCountWidths) {
  // The two format bits don't follow the ordinals: L, M, Q, H have ordinals 0 to 3 but bits 1, 0,
  // 3, 2. The comparisons are between pointers, so forBits must hand out the shared instances and
  // not equal copies.
  EXPECT_EQ(Level::forBits(0), Level::errorCorrectionLevelM());
  EXPECT_EQ(Level::forBits(1), Level::errorCorrectionLevelL());
  EXPECT_EQ(Level::forBits(2), Level::errorCorrectionLevelH());
  EXPECT_EQ(Level::forBits(3), Level::errorCorrectionLevelQ());
  // An unknown level throws, unlike an unknown mode, for which PGSBCMode::forBits returns null.
  EXPECT_EQ(reasonOf([] { (void)Level::forBits(4); }), "Invalid bits");
  EXPECT_EQ(Level::errorCorrectionLevelQ()->ordinal(), 2);
  EXPECT_EQ(Level::errorCorrectionLevelH()->description(), "H");

  // Dereferences the lookup without a check, so n must lie between 1 and 40.
  auto v = [](int n) { return *PGSBCQRCodeVersion::versionForNumber(n); };
  // The width of the character count field changes between versions 9 and 10 and again between 26
  // and 27. The pairs 9/10 and 26/27 sit on both sides of those steps, where an off-by-one would
  // show.
  EXPECT_EQ(PGSBCMode::byteMode()->characterCountBits(v(9)), 8);
  EXPECT_EQ(PGSBCMode::byteMode()->characterCountBits(v(10)), 16);
  EXPECT_EQ(PGSBCMode::numericMode()->characterCountBits(v(26)), 12);
  EXPECT_EQ(PGSBCMode::numericMode()->characterCountBits(v(27)), 14);
  EXPECT_EQ(PGSBCMode::alphanumericMode()->characterCountBits(v(40)), 13);
  EXPECT_EQ(PGSBCMode::kanjiMode()->characterCountBits(v(1)), 8);
  EXPECT_EQ(PGSBCMode::forBits(13), PGSBCMode::hanziMode());
  EXPECT_EQ(PGSBCMode::forBits(7)->name(), "ECI");
  // Covers the unassigned four-bit values and, with -1 and 16, numbers that don't fit in four
  // bits; all of them must give null without throwing.
  for (int bits : {6, 10, 11, 12, 14, 15, -1, 16}) EXPECT_EQ(PGSBCMode::forBits(bits), nullptr);
}

TEST(QRFormatInformation, DecodingWithUpToThreeWrongBits) {
  // Format information is five data bits, two for the level and three for the mask, plus ten check
  // bits, XORed with 0x5412. Level M with mask 0 has all-zero data, so its stored form is the XOR
  // constant itself.
  auto m0 = PGSBCFormatInformation::decodeFormatInformation(0x5412, 0x5412);
  ASSERT_TRUE(m0);
  EXPECT_EQ(m0->errorCorrectionLevel(), Level::errorCorrectionLevelM());
  EXPECT_EQ(m0->dataMask(), 0);
  auto l0 = PGSBCFormatInformation::decodeFormatInformation(0x77C4, 0x77C4);
  EXPECT_EQ(l0->errorCorrectionLevel(), Level::errorCorrectionLevelL());
  EXPECT_EQ(l0->dataMask(), 0);
  // Bits stored without the XOR are accepted too: 0 XOR 0x5412 is 0x5412, which is M with mask 0
  // again.
  auto unmasked = PGSBCFormatInformation::decodeFormatInformation(0, 0);
  EXPECT_EQ(unmasked->errorCorrectionLevel(), Level::errorCorrectionLevelM());
  EXPECT_EQ(unmasked->dataMask(), 0);
  const auto& lookup = PGSBCFormatInformation::formatInfoDecodeLookup();
  // Entry 31 is binary 11 111: level bits 3, which is Q, and mask 7.
  EXPECT_EQ(lookup.back(), (std::pair<int, int>{0x2BED, 31}));
  // 0x111 flips bits 0, 4 and 8, the three errors the code can still correct. Entry 13 is binary
  // 01 101, so the result stands for level L with mask 5.
  auto flipped = PGSBCFormatInformation::decodeFormatInformation(lookup[13].first ^ 0x111, lookup[13].first ^ 0x111);
  EXPECT_TRUE(flipped->isEqual(PGSBCFormatInformation(13)));
  // 0xF0F0 XOR 0x0FF0 is 0xFF00, which has eight bits set.
  EXPECT_EQ(PGSBCFormatInformation::numBitsDiffering(0xF0F0, 0x0FF0), 8);
}

TEST(QRCharacterSetECI, LookupsByValueAndEncoding) {
  using CS = PGSBCCharacterSetECI;
  EXPECT_EQ(CS::characterSetECIByEncoding(encoding::kUTF8)->value(), 26);
  EXPECT_EQ(CS::characterSetECIByEncoding(encoding::kASCII)->value(), 170);
  EXPECT_EQ(CS::characterSetECIByEncoding(encoding::kISOLatin1)->value(), 3);
  EXPECT_EQ(CS::characterSetECIByEncoding(encoding::kCP437)->value(), 2);
  // An encoding with no ECI gives null, so callers must check before writing a header, as
  // finalBitsAt does.
  EXPECT_EQ(CS::characterSetECIByEncoding(encoding::kEUCCN), nullptr);
  EXPECT_EQ(CS::characterSetECIByValue(20)->encoding(), encoding::kShiftJIS);
  EXPECT_EQ(CS::characterSetECIByValue(14), nullptr);
  EXPECT_EQ(CS::characterSetECIByValue(-1), nullptr);
  auto utf8 = PGSBCECI::eciByValue(26);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(utf8->value(), 26);
  // The cast to a reference throws std::bad_cast if eciByValue returns some other kind of ECI, so
  // it checks the dynamic type as well as the encoding.
  EXPECT_EQ(dynamic_cast<const CS&>(*utf8).encoding(), encoding::kUTF8);
  // Two kinds of failure are kept apart: 899 and 900 are within the six-digit ECI range but have
  // no entry and give null, while 1000000 and -1 are outside it and throw with the value in the
  // reason. The character set lookup above returns null for -1.
  EXPECT_EQ(PGSBCECI::eciByValue(899), nullptr);
  EXPECT_EQ(PGSBCECI::eciByValue(900), nullptr);
  EXPECT_EQ(reasonOf([] { (void)PGSBCECI::eciByValue(1000000); }), "Bad ECI value: 1000000");
  EXPECT_EQ(reasonOf([] { (void)PGSBCECI::eciByValue(-1); }), "Bad ECI value: -1");
}

TEST(QRCodeRecord, ValidityCellsAndText) {
  PGSBCQRCode code;
  // A default record has no mode, level or matrix and holds -1 in its numbers, so it can't count
  // as valid until the encoder has filled it.
  EXPECT_FALSE(code.isValid());
  code.mode = PGSBCMode::byteMode();
  code.ecLevel = Level::errorCorrectionLevelH();
  code.version = 1;
  code.matrixWidth = 21;
  code.maskPattern = 3;
  // The numbers must agree with one another: version 1 at level H has 26 codewords, 9 of data plus
  // 17 of correction, in a single block.
  code.numTotalBytes = 26;
  code.numDataBytes = 9;
  code.numECBytes = 17;
  code.numRSBlocks = 1;
  // A 25 by 25 matrix contradicts matrixWidth 21, and this alone keeps the record invalid:
  // replacing the matrix below makes it valid.
  code.matrix = std::make_shared<PGSBCByteMatrix>(25, 25);
  EXPECT_FALSE(code.isValid());
  code.matrix = std::make_shared<PGSBCByteMatrix>(21, 21);
  EXPECT_TRUE(code.isValid());
  // Mask patterns run from 0 to 7, so 8 is the first value above the range and -1 the first below
  // it.
  code.maskPattern = 8;
  EXPECT_FALSE(code.isValid());
  EXPECT_FALSE(PGSBCQRCode::isValidMaskPattern(-1));
  // -1 marks a cell not yet written. Reading such a cell through atX raises an exception, so an
  // unfinished matrix can't pass for light or dark modules.
  code.matrix->setX(2, 3, -1);
  std::string name;
  EXPECT_EQ(reasonOf([&] { (void)code.atX(2, 3); }, &name), "Bad value");
  EXPECT_EQ(name, kNSInternalInconsistencyException);
  PGSBCQRCode empty;
  EXPECT_EQ(empty.description(),
            "<<\n mode: (null)\n ecLevel: (null)\n version: -1\n matrixWidth: -1\n maskPattern: -1\n"
            " numTotalBytes: -1\n numDataBytes: -1\n numECBytes: -1\n numRSBlocks: -1\n"
            " matrix: (null)\n>>\n");
}

}  // namespace
}  // namespace vsec
