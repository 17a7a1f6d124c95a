/*
 * Text measuring and drawing for a single attribute set, attrs_, which the setters edit before
 * marking the view for redisplay. Sizing and drawing both go through boundingRectForText, so a
 * label's preferred size and its drawn height come from the same measurement. Temporary changes
 * such as wrapping, dimming or a smaller font are made on a copy, so the stored attributes stay as
 * they were set.
 */
#include "platform/uikit/Label.h"

#include <algorithm>
#include <cmath>

namespace pf {

Label::Label(const Rect& frame) : View(frame) {
  attrs_.numberOfLines = 1;
  attrs_.lineBreakMode = LineBreakMode::TruncateTail;
  setUserInteractionEnabled(false);
  setContentMode(ContentMode::Redraw);
  setNeedsDisplay();
}

void Label::setText(std::string text) {
  text_ = std::move(text);
  setAccessibilityValue(text_);
  setNeedsDisplay();
}

void Label::setFont(Font font) {
  attrs_.font = std::move(font);
  setNeedsDisplay();
}

void Label::setTextColor(Color color) {
  attrs_.foregroundColor = color;
  setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment a) {
  attrs_.alignment = a;
  setNeedsDisplay();
}

void Label::setNumberOfLines(int n) {
  // Negative counts become 0, the value that means no limit on lines.
  attrs_.numberOfLines = std::max(0, n);
  setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode m) {
  attrs_.lineBreakMode = m;
  setNeedsDisplay();
}

Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return Size(0, 0);
  Size constraint(size.width > 0 ? size.width : 0, 0);
  if (attrs_.numberOfLines > 0) {
    // Three lines at a line height of 20 cap the height at 60; with 0 lines the height stays 0.
    constraint.height = attrs_.font.lineHeight() * attrs_.numberOfLines;
  }
  std::uint32_t options = attrs_.numberOfLines == 1 ? 0 : StringDrawing::UsesLineFragmentOrigin;
  // Several lines wrap at words whatever the truncation of the last line.
  TextAttributes attrs = attrs_;
  if (attrs.numberOfLines != 1) attrs.lineBreakMode = LineBreakMode::WordWrap;
  Rect r = boundingRectForText(text_, constraint, options, attrs);
  return Size(std::ceil(r.size.width), std::ceil(r.size.height));
}

void Label::drawRect(BitmapContext& ctx, const Rect&) {
  if (text_.empty()) return;
  Rect b = bounds();
  TextAttributes attrs = attrs_;
  if (!enabled_) attrs.foregroundColor = attrs.foregroundColor.withAlpha(attrs.foregroundColor.a * 0.5);
  std::uint32_t options = attrs.numberOfLines == 1 ? 0 : StringDrawing::UsesLineFragmentOrigin;
  Size needed = boundingRectForText(text_, Size(b.size.width, b.size.height), options, attrs).size;
  if (adjustsFontSize_ && attrs.numberOfLines == 1 && needed.width > b.size.width &&
      needed.width > 0) {
    // The minimum factor is a floor: text 200 wide in bounds of 100 needs 0.5, but a minimum of
    // 0.7 wins, and the text stays too wide and is left to the line break mode.
    double scale = std::max(minimumScaleFactor_ > 0 ? minimumScaleFactor_ : 0.0,
                            b.size.width / needed.width);
    attrs.font = attrs.font.withSize(attrs.font.size * scale);
    needed = boundingRectForText(text_, Size(b.size.width, b.size.height), options, attrs).size;
  }
  double h = std::min(needed.height, b.size.height);
  // Text 20 high in bounds of 40 starts 10 down; text taller than the bounds has h capped, so it
  // starts at the top.
  Rect textRect(b.origin.x, b.origin.y + (b.size.height - h) / 2, b.size.width, h);
  ctx.drawText(text_, textRect, attrs);
}

}  // namespace pf
