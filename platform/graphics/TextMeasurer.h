// Text layout attributes and measurement (NSString's sizeWithAttributes: and
// boundingRectWithSize:options:attributes:context:).
//
// One measurer is in force per process: Pango on cairo by default; tests
// install a FixedWidthTextMeasurer so sizes do not depend on fonts. Install
// it before measuring starts (typically at the top of a test); measuring
// itself may happen on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"

namespace pf {

// NSTextAlignment values.
enum class TextAlignment : std::int64_t { Left = 0, Center = 1, Right = 2, Justified = 3, Natural = 4 };

// NSLineBreakMode values.
enum class LineBreakMode : std::int64_t {
  WordWrap = 0,
  CharWrap = 1,
  Clip = 2,
  TruncateHead = 3,
  TruncateTail = 4,
  TruncateMiddle = 5,
};

// NSStringDrawingOptions bits.
namespace StringDrawing {
inline constexpr std::uint32_t UsesLineFragmentOrigin = 1u << 0;
inline constexpr std::uint32_t UsesFontLeading = 1u << 1;
inline constexpr std::uint32_t UsesDeviceMetrics = 1u << 3;
inline constexpr std::uint32_t TruncatesLastVisibleLine = 1u << 5;
}  // namespace StringDrawing

// The attributes the system's drawing uses: font, colour, paragraph
// alignment and line breaking, and a line limit (0 = no limit).
struct TextAttributes {
  Font font = Font::systemFont(17.0);
  Color foregroundColor = Color::black();
  TextAlignment alignment = TextAlignment::Left;
  LineBreakMode lineBreakMode = LineBreakMode::WordWrap;
  int numberOfLines = 0;
  bool underline = false;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;

  // Size of `text` laid out within `constraint` (a width or height of 0 or
  // less means unbounded). Without UsesLineFragmentOrigin the text is one
  // line and the constraint width is ignored, as on the platform. The
  // result is not rounded.
  virtual Size measure(std::string_view text, const TextAttributes& attrs, Size constraint,
                       std::uint32_t options) = 0;
  virtual double lineHeight(const Font& font) = 0;
  virtual double ascender(const Font& font) = 0;
  virtual double descender(const Font& font) = 0;

  // The measurer in force (a PangoTextMeasurer unless one was installed).
  static TextMeasurer& current();
  // Installs `measurer` for the whole process; null restores Pango.
  static void install(std::shared_ptr<TextMeasurer> measurer);
};

// Pango with the cairo font map: the real metrics.
class PangoTextMeasurer : public TextMeasurer {
 public:
  PangoTextMeasurer();
  ~PangoTextMeasurer() override;
  Size measure(std::string_view text, const TextAttributes& attrs, Size constraint,
               std::uint32_t options) override;
  double lineHeight(const Font& font) override;
  double ascender(const Font& font) override;
  double descender(const Font& font) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every character (UTF-16 unit) is `charWidth` wide and every line
// `lineHeight` high, whatever the font. Word wrapping breaks at spaces
// (characters when a word alone is too wide); "\n" starts a line.
class FixedWidthTextMeasurer : public TextMeasurer {
 public:
  FixedWidthTextMeasurer(double charWidth, double lineHeight)
      : charWidth_(charWidth), lineHeight_(lineHeight) {}
  Size measure(std::string_view text, const TextAttributes& attrs, Size constraint,
               std::uint32_t options) override;
  double lineHeight(const Font&) override { return lineHeight_; }
  double ascender(const Font&) override { return lineHeight_ * 0.8; }
  double descender(const Font&) override { return -lineHeight_ * 0.2; }

 private:
  double charWidth_;
  double lineHeight_;
};

// Shorthands over the measurer in force.
// sizeWithAttributes:: one line, unbounded.
Size measureText(std::string_view text, const TextAttributes& attrs);
// boundingRectWithSize:options:attributes:context: (origin zero).
Rect boundingRectForText(std::string_view text, Size constraint, std::uint32_t options,
                         const TextAttributes& attrs);

}  // namespace pf
