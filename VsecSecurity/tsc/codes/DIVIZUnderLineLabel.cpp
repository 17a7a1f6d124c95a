/*
 * Measures the label's text as one tail-truncated line, turns its size and the alignment into two
 * end points, and strokes them before the base label paints.
 */
#include "VsecSecurity/tsc/codes/DIVIZUnderLineLabel.h"

#include <algorithm>

#include "platform/graphics/TextMeasurer.h"

namespace vsec {

std::pair<pf::Point, pf::Point> DIVIZUnderLineLabel::underline() const {
  // One line for the bounds' width, cut at the tail.
  pf::TextAttributes attrs = attributes();
  attrs.lineBreakMode = pf::LineBreakMode::TruncateTail;
  attrs.numberOfLines = 1;
  pf::Size text = pf::measureText(this->text(), attrs);
  // The measured text may be wider than the label: 140 in bounds of 100 gives a line of 100.
  text.width = std::min(text.width, bounds().size.width);
  const double W = frame().size.width;
  const double H = frame().size.height;
  // Counted from the middle: with H 40 and a text height of 16, y is 28.
  const double y = text.height / 2 + H / 2;
  switch (textAlignment()) {
    case pf::TextAlignment::Center:
      return {pf::Point(W / 2 - text.width / 2, y), pf::Point(W / 2 + text.width / 2, y)};
    case pf::TextAlignment::Left:
      return {pf::Point(1, y), pf::Point(text.width, y)};
    case pf::TextAlignment::Right:
      return {pf::Point(W - text.width, y), pf::Point(W, y)};
    default:
      return {pf::Point(0, 0), pf::Point(0, 0)};
  }
}

void DIVIZUnderLineLabel::drawRect(pf::BitmapContext& ctx, const pf::Rect& rect) {
  const pf::Color color = textColor();
  ctx.setStrokeColor(pf::Color(color.r, color.g, color.b, 1.0));
  ctx.setLineWidth(1);
  const auto [from, to] = underline();
  ctx.strokeLineSegments({from, to});
  // Called last, so the base label's painting lies over the line.
  pf::Label::drawRect(ctx, rect);
}

}  // namespace vsec
