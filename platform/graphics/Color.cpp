/*
 * Formats a colour's components as text, to %g's six significant digits.
 */
#include "platform/graphics/Color.h"

#include <cstdio>

namespace pf {

std::string Color::description() const {
  char buf[96];
  std::snprintf(buf, sizeof buf, "RGBA(%g %g %g %g)", r, g, b, a);
  return buf;
}

}  // namespace pf
