// Bit arrays, bit matrices, byte matrices and their RGBA picture.
#include <gtest/gtest.h>

#include "VsecSecurity/barcode/PGSBCBitArray.h"
#include "VsecSecurity/barcode/PGSBCBitMatrix.h"
#include "VsecSecurity/barcode/PGSBCByteMatrix.h"
#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCImage.h"
#include "ExceptionReason.h"

namespace vsec {
namespace {

using vsec::testing::reasonOf;

// Pins down the bit containers by small worked cases: a growable bit array, a bit matrix stored as
// rows of 32-bit words, a byte matrix, and the RGBA picture made from a bit matrix. Many sizes sit
// just past a multiple of 32, so that masks at word edges and unused bits in the last word matter.
// Refused arguments are checked through reasonOf, which yields the exception's reason and, on
// request, its name. The matrix tests compare against plain per-bit reads, and the image tests
// compare pixels with the matrix they came from.
TEST(BitArray, GrowsToExactlyTheWordsNeeded) {
  PGSBCBitArray a;
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.bitsLength(), 1);
  // Sets bits 0, 3, 6 and so on up to 30, so bit 31 is clear. These 32 appends fit the one word a
  // default array starts with; the 33rd needs the second.
  for (int i = 0; i < 32; i++) a.appendBit(i % 3 == 0);
  EXPECT_EQ(a.bitsLength(), 1);
  a.appendBit(true);
  EXPECT_EQ(a.size(), 33);
  EXPECT_EQ(a.bitsLength(), 2);
  EXPECT_TRUE(a.get(32));
  EXPECT_TRUE(a.get(30));
  EXPECT_FALSE(a.get(31));
  // An explicit size of 0 gets no word at all, unlike the default array. For 65 bits the count
  // rounds up: two full words and one for the last bit.
  EXPECT_EQ(PGSBCBitArray(0).bitsLength(), 0);
  EXPECT_EQ(PGSBCBitArray(65).bitsLength(), 3);
}

TEST(BitArray, AppendBitsTakesTheLowBitsMostSignificantFirst) {
  PGSBCBitArray a;
  a.appendBits(5, 3);
  EXPECT_EQ(a.description(), " X.X");
  a.appendBits(0x7FFFFFFF, 0);
  EXPECT_EQ(a.size(), 3);
  std::string name;
  EXPECT_EQ(reasonOf([&] { a.appendBits(1, 33); }, &name), "Num bits must be between 0 and 32");
  EXPECT_EQ(name, kNSInvalidArgumentException);
  EXPECT_EQ(reasonOf([&] { a.appendBits(1, -1); }), "Num bits must be between 0 and 32");
  EXPECT_EQ(a.size(), 3);
  // The top bit of the value goes in first and lands at index 3, the low bit at 3 + 31 = 34. The
  // thirty zeros between them make nextSet(4) run on to 34.
  a.appendBits(static_cast<int>(0x80000001u), 32);
  EXPECT_EQ(a.size(), 35);
  EXPECT_TRUE(a.get(3));
  EXPECT_TRUE(a.get(34));
  EXPECT_EQ(a.nextSet(4), 34);
}

TEST(BitArray, DescriptionGroupsEightBits) {
  PGSBCBitArray a(10);
  a.set(0);
  a.set(9);
  // A space goes before each group of eight, including the first, so ten bits print as a space,
  // eight marks, a space and two marks.
  EXPECT_EQ(a.description(), " X....... .X");
  EXPECT_EQ(PGSBCBitArray().description(), "");
}

TEST(BitArray, SearchesStopAtSize) {
  PGSBCBitArray a(70);
  EXPECT_EQ(a.nextSet(0), 70);
  EXPECT_EQ(a.nextSet(70), 70);
  // A start at or beyond the size is not an error; it gives the size, the same answer as when
  // nothing is found.
  EXPECT_EQ(a.nextSet(500), 70);
  a.set(40);
  EXPECT_EQ(a.nextSet(0), 40);
  EXPECT_EQ(a.nextSet(41), 70);
  EXPECT_EQ(a.nextUnset(40), 41);
  a.setRange(0, 70);
  EXPECT_EQ(a.nextUnset(0), 70);  // the clear bits past size in the last word are not answered
}

TEST(BitArray, RangesAcrossWords) {
  PGSBCBitArray a(96);
  // The end is exclusive. Bits 30 to 65 cover the last two bits of word 0, all of word 1 and the
  // first two of word 2.
  a.setRange(30, 66);
  EXPECT_TRUE(a.isRange(30, 66, true));
  EXPECT_FALSE(a.isRange(29, 66, true));
  EXPECT_FALSE(a.isRange(30, 67, true));
  EXPECT_TRUE(a.isRange(0, 30, false));
  EXPECT_TRUE(a.isRange(66, 96, false));
  a.setRange(0, 32);
  EXPECT_EQ(a.bits()[0], 0xFFFFFFFFu);
  // An empty range holds no bit that could disagree, so it matches either value. Only a start
  // beyond the end is refused.
  EXPECT_TRUE(a.isRange(5, 5, true));
  EXPECT_TRUE(a.isRange(5, 5, false));
  EXPECT_EQ(reasonOf([&] { (void)a.isRange(6, 5, true); }), "Start greater than end");
  EXPECT_EQ(reasonOf([&] { a.setRange(6, 5); }), "Start greater than end");
  // Clearing zeroes the bits but keeps the size, so the search below runs to 96.
  a.clear();
  EXPECT_EQ(a.size(), 96);
  EXPECT_EQ(a.nextSet(0), 96);
}

TEST(BitArray, BytesReverseAndXor) {
  PGSBCBitArray a;
  for (int bit : {1, 0, 0, 0, 0, 0, 0, 1, 1, 1}) a.appendBit(bit == 1);
  std::uint8_t out[3] = {0, 0, 0};
  // Packs one byte from bit 0 onwards into out[1]; the first eight bits, 10000001, give 0x81.
  a.toBytes(0, out, 1, 1);
  EXPECT_EQ(out[1], 0x81);
  a.reverse();
  EXPECT_EQ(a.description(), " XXX..... .X");
  // Two bits against ten are accepted because both arrays hold one word. Only bits 0 and 1 flip,
  // turning XXX into ..X, while the 64-bit array below has two words and is refused.
  PGSBCBitArray b;
  b.appendBits(3, 2);
  a.xorWith(b);
  EXPECT_EQ(a.description(), " ..X..... .X");
  EXPECT_EQ(a.description().size(), 12u);
  PGSBCBitArray wide(64);
  EXPECT_EQ(reasonOf([&] { a.xorWith(wide); }), "Sizes don't match");
  // Zero has no set bit to stop at, so the answer is the full word width.
  EXPECT_EQ(PGSBCBitArray::numberOfTrailingZeros(0), 32);
  EXPECT_EQ(PGSBCBitArray::numberOfTrailingZeros(8), 3);
  EXPECT_EQ(PGSBCBitArray::makeArray(33).size(), 2u);
}

TEST(BitMatrix, ConstructionAndRegions) {
  EXPECT_EQ(reasonOf([] { PGSBCBitMatrix m(0, 3); }), "Both dimensions must be greater than 0");
  // Each row starts on a new word: 40 bits need two words, and three rows make six.
  PGSBCBitMatrix m(40, 3);
  EXPECT_EQ(m.rowSize(), 2);
  EXPECT_EQ(m.bitsSize(), 6);
  m.setRegionAtLeft(30, 1, 10, 2);  // to the right and bottom edges exactly
  EXPECT_TRUE(m.getX(39, 2));
  EXPECT_FALSE(m.getX(29, 1));
  // 31 + 10 = 41 is one column past the width of 40; the accepted region above ended at exactly
  // 40.
  EXPECT_EQ(reasonOf([&] { m.setRegionAtLeft(31, 1, 10, 2); }),
            "The region must fit inside the matrix");
  EXPECT_EQ(reasonOf([&] { m.setRegionAtLeft(-1, 0, 1, 1); }), "Left and top must be nonnegative");
  EXPECT_EQ(reasonOf([&] { m.setRegionAtLeft(0, 0, 0, 1); }), "Height and width must be at least 1");
}

// Regions within one word, across one boundary, over whole words and onto
// the last bit of a width that is not a multiple of 32: only the region is
// set, on every row of it and nowhere else.
TEST(BitMatrix, RegionsMatchBitByBitFill) {
  struct Region {
    int left, top, width, height;
  };
  // With a width of 100 a row takes four words, and the last uses only four bits. The table
  // includes a crossing at 31/32, exactly word 1 from 32 to 63, and the single last column 99.
  const Region regions[] = {{0, 0, 1, 1},  {5, 1, 20, 2},  {31, 0, 2, 3}, {30, 2, 70, 1},
                            {32, 1, 32, 2}, {0, 0, 100, 3}, {64, 0, 36, 3}, {99, 2, 1, 1}};
  for (const Region& r : regions) {
    PGSBCBitMatrix m(100, 4);
    // No region in the table reaches row 3, so this bit is the only one expected there.
    m.setX(r.left, 3);  // a bit already set stays set
    m.setRegionAtLeft(r.left, r.top, r.width, r.height);
    for (int y = 0; y < 4; y++) {
      for (int x = 0; x < 100; x++) {
        const bool inside = x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
        EXPECT_EQ(m.getX(x, y), inside || (x == r.left && y == 3))
            << "region " << r.left << "," << r.top << " " << r.width << "x" << r.height << " at " << x << "," << y;
      }
    }
    // 100 = 3 * 32 + 4, so shifting out the four used bits leaves just the padding of the final
    // row's last word.
    EXPECT_EQ(m.bits().back() >> 4, 0u) << "bits past the width stay clear";
  }
}

TEST(BitMatrix, BoundsOfTheSetBits) {
  PGSBCBitMatrix m(50, 10);
  EXPECT_FALSE(m.enclosingRectangle().has_value());
  EXPECT_FALSE(m.topLeftOnBit().has_value());
  EXPECT_FALSE(m.bottomRightOnBit().has_value());
  m.setX(3, 5);
  // The order is left, top, width, height, where the last two are differences between the
  // outermost set bits, not counts. A single bit therefore gives 0 and 0.
  EXPECT_EQ(m.enclosingRectangle(), (std::array<int, 4>{3, 5, 0, 0}));
  m.setX(40, 2);
  m.setX(1, 8);
  // The columns run from 1 to 40 and the rows from 2 to 8, which gives 39 and 6.
  EXPECT_EQ(m.enclosingRectangle(), (std::array<int, 4>{1, 2, 39, 6}));
  // This is a set bit in the topmost used row, not the corner of the rectangle, which would be (1,
  // 2). The bottom right bit likewise comes from the lowest used row.
  EXPECT_EQ(m.topLeftOnBit(), (std::array<int, 2>{40, 2}));
  EXPECT_EQ(m.bottomRightOnBit(), (std::array<int, 2>{1, 8}));
}

TEST(BitMatrix, RowsEqualityHashAndText) {
  PGSBCBitMatrix m(2, 1);
  m.setX(0, 0);
  // Each cell takes two characters, an X and a space when set and two spaces when clear.
  EXPECT_EQ(m.description(), "X   \n");
  // Column 32 is the only one in a row's second word, so equality, row copies and the hash must
  // all reach that word.
  PGSBCBitMatrix a(33, 2), b(33, 2);
  a.setX(32, 1);
  EXPECT_FALSE(a == b);
  auto row = a.rowAtY(1, nullptr);
  EXPECT_EQ(row->size(), 33);
  EXPECT_TRUE(row->get(32));
  b.setRowAtY(1, *row);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  b.flipX(32, 1);
  EXPECT_NE(a.hash(), b.hash());
  // h = 31 * (31 * (31 * (31 * 1 + 1) + 1) + 1) + 0, i.e. the sizes of a 1 x 1 matrix.
  EXPECT_EQ(PGSBCBitMatrix(1).hash(), 31u * (31u * (31u * (31u + 1u) + 1u) + 1u));
}

TEST(ByteMatrix, CellsAndText) {
  PGSBCByteMatrix m(3, 2);
  // A cell of -1 prints as two blanks, which keeps the columns aligned with the values 0 and 1.
  m.clear(-1);
  m.setX(0, 0, 1);
  m.setX(1, 0, false);
  m.setX(2, 1, 0x101);  // low 8 bits
  EXPECT_EQ(m.getX(2, 1), 1);
  EXPECT_EQ(m.description(), " 1 0  \n     1\n");
}

TEST(Image, ClearBitsAreTransparentOrWhite) {
  PGSBCBitMatrix m(2, 1);
  m.setX(1, 0);
  auto transparent = PGSBCImage::imageWithMatrix(m, 0);
  EXPECT_EQ(transparent->width(), 2u);
  // The second argument chooses the clear pixels: 0 makes them fully transparent and 1 opaque
  // white. Set bits are opaque black either way.
  EXPECT_EQ(transparent->rgba(), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 255}));
  auto opaque = PGSBCImage::imageWithMatrix(m, 1);
  EXPECT_EQ(opaque->rgba(), (std::vector<std::uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
  // Releasing hands the pixels to the caller and leaves the image object empty.
  std::vector<std::uint8_t> pixels = opaque->releaseRGBA();
  EXPECT_EQ(pixels.size(), 8u);
  EXPECT_FALSE(opaque->hasImage());
}

// Rows equal to the one above and rows that differ (also only past the
// first word) each get their own pixels.
TEST(Image, EveryRowFollowsItsBits) {
  PGSBCBitMatrix m(40, 5);
  m.setRegionAtLeft(3, 0, 2, 2);  // rows 0 and 1 alike
  m.setX(35, 2);                  // row 2 differs in the second word only
  m.setRegionAtLeft(0, 3, 40, 2); // rows 3 and 4 all set
  // Row 4 now differs from row 3 only in its last pixel, so copying the row above whole would be
  // wrong here.
  m.flipX(39, 4);
  for (int bg : {0, 1}) {
    auto image = PGSBCImage::imageWithMatrix(m, bg);
    ASSERT_EQ(image->rgba().size(), 40u * 5u * 4u);
    // One value serves all four bytes of a clear pixel, since colour and alpha are both 0 or both
    // 255.
    const std::uint8_t light = bg == 0 ? 0 : 255;
    for (int y = 0; y < 5; y++) {
      for (int x = 0; x < 40; x++) {
        const std::uint8_t* p = image->rgba().data() + (y * 40 + x) * 4;
        const std::vector<std::uint8_t> got(p, p + 4);
        const std::vector<std::uint8_t> want =
            m.getX(x, y) ? std::vector<std::uint8_t>{0, 0, 0, 255} : std::vector<std::uint8_t>(4, light);
        EXPECT_EQ(got, want) << x << "," << y << " bg " << bg;
      }
    }
  }
}

}  // namespace
}  // namespace vsec
