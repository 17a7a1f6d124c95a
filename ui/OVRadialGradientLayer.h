// OVRadialGradientLayer — the overlay's radial dimming: clear at the centre,
// black at alpha 0.75 from the radius outwards (the radius being the smaller
// side of the bounds). Drawn into the layer's backing store on display.
// Main thread only.
#pragma once

#include <memory>

#include "platform/uikit/Layer.h"

namespace ui {

class OVRadialGradientLayer : public pf::Layer {
 public:
  static std::shared_ptr<OVRadialGradientLayer> create() {
    return std::make_shared<OVRadialGradientLayer>();
  }
  std::string className() const override { return "OVRadialGradientLayer"; }

  // The gradient's centre in layer coordinates.
  pf::Point gradientCenter() const { return gradientCenter_; }
  void setGradientCenter(pf::Point p) { gradientCenter_ = p; }

  void drawInContext(pf::BitmapContext& ctx) override;

 private:
  pf::Point gradientCenter_;
};

}  // namespace ui
