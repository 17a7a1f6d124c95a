/*
 * Checks text measuring and drawing, first with the default measurer and real fonts, then with a
 * fixed-width one whose results are exact. Font metrics differ between machines, so the checks on
 * real fonts use ranges, ratios or multiples of the line height. The installed measurer is shared
 * by the whole process: the test that replaces it has to put the default back before it ends. The
 * drawing test reads pixels to find where ink landed.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/TextMeasurer.h"

namespace pf {
namespace {

using namespace StringDrawing;

TEST(TextTest, PangoMeasurementIsSane) {
  TextAttributes attrs;
  attrs.font = Font::systemFont(14);
  const Size one = measureText("Hello", attrs);
  const double line = attrs.font.lineHeight();
  EXPECT_GT(one.width, 20);
  EXPECT_LT(one.width, 60);
  EXPECT_GT(line, 14);
  EXPECT_LT(line, 24);
  EXPECT_DOUBLE_EQ(one.height, line);
  EXPECT_GT(attrs.font.ascender(), 0);
  EXPECT_LT(attrs.font.descender(), 0);

  // The text holds the word twice plus a space, so at least 1.8 times the width is expected,
  // whatever the font's spacing.
  EXPECT_GT(measureText("Hello Hello", attrs).width, one.width * 1.8);
  TextAttributes big = attrs;
  big.font = Font::systemFont(28);
  // Doubling the font size should about double the width; the 15 percent margin allows for hinting
  // and rounding of glyph widths.
  EXPECT_NEAR(measureText("Hello", big).width, 2 * one.width, one.width * 0.15);
  TextAttributes bold = attrs;
  bold.font = Font::boldSystemFont(14);
  EXPECT_GT(measureText("Hello", bold).width, one.width);
  EXPECT_EQ(measureText("", attrs), Size());

  // Wrapping within a width: never wider, several lines high.
  const std::string text = "the quick brown fox jumps over the lazy dog again and again";
  // A height of 0 in the constraint means no limit, so only the width of 100 forces breaks.
  const Rect wrapped = boundingRectForText(text, Size(100, 0), UsesLineFragmentOrigin, attrs);
  EXPECT_LE(wrapped.size.width, 100);
  EXPECT_GE(wrapped.size.height, 4 * line - 0.5);
  // Without the line-fragment option the text is one line, whatever the width.
  EXPECT_DOUBLE_EQ(boundingRectForText(text, Size(100, 0), 0, attrs).size.height, line);
  // Truncating the last visible line stops at the lines that fit.
  EXPECT_DOUBLE_EQ(
      boundingRectForText(text, Size(100, line * 2.5), UsesLineFragmentOrigin | TruncatesLastVisibleLine, attrs)
          .size.height,
      2 * line);
  TextAttributes two = attrs;
  two.numberOfLines = 2;
  // The same text took about four lines or more above, so the limit of 2 is what decides the
  // height.
  EXPECT_DOUBLE_EQ(boundingRectForText(text, Size(100, 0), UsesLineFragmentOrigin, two).size.height, 2 * line);
  EXPECT_DOUBLE_EQ(measureText("a\nb", attrs).height, 2 * line);
}

TEST(TextTest, FixedWidthMeasurerIsPredictable) {
  FixedWidthTextMeasurer m(7, 14);
  TextAttributes attrs;
  struct Case {
    const char* text;
    Size constraint;
    std::uint32_t options;
    // 0 means no limit on the number of lines.
    int lines;
    Size expected;
  };
  // With 7 per unit, a width of 35 holds five units, so "ab cd ef" breaks after "ab cd". A width
  // of 28 cuts the ten-letter word into 4, 4 and 2 units: three lines, 42 high. In a height of 30
  // two lines of 14 fit, which gives 28.
  const Case cases[] = {
      {"5", {}, 0, 0, {7, 14}},
      {"Loading", {}, 0, 0, {49, 14}},
      {"中文", {}, 0, 0, {14, 14}},                                  // UTF-16 units
      {"ab cd ef", {35, 0}, UsesLineFragmentOrigin, 0, {35, 28}},    // "ab cd" / "ef"
      {"ab cd ef", {35, 0}, 0, 0, {56, 14}},                         // no wrapping without the option
      {"abcdefghij", {28, 0}, UsesLineFragmentOrigin, 0, {28, 42}},  // a long word is cut
      {"a\nbcd", {}, 0, 0, {21, 28}},
      {"ab cd ef gh", {14, 100}, UsesLineFragmentOrigin, 2, {14, 28}},
      {"ab cd ef gh", {14, 30}, UsesLineFragmentOrigin | TruncatesLastVisibleLine, 0, {14, 28}},
      {"", {}, 0, 0, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // attrs is reused between cases, so the limit must be set every time or the previous one would
    // carry over.
    attrs.numberOfLines = c.lines;
    EXPECT_EQ(m.measure(c.text, attrs, c.constraint, c.options), c.expected);
  }
}

TEST(TextTest, InstalledMeasurerIsUsedEverywhere) {
  // Both measureText() and the font metrics go through the installed measurer: three units of 10
  // give the width 30, and the line height is 20 whatever the font size.
  TextMeasurer::install(std::make_shared<FixedWidthTextMeasurer>(10, 20));
  TextAttributes attrs;
  EXPECT_EQ(measureText("abc", attrs), Size(30, 20));
  EXPECT_EQ(Font::systemFont(12).lineHeight(), 20);
  // Installing null brings the default measurer back; otherwise the tests that run later would
  // measure with fixed widths.
  TextMeasurer::install(nullptr);
  EXPECT_NE(measureText("abc", attrs), Size(30, 20));
}

TEST(TextTest, DrawnTextStaysInItsRectInItsColour) {
  auto ctx = BitmapContext::createImageContext(Size(120, 40), false, 1.0);
  TextAttributes attrs;
  attrs.font = Font::boldSystemFont(16);
  attrs.foregroundColor = Color::red();
  attrs.alignment = TextAlignment::Center;
  const Rect box(20, 10, 80, 24);
  const Size used = ctx->drawText("Hi there", box, attrs);
  EXPECT_GT(used.width, 10);
  EXPECT_LE(used.width, 80);
  // The starting limits lie outside the bitmap, so the first ink pixel found replaces both.
  int inkMinX = 1000, inkMaxX = -1, inside = 0, outside = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 120; ++x) {
      Pixel p = ctx->pixelAt(x, y);
      if (p.a == 0) continue;
      // The pixel's centre is tested, so a pixel counts as inside when its middle lies in the box.
      if (box.contains(Point(x + 0.5, y + 0.5))) {
        ++inside;
        // Soft glyph edges may lower alpha, but pure red text must not bring in green or blue.
        EXPECT_EQ(p.g, 0);
        EXPECT_EQ(p.b, 0);
        inkMinX = std::min(inkMinX, x);
        inkMaxX = std::max(inkMaxX, x);
      } else {
        ++outside;
      }
    }
  }
  EXPECT_GT(inside, 30);
  EXPECT_EQ(outside, 0);
  // Centred: the ink's middle near the box's.
  EXPECT_NEAR((inkMinX + inkMaxX) / 2.0, box.midX(), 4);

  // A single line too long for its rect is cut to the rect.
  auto narrow = BitmapContext::createImageContext(Size(60, 20), false, 1.0);
  attrs.numberOfLines = 1;
  attrs.lineBreakMode = LineBreakMode::TruncateTail;
  attrs.alignment = TextAlignment::Left;
  EXPECT_LE(narrow->drawText("a very long line of text that cannot fit", Rect(0, 0, 40, 20), attrs).width, 40);
  // Column 50 lies 10 pixels to the right of the rect, so any ink there would mean the text ran
  // past its edge.
  for (int y = 0; y < 20; ++y) EXPECT_EQ(narrow->pixelAt(50, y).a, 0);

  // A rect one and a half lines high shows one whole line, not half of the
  // next.
  TextAttributes wrap;
  wrap.font = Font::systemFont(14);
  const double line = wrap.font.lineHeight();
  auto tall = BitmapContext::createImageContext(Size(60, 60), false, 1.0);
  // At a width of 40 this text needs more than one line, so the height is what keeps the second
  // one out.
  tall->drawText("aaaa bbbb cccc dddd", Rect(0, 0, 40, line * 1.5), wrap);
  // Rows from the line height rounded up count as below. A row only partly covered by the first
  // line therefore still counts as above.
  int inkBelow = 0, inkAbove = 0;
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 60; ++x) {
      if (tall->pixelAt(x, y).a == 0) continue;
      (y >= static_cast<int>(std::ceil(line)) ? inkBelow : inkAbove)++;
    }
  }
  // Some ink must be there, or drawing nothing at all would pass the check below.
  EXPECT_GT(inkAbove, 10);
  EXPECT_EQ(inkBelow, 0);
}

}  // namespace
}  // namespace pf
