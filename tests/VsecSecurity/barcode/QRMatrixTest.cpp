// QR matrix construction: function patterns, format and version bits, data
// placement, the mask conditions and the penalty rules.
#include <gtest/gtest.h>

#include <random>

#include "VsecSecurity/barcode/PGSBCDataMask.h"
#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCMaskUtil.h"
#include "VsecSecurity/barcode/PGSBCMatrixUtil.h"
#include "VsecSecurity/barcode/PGSBCQRCodeVersion.h"
#include "VsecSecurity/barcode/internal/PackedPenalty.h"
#include "ExceptionReason.h"

namespace vsec {
namespace {

using Level = PGSBCErrorCorrectionLevel;

using vsec::testing::reasonOf;

// Reads the bits with the first one as the most significant, so the result compares directly with
// the hexadecimal constants. It holds for the 15 and 18 bits used here, which fit an int.
int bitsValue(const PGSBCBitArray& bits) {
  int v = 0;
  for (int i = 0; i < bits.size(); i++) v = (v << 1) | (bits.get(i) ? 1 : 0);
  return v;
}

// Centres of the 5 x 5 alignment patterns: a dark cell ringed by light ones
// ringed by dark ones, away from the finder corners.
std::vector<std::pair<int, int>> alignmentCentres(const PGSBCByteMatrix& m) {
  std::vector<std::pair<int, int>> out;
  int w = m.width();
  // Starting at 2 and ending before w - 2 keeps the whole 5 x 5 window inside the matrix.
  for (int y = 2; y < w - 2; y++) {
    for (int x = 2; x < w - 2; x++) {
      if ((x < 9 && y < 9) || (x > w - 10 && y < 9) || (x < 9 && y > w - 10)) continue;
      bool match = m.getX(x, y) == 1;
      for (int dy = -2; dy <= 2 && match; dy++) {
        for (int dx = -2; dx <= 2 && match; dx++) {
          // The larger of the two offsets is the ring number: 0 is the centre, 1 the light ring, 2
          // the dark one. Cells still at -1 match neither value, so unfinished areas are not
          // reported.
          int ring = std::max(std::abs(dx), std::abs(dy));
          match = m.getX(x + dx, y + dy) == (ring == 1 ? 0 : 1);
        }
      }
      if (match) out.emplace_back(x, y);
    }
  }
  return out;
}

// Checks the fixed patterns of the smallest symbol: timing cells that are dark at even positions,
// the dark module, and no alignment pattern. Cells meant for data must remain at -1, since
// placement later recognises free cells by that value.
TEST(QRMatrix, Version1Patterns) {
  PGSBCByteMatrix m(21, 21);
  PGSBCMatrixUtil::clearMatrix(m);
  ASSERT_TRUE(PGSBCMatrixUtil::embedBasicPatterns(1, m, nullptr));
  for (int i = 8; i <= 12; i++) {
    EXPECT_EQ(m.getX(i, 6), (i + 1) % 2);
    EXPECT_EQ(m.getX(6, i), (i + 1) % 2);
  }
  EXPECT_EQ(m.getX(8, 13), 1);  // the dark module
  EXPECT_TRUE(alignmentCentres(m).empty());
  EXPECT_EQ(m.getX(10, 10), -1);
  PGSBCByteMatrix again(21, 21);
  PGSBCMatrixUtil::clearMatrix(again);
  // A light cell already sitting where the dark module belongs makes the call fail, with a code
  // but no user info.
  again.setX(8, 13, 0);
  pf::ErrorPtr error;
  EXPECT_FALSE(PGSBCMatrixUtil::embedBasicPatterns(1, again, &error));
  EXPECT_EQ(error->code(), 1002);
  EXPECT_EQ(error->userInfo().count(), 0u);
}

TEST(QRMatrix, AlignmentCentresOfVersions2And7) {
  for (int version : {2, 7}) {
    // Each version adds 4 modules to a side: 25 for version 2 and 45 for version 7.
    int w = 17 + 4 * version;
    PGSBCByteMatrix m(w, w);
    PGSBCMatrixUtil::clearMatrix(m);
    ASSERT_TRUE(PGSBCMatrixUtil::embedBasicPatterns(version, m, nullptr));
    auto centres = alignmentCentres(m);
    if (version == 2) {
      EXPECT_EQ(centres, (std::vector<std::pair<int, int>>{{18, 18}}));
    } else {
      // Positions 6, 22 and 38 would give nine centres, but three of them fall on the finder
      // corners, so six remain. They are listed row by row because the scan runs over y first.
      EXPECT_EQ(centres, (std::vector<std::pair<int, int>>{
                             {22, 6}, {6, 22}, {22, 22}, {38, 22}, {22, 38}, {38, 38}}));
    }
  }
}

TEST(QRMatrix, FormatAndVersionBits) {
  PGSBCBitArray m0;
  ASSERT_TRUE(PGSBCMatrixUtil::makeTypeInfoBits(*Level::errorCorrectionLevelM(), 0, m0, nullptr));
  // Level M with mask 0 has data bits of zero and so check bits of zero; what remains is the fixed
  // XOR pattern 0x5412.
  EXPECT_EQ(bitsValue(m0), 0x5412);
  PGSBCBitArray l0;
  ASSERT_TRUE(PGSBCMatrixUtil::makeTypeInfoBits(*Level::errorCorrectionLevelL(), 0, l0, nullptr));
  EXPECT_EQ(bitsValue(l0), 0x77C4);
  PGSBCBitArray bad;
  pf::ErrorPtr error;
  // Mask numbers run from 0 to 7, so 8 is the first invalid one.
  EXPECT_FALSE(PGSBCMatrixUtil::makeTypeInfoBits(*Level::errorCorrectionLevelL(), 8, bad, &error));
  EXPECT_EQ(error->localizedDescription(), "Invalid mask pattern");
  PGSBCBitArray v7;
  ASSERT_TRUE(PGSBCMatrixUtil::makeVersionInfoBits(7, v7, nullptr));
  // The version sits above twelve check bits: 7 << 12 = 0x7000, joined with the remainder 0xC94
  // tested next.
  EXPECT_EQ(bitsValue(v7), 0x07C94);
  EXPECT_EQ(PGSBCMatrixUtil::calculateBCHCode(7, 0x1F25), 0xC94);
  EXPECT_EQ(PGSBCMatrixUtil::findMSBSet(0), 0);
  // Counts positions from 1, so 0 can mean that no bit is set; 0x537 has eleven binary digits.
  EXPECT_EQ(PGSBCMatrixUtil::findMSBSet(0x537), 11);

  // Both copies of the format bits; versions below 7 get no version bits.
  PGSBCByteMatrix m(21, 21);
  PGSBCMatrixUtil::clearMatrix(m);
  ASSERT_TRUE(PGSBCMatrixUtil::embedTypeInfo(*Level::errorCorrectionLevelM(), 0, m, nullptr));
  ASSERT_TRUE(PGSBCMatrixUtil::maybeEmbedVersionInfo(6, m, nullptr));
  int first = 0, second = 0;
  // Cell of each bit, least significant first, for the copy around the top left finder. Row 6 and
  // column 6 are skipped because the timing patterns run there.
  const int coords[15][2] = {{8, 0}, {8, 1}, {8, 2}, {8, 3}, {8, 4}, {8, 5}, {8, 7}, {8, 8},
                             {7, 8}, {5, 8}, {4, 8}, {3, 8}, {2, 8}, {1, 8}, {0, 8}};
  for (int i = 14; i >= 0; i--) {
    first = (first << 1) | m.getX(coords[i][0], coords[i][1]);
    // The second copy is split: bits 0 to 7 run leftwards from (20, 8), and bits 8 to 14 run down
    // column 8 from y = 14 to y = 20.
    second = (second << 1) | (i < 8 ? m.getX(20 - i, 8) : m.getX(8, 21 - 7 + (i - 8)));
  }
  EXPECT_EQ(first, 0x5412);
  EXPECT_EQ(second, 0x5412);
  // This cell would belong to the lower left version block, so -1 proves that version 6 wrote
  // nothing while still reporting success.
  EXPECT_EQ(m.getX(0, 10), -1);
}

TEST(QRMatrix, DataPlacementFillsAndRefuses) {
  PGSBCByteMatrix m(21, 21);
  PGSBCBitArray few;
  few.appendBits(0xFF, 8);
  // Too few bits are not an error: the rest of the symbol is filled up.
  ASSERT_TRUE(PGSBCMatrixUtil::buildMatrix(few, *Level::errorCorrectionLevelL(), 1, 0, m, nullptr));
  // The first bit lands bottom right, unmasked by mask 0 there ((20 + 20) even -> inverted).
  EXPECT_EQ(m.getX(20, 20), 0);
  // 19 + 20 is odd, so mask 0 leaves this bit at 1.
  EXPECT_EQ(m.getX(19, 20), 1);
  // Past the 8 given bits, zeros are placed (then masked).
  EXPECT_EQ(m.getX(20, 16), 1);
  EXPECT_EQ(m.getX(19, 16), 0);
  for (int y = 0; y < 21; y++) {
    for (int x = 0; x < 21; x++) ASSERT_NE(m.getX(x, y), -1);
  }
  PGSBCBitArray tooMany;
  for (int i = 0; i < 209; i++) tooMany.appendBit(false);  // 208 data modules in version 1
  pf::ErrorPtr error;
  // The matrix is still full from the first build, so reaching 208 placed bits also shows that
  // buildMatrix clears it before placing anything.
  EXPECT_FALSE(PGSBCMatrixUtil::buildMatrix(tooMany, *Level::errorCorrectionLevelL(), 1, 0, m, &error));
  EXPECT_EQ(error->localizedDescription(), "Not all bits consumed: 208/209");
}

TEST(QRMasks, ConditionsAgreeAndRefuseOtherPatterns) {
  for (int mask = 0; mask < 8; mask++) {
    auto dataMask = PGSBCDataMask::forReference(mask);
    for (int y = 0; y < 12; y++) {
      for (int x = 0; x < 12; x++) {
        // The two interfaces take their coordinates in opposite order: column first here, row
        // first in isMasked. The conditions repeat within 12 cells each way, so this square covers
        // the full pattern of each mask.
        ASSERT_EQ(PGSBCMaskUtil::dataMaskBit(mask, x, y), dataMask->isMasked(y, x)) << mask;
      }
    }
  }
  // Mask 4 halves the row and takes a third of the column: 2 / 2 + 3 / 3 = 2 is even, so the cell
  // is masked.
  EXPECT_TRUE(PGSBCMaskUtil::dataMaskBit(4, 3, 2) == ((1 + 1) % 2 == 0));
  EXPECT_EQ(reasonOf([] { (void)PGSBCDataMask::forReference(8); }), "Invalid reference value");
  EXPECT_EQ(reasonOf([] { (void)PGSBCDataMask::forReference(-1); }), "Invalid reference value");
  EXPECT_EQ(reasonOf([] { (void)PGSBCMaskUtil::dataMaskBit(8, 0, 0); }), "Invalid mask pattern.");
  PGSBCDataMask base;
  // The base class has no condition of its own and raises an exception, so a subclass must supply
  // one.
  EXPECT_EQ(reasonOf([&] { (void)base.isMasked(0, 0); }), "You must override isMasked:j: in a subclass");
  // Unmasking twice restores the matrix.
  PGSBCBitMatrix bits(9);
  bits.setX(2, 3);
  // A copy by value, kept as the reference for both comparisons below.
  PGSBCBitMatrix copy = bits;
  auto mask = PGSBCDataMask::forReference(5);
  mask->unmaskBitMatrix(bits, 9);
  EXPECT_FALSE(bits == copy);
  EXPECT_TRUE(bits.getX(0, 0));  // row 0: i * j = 0 -> masked
  mask->unmaskBitMatrix(bits, 9);
  EXPECT_TRUE(bits == copy);
}

// Gives the whole matrix one value, so a test only has to set the cells that differ.
PGSBCByteMatrix filled(int w, int h, int value) {
  PGSBCByteMatrix m(w, h);
  m.clear(static_cast<std::int8_t>(value));
  return m;
}

TEST(QRPenalties, TheFourRules) {
  // Rule 1: seven equal cells in a row add 5; a row of 21 adds 19.
  PGSBCByteMatrix row7(7, 1);
  // A run of n equal cells, n at least 5, costs 3 + (n - 5): 7 gives 5 and 21 gives 19. The rows
  // are not filled first, which relies on a new matrix starting with equal cells. The flag selects
  // the horizontal direction.
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule1Internal(row7, true), 5);
  PGSBCByteMatrix row21(21, 1);
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule1Internal(row21, true), 19);
  PGSBCByteMatrix alternating(21, 1);
  for (int x = 0; x < 21; x++) alternating.setX(x, 0, x % 2);
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule1(alternating), 0);

  // Rule 2: a 3 x 3 block of one value in the other adds 4 blocks of 3.
  PGSBCByteMatrix block = filled(5, 5, 0);
  for (int y = 1; y <= 3; y++) {
    for (int x = 1; x <= 3; x++) block.setX(x, y, 1);
  }
  // The light border is one cell wide and so contains no 2 x 2 block of its own; only the dark
  // square scores.
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule2(block), 12);

  // Rule 3: 1011101 with four light cells after it, or before it, inside the row.
  auto rowOf = [](const std::string& cells) {
    PGSBCByteMatrix m(static_cast<int>(cells.size()), 1);
    // The comparison yields 1 or 0, which are the cell values for dark and light.
    for (std::size_t i = 0; i < cells.size(); i++) m.setX(static_cast<int>(i), 0, cells[i] == '1');
    return m;
  };
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule3(rowOf("10111010000")), 40);
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule3(rowOf("00001011101")), 40);
  // Light cells on both sides still count as one pattern, 40 and not 80.
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule3(rowOf("000010111010000")), 40);
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule3(rowOf("1011101000")), 0);  // only 3 after
  // Four cells do follow, but one of them is dark, so the pattern does not count.
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule3(rowOf("10111010100")), 0);
  PGSBCByteMatrix column(1, 11);
  const std::string cells = "10111010000";
  for (int y = 0; y < 11; y++) column.setX(0, y, cells[y] == '1');
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule3(column), 40);

  // Rule 4: 60 % dark adds 20; between 45 % and 55 % exclusive adds 0.
  PGSBCByteMatrix sixty(10, 10);
  for (int i = 0; i < 60; i++) sixty.setX(i % 10, i / 10, 1);
  // Each full 5 points away from 50 % costs 10: 60 % is two steps, 54 % below is none, and an
  // all-light matrix is ten steps, or 100.
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule4(sixty), 20);
  PGSBCByteMatrix half(10, 10);
  for (int i = 0; i < 54; i++) half.setX(i % 10, i / 10, 1);
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule4(half), 0);
  PGSBCByteMatrix allLight(10, 10);
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule4(allLight), 100);
}

}  // namespace
}  // namespace vsec

namespace vsec {
namespace {

// The word-wise scoring used for finished symbols gives exactly what the
// rules give read cell by cell, on any size up to the largest symbol.
TEST(QRPenalties, PackedScoringEqualsTheCellRules) {
  // The fixed seed makes the matrices the same on each run, so a failing size and density can be
  // reproduced.
  std::mt19937 rng(11);
  // The widths lie on, just below and just above multiples of 64, where packed rows are most
  // likely to go wrong. 177 is the side of version 40, 17 + 4 * 40, and the thin shapes leave one
  // direction almost empty.
  const std::pair<int, int> sizes[] = {{1, 1}, {7, 1}, {1, 11}, {21, 21}, {63, 64},
                                       {64, 65}, {129, 3}, {177, 177}, {192, 100}};
  for (auto [w, h] : sizes) {
    for (int density : {10, 50, 90}) {
      PGSBCByteMatrix m(w, h);
      for (int y = 0; y < h; y++) {
        // The density is the chance in per cent that a cell is dark; 10 and 90 produce long runs,
        // and 50 mixed ones.
        for (int x = 0; x < w; x++) m.setX(x, y, static_cast<int>(rng() % 100) < density ? 1 : 0);
      }
      // Plant finder-like runs so that rule 3 has something to find.
      const std::string planted = "00001011101000010111010000";
      // Below 11 cells the divisor w - 10 would not be positive. From 11 on, the start leaves room
      // for at least 11 cells, enough for four light cells and one whole pattern, even where the
      // rest is cut off at the edge.
      for (int k = 0; k < 3 && w >= 11; k++) {
        int y = static_cast<int>(rng() % h);
        int x0 = static_cast<int>(rng() % (w - 10));
        for (int i = 0; i < static_cast<int>(planted.size()) && x0 + i < w; i++) {
          m.setX(x0 + i, y, planted[i] == '1');
        }
      }
      // The same planting down the columns, with the guard on the height; it may overwrite parts
      // of the rows planted before, which does not matter because both scorings read the finished
      // matrix.
      for (int k = 0; k < 3 && h >= 11; k++) {
        int x = static_cast<int>(rng() % w);
        int y0 = static_cast<int>(rng() % (h - 10));
        for (int i = 0; i < static_cast<int>(planted.size()) && y0 + i < h; i++) {
          m.setX(x, y0 + i, planted[i] == '1');
        }
      }
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(density));
      // The public rule adds the horizontal and vertical results, while the cell version takes one
      // direction at a time.
      EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule1(m),
                internal::cellwise::rule1(m, true) + internal::cellwise::rule1(m, false));
      EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule2(m), internal::cellwise::rule2(m));
      EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule3(m), internal::cellwise::rule3(m));
      EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule4(m), internal::cellwise::rule4(m));
    }
  }
  // Cells that are not yet filled are scored by the cell rules.
  PGSBCByteMatrix unfilled(8, 8);
  unfilled.clear(-1);
  // -1 counts as a value equal to itself: each of the 8 rows and 8 columns is one run of 8,
  // costing 3 + 3.
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule1(unfilled), 2 * 8 * (3 + 3));
  // An 8 x 8 matrix has 7 * 7 = 49 overlapping 2 x 2 blocks, each costing 3.
  EXPECT_EQ(PGSBCMaskUtil::applyMaskPenaltyRule2(unfilled), 3 * 49);
}

}  // namespace
}  // namespace vsec
