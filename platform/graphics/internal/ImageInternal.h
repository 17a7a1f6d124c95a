// Internal to pf_graphics: image helpers shared by contexts and images.
#pragma once

#include "platform/graphics/Image.h"

namespace pf::gfx {

// The image's pixels turned to its orientation (the bitmap itself for Up).
BitmapRef orientedBitmap(const Image& image);

}  // namespace pf::gfx
