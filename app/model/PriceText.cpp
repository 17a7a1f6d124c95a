/*
 * Chooses zero, one or two decimals by testing remainders in single precision.
 */
#include "app/model/PriceText.h"

#include <cmath>

#include "platform/foundation/Text.h"

namespace app {

std::string priceText(double value) {
  if (std::fmod(static_cast<float>(value), 1.0f) == 0.0f) {
    return pf::text::format("%.0f", value);
  }
  // 12.5 becomes 125 with no remainder, giving "12.5"; 12.25 becomes 122.5 and falls through to
  // two decimals.
  if (std::fmod(static_cast<float>(value * 10.0), 1.0f) == 0.0f) {
    return pf::text::format("%.1f", value);
  }
  return pf::text::format("%.2f", value);
}

}  // namespace app
