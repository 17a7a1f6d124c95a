#include "platform/uikit/ActivityIndicatorView.h"

#include <algorithm>
#include <cmath>

namespace pf {

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style)
    : View(Rect()), style_(style), color_(style == ActivityIndicatorStyle::Gray ? Color::gray() : Color::white()) {
  Size s = sizeThatFits(Size());
  setBounds(Rect(0, 0, s.width, s.height));
  setCenter(Point(s.width / 2, s.height / 2));
  setHidden(true);
  setUserInteractionEnabled(false);
  // Drawn anew at every size (the wheel stays centred), and drawn the first
  // time it is shown even when nothing about it is ever set.
  setContentMode(ContentMode::Redraw);
  setNeedsDisplay();
}

void ActivityIndicatorView::setStyle(ActivityIndicatorStyle style) {
  style_ = style;
  color_ = style == ActivityIndicatorStyle::Gray ? Color::gray() : Color::white();
  setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool h) {
  hidesWhenStopped_ = h;
  if (!animating_) setHidden(h);
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

Size ActivityIndicatorView::sizeThatFits(Size) const {
  return style_ == ActivityIndicatorStyle::WhiteLarge ? Size(37, 37) : Size(20, 20);
}

void ActivityIndicatorView::drawRect(BitmapContext& ctx, const Rect&) {
  // Twelve spokes, fading round the wheel: the wheel at the style's own
  // size in the middle of the view, however large the view is (a larger
  // view shows its background round it).
  const Rect b = bounds();
  const Size wheel = sizeThatFits(Size());
  const Point c(b.midX(), b.midY());
  const double r = std::min({b.size.width, b.size.height, wheel.width}) / 2;
  ctx.setLineWidth(r * 0.18);
  ctx.setLineCap(LineCap::Round);
  for (int i = 0; i < 12; ++i) {
    double a = i * M_PI / 6;
    ctx.setStrokeColor(color_.withAlpha(color_.a * (0.25 + 0.75 * i / 11.0)));
    ctx.strokeLineSegments({Point(c.x + std::cos(a) * r * 0.45, c.y + std::sin(a) * r * 0.45),
                            Point(c.x + std::cos(a) * r * 0.9, c.y + std::sin(a) * r * 0.9)});
  }
}

}  // namespace pf
