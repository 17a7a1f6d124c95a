/*
 * Draws a spinner as one cached shape layer with a rotating mask and a travelling stroke. Entering
 * a superview or changing the frame goes through layoutAnimatedLayer, which asks for the layer,
 * building it when there is none, and centres it. Leaving the superview or changing the radius
 * throws the layer away, while colour and thickness are changed on the live layer. The radius,
 * thickness and colour members are the source for each rebuild, so setters store them even when no
 * layer exists.
 */
#include "ui/OVIndefiniteAnimatedView.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/Screen.h"
#include "ui/internal/OVResources.h"

namespace ui {

using pf::Point;
using pf::Rect;
using pf::Size;

OVIndefiniteAnimatedView::OVIndefiniteAnimatedView(const Rect& frame) : View(frame) {}

const std::shared_ptr<pf::ShapeLayer>& OVIndefiniteAnimatedView::indefiniteAnimatedLayer() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (layer_) return layer_;
  constexpr double pi = std::numbers::pi;
  // Half the side of the square layer: the radius, the outer half of the stroke and a margin of 5.
  // With radius 18 and thickness 2 this is 24, giving a 48 by 48 layer with the arc centred at
  // (24, 24).
  double c = radius_ + strokeThickness_ / 2 + 5;
  auto shape = pf::ShapeLayer::create();
  shape->setContentsScale(pf::Screen::main().scale());
  shape->setFrame(Rect(0, 0, 2 * c, 2 * c));
  shape->setFillColor(std::nullopt);
  shape->setStrokeColor(strokeColor_);
  shape->setLineWidth(strokeThickness_);
  shape->setLineCap(pf::kLineCapRound);
  shape->setLineJoin(pf::kLineJoinBevel);
  // Two full turns, so that the breathing stroke never runs off the end.
  shape->setPath(pf::Path::arc(Point(c, c), radius_, 3 * pi / 2, 11 * pi / 2, true));

  auto mask = pf::Layer::create();
  mask->setContents(internal::overlayBundleImage("angle-mask"));
  // The mask copies the shape's bounds, so the shape must have its frame by now.
  mask->setFrame(shape->bounds());
  shape->setMask(mask);

  const double forever = std::numeric_limits<double>::infinity();
  auto rotate = pf::BasicAnimation::withKeyPath("transform.rotation");
  rotate->toValue = pf::Value(2 * pi);
  // Same length as the stroke group below, so both cycles start over together.
  rotate->duration = 1.0;
  rotate->timingFunction = pf::kMediaTimingFunctionLinear;
  rotate->removedOnCompletion = false;
  rotate->repeatCount = forever;
  rotate->fillMode = pf::kFillModeForwards;
  rotate->autoreverses = false;
  mask->addAnimation(rotate, "rotate");

  auto group = pf::AnimationGroup::make();
  group->duration = 1.0;
  group->repeatCount = forever;
  group->removedOnCompletion = false;
  group->timingFunction = pf::kMediaTimingFunctionLinear;
  auto start = pf::BasicAnimation::withKeyPath("strokeStart");
  // Fractions of a path of two turns, so 0.5 is one full turn. Both ends advance by 0.5 in a
  // cycle, which keeps the stroke 0.47 of the path long, or 0.94 of a turn, and brings it back to
  // the same angle, so the repeat shows no jump. Changing one of the four numbers alone breaks
  // that.
  start->fromValue = pf::Value(0.015);
  start->toValue = pf::Value(0.515);
  auto end = pf::BasicAnimation::withKeyPath("strokeEnd");
  end->fromValue = pf::Value(0.485);
  end->toValue = pf::Value(0.985);
  group->animations = {start, end};
  shape->addAnimation(group, "progress");

  layer_ = std::move(shape);
  return layer_;
}

void OVIndefiniteAnimatedView::layoutAnimatedLayer() {
  PF_DCHECK_ON_MAIN_THREAD();
  const auto& ring = indefiniteAnimatedLayer();
  layer()->addSublayer(ring);
  Size outer = bounds().size;
  Size inner = ring->bounds().size;
  // Works out to half of the outer size: for a width of 100 and a ring of 48, 100 - 24 - 26 = 50.
  ring->setPosition(Point(outer.width - inner.width / 2 - (outer.width - inner.width) / 2,
                          outer.height - inner.height / 2 - (outer.height - inner.height) / 2));
}

void OVIndefiniteAnimatedView::willMoveToSuperview(pf::View* newSuperview) {
  if (newSuperview) {
    layoutAnimatedLayer();
  } else if (layer_) {
    layer_->removeFromSuperlayer();
    layer_.reset();
  }
}

void OVIndefiniteAnimatedView::setFrame(const Rect& frame) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (frame == this->frame()) return;
  View::setFrame(frame);
  // Before the view has a superview there is nothing to place; willMoveToSuperview does the layout
  // then, with the frame stored here.
  if (superview()) layoutAnimatedLayer();
}

void OVIndefiniteAnimatedView::sizeToFit() {
  PF_DCHECK_ON_MAIN_THREAD();
  Rect f = frame();
  setFrame(Rect(f.origin, sizeThatFits(f.size)));
}

void OVIndefiniteAnimatedView::setRadius(double radius) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (radius == radius_) return;
  radius_ = radius;
  // The radius is built into the path, the frame and the mask's size, so the layer is made anew
  // instead of being adjusted.
  if (layer_) {
    layer_->removeFromSuperlayer();
    layer_.reset();
  }
  if (superview()) layoutAnimatedLayer();
}

void OVIndefiniteAnimatedView::setStrokeThickness(double thickness) {
  PF_DCHECK_ON_MAIN_THREAD();
  strokeThickness_ = thickness;
  if (layer_) layer_->setLineWidth(thickness);
}

void OVIndefiniteAnimatedView::setStrokeColor(pf::Color color) {
  PF_DCHECK_ON_MAIN_THREAD();
  strokeColor_ = color;
  if (layer_) layer_->setStrokeColor(color);
}

Size OVIndefiniteAnimatedView::sizeThatFits(Size) const {
  // Must stay in step with c in indefiniteAnimatedLayer, as this is the side of the layer built
  // there. The proposed size has no influence.
  double side = 2 * (radius_ + strokeThickness_ / 2 + 5);
  return Size(side, side);
}

}  // namespace ui
