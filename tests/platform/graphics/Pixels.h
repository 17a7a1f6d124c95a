// The pixels the graphics tests read back most: opaque red, green and blue,
// and full transparency.
#pragma once

#include "platform/graphics/Bitmap.h"

namespace pf::testing {

inline constexpr Pixel kRed{255, 0, 0, 255};
inline constexpr Pixel kGreen{0, 255, 0, 255};
inline constexpr Pixel kBlue{0, 0, 255, 255};
inline constexpr Pixel kNone{0, 0, 0, 0};

}  // namespace pf::testing
