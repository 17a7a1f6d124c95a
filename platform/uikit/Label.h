// pf::Label — a read-only text view (UILabel): text, font, colour,
// alignment, line count and breaking. Draws its text, vertically centred in
// its bounds as the platform does, with pf_graphics text drawing.
#pragma once

#include <string>

#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/View.h"

namespace pf {

class Label : public View {
 public:
  explicit Label(const Rect& frame = Rect());
  std::string className() const override { return "UILabel"; }

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const Font& font() const { return attrs_.font; }
  void setFont(Font font);
  Color textColor() const { return attrs_.foregroundColor; }
  void setTextColor(Color color);
  TextAlignment textAlignment() const { return attrs_.alignment; }
  void setTextAlignment(TextAlignment a);
  // 0: as many lines as fit.
  int numberOfLines() const { return attrs_.numberOfLines; }
  void setNumberOfLines(int n);
  LineBreakMode lineBreakMode() const { return attrs_.lineBreakMode; }
  void setLineBreakMode(LineBreakMode m);
  bool adjustsFontSizeToFitWidth() const { return adjustsFontSize_; }
  void setAdjustsFontSizeToFitWidth(bool on) { adjustsFontSize_ = on; }
  double minimumScaleFactor() const { return minimumScaleFactor_; }
  void setMinimumScaleFactor(double f) { minimumScaleFactor_ = f; }
  // 0 align baselines, 1 align centres, 2 none.
  int baselineAdjustment() const { return baselineAdjustment_; }
  void setBaselineAdjustment(int b) { baselineAdjustment_ = b; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e) { enabled_ = e; }

  // The attributes the label draws with.
  TextAttributes attributes() const { return attrs_; }

  Size sizeThatFits(Size size) const override;
  bool drawsContent() const override { return true; }
  void drawRect(BitmapContext& ctx, const Rect& rect) override;

 private:
  std::string text_;
  TextAttributes attrs_;
  bool adjustsFontSize_ = false;
  double minimumScaleFactor_ = 0;
  int baselineAdjustment_ = 0;
  bool enabled_ = true;
};

}  // namespace pf
