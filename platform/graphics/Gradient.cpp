/*
 * Spreads colours evenly as gradient stops: three land at 0, 0.5 and 1, a single one at 0, and an
 * empty list gives no stops.
 */
#include "platform/graphics/Gradient.h"

namespace pf {

Gradient Gradient::evenly(const std::vector<Color>& colors) {
  Gradient g;
  const std::size_t n = colors.size();
  for (std::size_t i = 0; i < n; ++i) {
    g.stops.push_back({n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1), colors[i]});
  }
  return g;
}

}  // namespace pf
