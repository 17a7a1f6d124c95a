#include "VsecSecurity/barcode/PGSBCImage.h"

namespace vsec {

std::shared_ptr<PGSBCImage> PGSBCImage::imageWithMatrix(const PGSBCBitMatrix& matrix, int imgBg) {
  const std::size_t w = static_cast<std::size_t>(matrix.width());
  const std::size_t h = static_cast<std::size_t>(matrix.height());
  std::vector<std::uint8_t> rgba(w * h * 4);
  const std::uint8_t clearColour = imgBg == 0 ? 0 : 255;
  for (std::size_t y = 0; y < h; y++) {
    std::uint8_t* p = rgba.data() + y * w * 4;
    for (std::size_t x = 0; x < w; x++, p += 4) {
      if (matrix.getX(static_cast<int>(x), static_cast<int>(y))) {
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
      } else {
        p[0] = p[1] = p[2] = p[3] = clearColour;
      }
    }
  }
  return std::make_shared<PGSBCImage>(w, h, std::move(rgba));
}

}  // namespace vsec
