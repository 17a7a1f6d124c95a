// OVIndefiniteAnimatedView — the overlay's endlessly turning ring spinner.
//
// The ring is a shape layer stroked along an arc of two full turns; an
// angular alpha mask turns once a second over it while the stroke's start
// and end breathe, so the ring looks like a chasing tail. The layer is built
// on first use and dropped whenever the radius changes or the view leaves its
// superview; the next layout builds a fresh one with fresh animations.
// Main thread only.
#pragma once

#include <memory>

#include "platform/graphics/Color.h"
#include "platform/uikit/ShapeLayer.h"
#include "platform/uikit/View.h"

namespace ui {

class OVIndefiniteAnimatedView : public pf::View {
 public:
  explicit OVIndefiniteAnimatedView(const pf::Rect& frame = pf::Rect());
  std::string className() const override { return "OVIndefiniteAnimatedView"; }

  // The ring layer, built on demand with the current radius, colour and
  // thickness.
  const std::shared_ptr<pf::ShapeLayer>& indefiniteAnimatedLayer();
  // Adds the ring layer to the view's layer and centres it in the bounds.
  void layoutAnimatedLayer();

  // Lays the ring out again only when the frame really changes.
  void setFrame(const pf::Rect& frame);
  // Resizes to sizeThatFits through setFrame, keeping the origin.
  void sizeToFit();

  double radius() const { return radius_; }
  // A new radius drops the ring layer (and its animations).
  void setRadius(double radius);
  double strokeThickness() const { return strokeThickness_; }
  void setStrokeThickness(double thickness);
  pf::Color strokeColor() const { return strokeColor_; }
  void setStrokeColor(pf::Color color);

  // 2 x (radius + thickness / 2 + 5) each way.
  pf::Size sizeThatFits(pf::Size size) const override;
  void willMoveToSuperview(pf::View* newSuperview) override;

 private:
  double strokeThickness_ = 0;
  double radius_ = 0;
  pf::Color strokeColor_ = pf::Color::black();
  std::shared_ptr<pf::ShapeLayer> layer_;
};

}  // namespace ui
