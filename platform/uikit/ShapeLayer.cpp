/*
 * Draws a path in two passes, the whole of it filled first and then the chosen stretch stroked on
 * top. The two stroke fractions report their changes through propertyChanged with the old value,
 * and rendering reads whatever the fields hold at that moment.
 */
#include "platform/uikit/ShapeLayer.h"

#include <algorithm>

#include "platform/foundation/SequenceChecker.h"

namespace pf {

void ShapeLayer::setStrokeStart(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (v == strokeStart_) return;
  // The old value is taken before the assignment, because propertyChanged is told what the field
  // held before.
  Value from(strokeStart_);
  strokeStart_ = v;
  propertyChanged("strokeStart", from);
}

void ShapeLayer::setStrokeEnd(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (v == strokeEnd_) return;
  Value from(strokeEnd_);
  strokeEnd_ = v;
  propertyChanged("strokeEnd", from);
}

void ShapeLayer::renderOwnContent(BitmapContext& ctx) const {
  if (path_.isEmpty()) return;
  if (fillColor_ && !fillColor_->isClear()) {
    ctx.beginPath();
    ctx.addPath(path_);
    ctx.setFillColor(*fillColor_);
    ctx.fillPath();
  }
  // Only these local copies are clamped: with -0.2 and 0.5 stored, the stroke covers 0 to 0.5.
  double start = std::clamp(strokeStart_, 0.0, 1.0);
  double end = std::clamp(strokeEnd_, 0.0, 1.0);
  if (!strokeColor_ || strokeColor_->isClear() || lineWidth_ <= 0 || end <= start) return;
  Path stroked = (start <= 0.0 && end >= 1.0) ? path_ : path_.trimmed(start, end);
  ctx.setStrokeColor(*strokeColor_);
  ctx.setLineWidth(lineWidth_);
  // An unknown cap name falls through to butt, as an unknown join does to miter.
  ctx.setLineCap(lineCap_ == kLineCapRound    ? LineCap::Round
                 : lineCap_ == kLineCapSquare ? LineCap::Square
                                              : LineCap::Butt);
  ctx.setLineJoin(lineJoin_ == kLineJoinRound   ? LineJoin::Round
                  : lineJoin_ == kLineJoinBevel ? LineJoin::Bevel
                                                : LineJoin::Miter);
  ctx.beginPath();
  ctx.addPath(stroked);
  ctx.strokePath();
}

}  // namespace pf
