/*
 * Paints a radial fade from transparent to black at alpha 0.75 and keeps that shade beyond the
 * radius; a 320 by 480 layer reaches it 320 from the centre.
 */
#include "ui/OVRadialGradientLayer.h"

#include <algorithm>

#include "platform/graphics/Gradient.h"

namespace ui {

void OVRadialGradientLayer::drawInContext(pf::BitmapContext& ctx) {
  pf::Gradient gradient({{0.0, pf::Color(0, 0, 0, 0)}, {1.0, pf::Color(0, 0, 0, 0.75)}});
  pf::Rect b = bounds();
  float radius = std::min(static_cast<float>(b.size.width), static_cast<float>(b.size.height));
  ctx.drawRadialGradient(gradient, gradientCenter_, 0, gradientCenter_, radius,
                         pf::GradientDrawing::DrawsAfterEndLocation);
}

}  // namespace ui
