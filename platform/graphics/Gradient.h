// pf::Gradient — colours at locations 0..1 in the device RGB space
// (CGGradient), drawn by BitmapContext::drawLinearGradient and
// drawRadialGradient. A value.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/Color.h"

namespace pf {

// CGGradientDrawingOptions bits.
namespace GradientDrawing {
inline constexpr std::uint32_t DrawsBeforeStartLocation = 1u << 0;
inline constexpr std::uint32_t DrawsAfterEndLocation = 1u << 1;
}  // namespace GradientDrawing

struct Gradient {
  struct Stop {
    double location;
    Color color;
  };
  std::vector<Stop> stops;

  Gradient() = default;
  explicit Gradient(std::vector<Stop> s) : stops(std::move(s)) {}
  // CGGradientCreateWithColors with no locations: spread evenly 0..1.
  static Gradient evenly(const std::vector<Color>& colors);
};

}  // namespace pf
