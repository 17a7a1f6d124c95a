// pf::ActivityIndicatorView — the spinning wheel (UIActivityIndicatorView)
// as state: style, colour, animating, hidden when stopped.
#pragma once

#include "platform/uikit/View.h"

namespace pf {

enum class ActivityIndicatorStyle : int { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicatorView : public View {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::White);
  std::string className() const override { return "UIActivityIndicatorView"; }

  ActivityIndicatorStyle style() const { return style_; }
  void setStyle(ActivityIndicatorStyle style);
  Color color() const { return color_; }
  // The colour lasts until the next setStyle, which puts the style's own colour back: gray for
  // Gray, white for the others.
  void setColor(Color c) { color_ = c; setNeedsDisplay(); }
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setHidesWhenStopped(bool h);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }

  // 37 x 37 for the large style, 20 x 20 otherwise.
  Size sizeThatFits(Size size) const override;
  bool drawsContent() const override { return true; }
  void drawRect(BitmapContext& ctx, const Rect& rect) override;

 private:
  ActivityIndicatorStyle style_;
  Color color_;
  // Decides what stopAnimating does to visibility; changing it while stopped hides or shows the
  // view at once. The constructor hides a new view, matching this default.
  bool hidesWhenStopped_ = true;
  // State for callers only: drawRect doesn't read it, so the wheel looks the same running or
  // stopped.
  bool animating_ = false;
};

}  // namespace pf
