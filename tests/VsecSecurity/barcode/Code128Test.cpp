// The one-dimensional writer base and Code 128: symbol values, module counts,
// rendering, refusals, and symbols read back with zbar.
#include <gtest/gtest.h>

#include <set>

#include "VsecSecurity/barcode/PGSBCCode128Writer.h"
#include "VsecSecurity/barcode/PGSBCException.h"
#include "ZbarScan.h"
#include "platform/foundation/Text.h"
#include "ExceptionReason.h"

namespace vsec {
namespace {

using vsec::testing::reasonOf;

// Checks the Code 128 writer at three levels: the list of symbol values, the row of modules, and
// the rendered matrix. This helper exposes the values, namely start code, data, check value and
// stop, and the next one the length in modules. Expected check values follow the standard rule,
// the start value plus each data value times its position, modulo 103. Rendering is compared with
// the module row scaled by whole pixels, and finally zbar reads finished symbols back.
std::vector<int> valuesOf(const std::string& utf8) {
  return PGSBCCode128Writer::symbolValues(pf::text::toUtf16(utf8));
}

// The length comes back through the pointer; the returned modules are not needed here.
int modulesOf(const std::string& utf8) {
  PGSBCCode128Writer writer;
  int length = -1;
  writer.encode(utf8, &length);
  return length;
}

TEST(Code128, CodeSetsCheckValuesAndModuleCounts) {
  struct Case {
    const char* text;
    std::vector<int> values;
    int modules;
  } cases[] = {
      {"123456", {105, 12, 34, 56, 44, 106}, 68},
      {"12345", {105, 12, 34, 100, 21, 54, 106}, 79},
      {"HI", {104, 40, 41, 20, 106}, 57},
      {"A1234", {104, 33, 99, 12, 34, 95, 106}, 79},
      {"A123", {104, 33, 17, 18, 19, 95, 106}, 79},
  };
  // For "12345" the values 12 and 34 are digit pairs, 100 switches to code set B and 21 is the
  // digit 5. The check is 105 + 12 + 2 * 34 + 3 * 100 + 4 * 21 = 569, and 569 mod 103 = 54. Every
  // symbol takes 11 modules and the stop 13, so seven symbols make 6 * 11 + 13 = 79.
  for (const Case& c : cases) {
    EXPECT_EQ(valuesOf(c.text), c.values) << c.text;
    EXPECT_EQ(modulesOf(c.text), c.modules) << c.text;
  }
}

TEST(Code128, FunctionCharacters) {
  // FNC1 among digits neither counts as a digit nor breaks the run.
  EXPECT_EQ(valuesOf("12\u00F134"), (std::vector<int>{105, 12, 102, 34, (105 + 12 + 204 + 102) % 103,
                                                      106}));
  // In code set B these three characters become 97, 96 and 100. The terms 194, 288 and 400 in the
  // check are those values times positions 2, 3 and 4.
  EXPECT_EQ(valuesOf("A\u00F2\u00F3\u00F4"),
            (std::vector<int>{104, 33, 97, 96 , 100, (104 + 33 + 194 + 288 + 400) % 103, 106}));
}

TEST(Code128, Fnc1AfterADigitIsKept) {
  // A run of four digits with an FNC1 after the first: the lone digit goes out
  // in code set B rather than being paired with the FNC1.
  auto values = valuesOf("1\u00F1234567");
  EXPECT_EQ(values, (std::vector<int>{104, 17, 99, 102, 23, 45, 67,
                                      (104 + 17 + 99 * 2 + 102 * 3 + 23 * 4 + 45 * 5 + 67 * 6) % 103,
                                      106}));
  // Once the 1 has gone out in code set B only three digits follow the FNC1, too few for a switch
  // to code set C, so they stay single as 18, 19 and 20.
  values = valuesOf("A1\u00F1234");
  EXPECT_EQ(values, (std::vector<int>{104, 33, 17, 102, 18, 19, 20,
                                      (104 + 33 + 34 + 102 * 3 + 18 * 4 + 19 * 5 + 20 * 6) % 103,
                                      106}));
  // Inside code set C: 12 34, then 5 FNC1 67 89 -> 5 in code set B.
  values = valuesOf("12345\u00F16789");
  ASSERT_GE(values.size(), 4u);
  // After the lone 5, written as 21, the value 99 returns to code set C for the rest.
  EXPECT_EQ(std::vector<int>(values.begin(), values.begin() + 6),
            (std::vector<int>{105, 12, 34, 100, 21, 99}));
}

TEST(Code128, Refusals) {
  PGSBCCode128Writer writer;
  std::string name;
  EXPECT_EQ(reasonOf([&] { writer.encode(std::string(81, 'A'), nullptr); }, &name),
            "Contents length should be between 1 and 80 characters, but got 81");
  EXPECT_EQ(name, kNSInvalidArgumentException);
  EXPECT_EQ(reasonOf([&] { writer.encode("a\tb", nullptr); }), "Bad character in input: \t");
  EXPECT_EQ(reasonOf([&] { writer.encode("caf\u00E9", nullptr); }), "Bad character in input: \u00E9");
  // The contents are empty and the format is wrong at once; the format is what gets reported, so
  // it is checked before the contents.
  EXPECT_EQ(reasonOf([&] { writer.encode("", 11, 10, 10, nullptr); }), "Can only encode CODE_128");
  EXPECT_EQ(reasonOf([&] { writer.encode("", 4, 10, 10, nullptr); }), "Found empty contents");
  EXPECT_EQ(reasonOf([&] { writer.encode("A", 4, -1, 10, nullptr); }),
            "Negative size is not allowed. Input: -1x10");
  PGSBCOneDimensionalCodeWriter base;
  // The base class has no encoding of its own and raises a different exception name from the one
  // used for bad arguments.
  EXPECT_EQ(reasonOf([&] { base.encode("A", nullptr); }, &name),
            "You must override encode:length: in a subclass");
  EXPECT_EQ(name, kNSInternalInconsistencyException);
  std::uint8_t target[4];
  int widths[] = {1};
  EXPECT_EQ(reasonOf([&] { PGSBCOneDimensionalCodeWriter::appendPattern(target, 0, widths, 1, 2); }),
            "startColor must be either 0 or 1, but got: 2");
}

TEST(Code128, AppendPatternFlipsEvenOnZeroWidths) {
  std::uint8_t target[6] = {9, 9, 9, 9, 9, 9};
  int widths[] = {2, 0, 1, 3};
  // Colours alternate per width, not per module: two 1s, no 0s, one 1, three 0s. The zero width
  // writes nothing but still flips the colour, so the first and third runs join. The result is the
  // number of modules written.
  EXPECT_EQ(PGSBCOneDimensionalCodeWriter::appendPattern(target, 0, widths, 4, 1), 6);
  EXPECT_EQ(std::vector<std::uint8_t>(target, target + 6),
            (std::vector<std::uint8_t>{1, 1, 1, 0, 0, 0}));
}

TEST(Code128, RenderingWidthsAndMargins) {
  PGSBCCode128Writer zeroMargin(0);
  auto m = zeroMargin.encode("123456", 4, 300, 0, nullptr);
  EXPECT_EQ(m->width(), 300);
  EXPECT_EQ(m->height(), 1);
  // 68 modules fit four times into 300 pixels and use 272; the 28 left over are split into 14 on
  // each side. The requested height of 0 became one row.
  EXPECT_EQ(m->topLeftOnBit(), (std::array<int, 2>{14, 0}));
  // The start code C pattern 2,1,1,2,3,2 at 4 pixels a module.
  EXPECT_TRUE(m->getX(14 + 7, 0));
  EXPECT_FALSE(m->getX(14 + 8, 0));
  PGSBCCode128Writer defaults;
  EXPECT_EQ(defaults.sidesMargin(), 6);
  auto narrow = defaults.encode("123456", 4, 0, 5, nullptr);
  // The margin of 6 is the total for both sides: 68 + 6 = 74, and the first bar starts at 3. A
  // requested width of 0 yields this minimum.
  EXPECT_EQ(narrow->width(), 74);
  EXPECT_EQ(narrow->height(), 5);
  EXPECT_EQ(narrow->topLeftOnBit(), (std::array<int, 2>{3, 0}));
  EXPECT_TRUE(narrow->getX(3, 4));
  EXPECT_EQ(PGSBCOneDimensionalCodeWriter().sidesMargin(), 0);
  // A margin so negative that nothing is left still draws one pixel a module.
  PGSBCCode128Writer negative(-100);
  auto tight = negative.encode("123456", 4, 0, 1, nullptr);
  EXPECT_EQ(tight->width(), 68);
  EXPECT_EQ(tight->topLeftOnBit(), (std::array<int, 2>{0, 0}));
}

// A tall rendering: every row is the module pattern scaled up and centred.
TEST(Code128, TallRenderingRepeatsTheModulesOnEveryRow) {
  PGSBCCode128Writer writer(0);
  int length = 0;
  const std::vector<std::uint8_t> modules = writer.encode("000k3Q9xV2m7PzT4sW8bN1", &length);
  ASSERT_GT(length, 0);
  auto m = writer.encode("000k3Q9xV2m7PzT4sW8bN1", 4, 1000, 333, nullptr);
  ASSERT_EQ(m->width(), 1000);
  ASSERT_EQ(m->height(), 333);
  const int scale = 1000 / length;
  // Integer division gives the left side the smaller half when the leftover is odd.
  const int left = (1000 - scale * length) / 2;
  int wrong = 0;
  for (int y = 0; y < 333; y++) {
    for (int x = 0; x < 1000; x++) {
      // The range tests must come before the lookup, because in the margins the index would fall
      // outside the modules.
      const bool bar = x >= left && x < left + scale * length && modules[(x - left) / scale] == 1;
      if (m->getX(x, y) != bar) ++wrong;
    }
  }
  // Mismatches are counted and checked once, so a broken rendering gives one failure rather than
  // up to 333,000.
  EXPECT_EQ(wrong, 0);
}

TEST(Code128, EveryPatternIsElevenModulesAndDistinct) {
  // Digit pairs 00..99 exercise the code set C values, printable ASCII the B ones.
  std::set<std::vector<std::uint8_t>> seen;
  PGSBCCode128Writer writer;
  for (int v = 0; v < 100; v++) {
    // Writing the pair twice gives four digits, enough to start in code set C: for 7 the text is
    // "0707" and the symbols are start, 7, 7, check and stop.
    std::string text = pf::text::format("%02d%02d", v, v);
    int length = 0;
    auto modules = writer.encode(text, &length);
    ASSERT_EQ(length, 4 * 11 + 13);
    // Modules 0 to 10 are the start code, so 11 to 21 are the pattern of the pair itself. A
    // pattern shared by two pairs would leave the set smaller than 100.
    seen.insert(std::vector<std::uint8_t>(modules.begin() + 11, modules.begin() + 22));
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(Code128, ZbarReadsWhatWasWritten) {
  std::string printable;
  for (char c = 32; c < 127; c++) printable += c;
  std::string digits;
  for (int v = 0; v < 40; v++) digits += pf::text::format("%02d", v);
  const std::string texts[] = {
      "123456", "12345", "HI", "A1234", "A123", "Hello, World!", "1234567890abc",
      "ab12cd3456ef7", printable.substr(0, 80), printable.substr(80), digits, "0",
  };
  PGSBCCode128Writer writer(0);
  for (const std::string& text : texts) {
    // Width 0 with no margin draws one pixel per module, 30 rows high.
    auto matrix = writer.encode(text, 4, 0, 30, nullptr);
    auto read = testing::zbarDecodeOne(*matrix, 10, 3);
    ASSERT_TRUE(read.has_value()) << text;
    EXPECT_EQ(*read, text);
  }
}

}  // namespace
}  // namespace vsec
