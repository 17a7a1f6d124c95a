// SGDTSCCodeGenerate — the two images of a transaction code: the QR image
// (SGDQRCodeGenerator) and the Code 128 bar image (no side margin), each on
// a clear or white background. Any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace vsec {

class SGDTSCCodeGenerate {
 public:
  SGDTSCCodeGenerate() = delete;

  // SGDQRCodeGenerator's image of size.width; the colour is not used (the
  // QR image is always on a clear background).
  static pf::ImagePtr qrCodeImage(const std::string& text, pf::Size size, std::optional<pf::Color> bgColor);
  // The Code 128 image at the size cut to whole pixels (the writer's own
  // sizing rules apply); clear behind the bars when `bgColor` is the clear
  // colour, else opaque white. Null when the text has no Code 128 form.
  static pf::ImagePtr barCodeImage(const std::string& text, pf::Size size, std::optional<pf::Color> bgColor);
};

}  // namespace vsec
