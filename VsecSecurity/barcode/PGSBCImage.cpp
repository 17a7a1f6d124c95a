#include "VsecSecurity/barcode/PGSBCImage.h"

#include <algorithm>
#include <cstring>

namespace vsec {

std::shared_ptr<PGSBCImage> PGSBCImage::imageWithMatrix(const PGSBCBitMatrix& matrix, int imgBg) {
  const std::size_t w = static_cast<std::size_t>(matrix.width());
  const std::size_t h = static_cast<std::size_t>(matrix.height());
  const std::size_t rowWords = static_cast<std::size_t>(matrix.rowSize());
  const std::uint8_t clearColour = imgBg == 0 ? 0 : 255;
  const std::uint8_t dark[4] = {0, 0, 0, 255};
  const std::uint8_t light[4] = {clearColour, clearColour, clearColour, clearColour};
  const std::uint32_t* bits = matrix.bits().data();
  // Rows are appended from one row of pixels, redrawn only when the bits
  // change: bar codes repeat one row all the way down, and the picture is
  // never zeroed first.
  std::vector<std::uint8_t> row(w * 4);
  std::vector<std::uint8_t> rgba;
  rgba.reserve(row.size() * h);
  for (std::size_t y = 0; y < h; y++) {
    const std::uint32_t* rowBits = bits + y * rowWords;
    if (y == 0 || !std::equal(rowBits, rowBits + rowWords, rowBits - rowWords)) {
      std::uint8_t* p = row.data();
      for (std::size_t x = 0; x < w; x++, p += 4) {
        const bool set = (rowBits[x >> 5] >> (x & 31)) & 1u;
        std::memcpy(p, set ? dark : light, 4);
      }
    }
    rgba.insert(rgba.end(), row.begin(), row.end());
  }
  return std::make_shared<PGSBCImage>(w, h, std::move(rgba));
}

std::vector<std::uint8_t> PGSBCImage::releaseRGBA() {
  std::vector<std::uint8_t> out = std::move(rgba_);
  rgba_.clear();
  width_ = height_ = 0;
  return out;
}

}  // namespace vsec
