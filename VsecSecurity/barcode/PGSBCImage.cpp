#include "VsecSecurity/barcode/PGSBCImage.h"

#include <algorithm>
#include <cstring>

namespace vsec {

std::shared_ptr<PGSBCImage> PGSBCImage::imageWithMatrix(const PGSBCBitMatrix& matrix, int imgBg) {
  const std::size_t w = static_cast<std::size_t>(matrix.width());
  const std::size_t h = static_cast<std::size_t>(matrix.height());
  const std::size_t rowBytes = w * 4;
  const std::size_t rowWords = static_cast<std::size_t>(matrix.rowSize());
  std::vector<std::uint8_t> rgba(rowBytes * h);
  const std::uint8_t clearColour = imgBg == 0 ? 0 : 255;
  const std::uint8_t dark[4] = {0, 0, 0, 255};
  const std::uint8_t light[4] = {clearColour, clearColour, clearColour, clearColour};
  const std::uint32_t* bits = matrix.bits().data();
  for (std::size_t y = 0; y < h; y++) {
    std::uint8_t* row = rgba.data() + y * rowBytes;
    const std::uint32_t* rowBits = bits + y * rowWords;
    // Bar codes repeat one row all the way down: copy a row equal to the one above.
    if (y > 0 && std::equal(rowBits, rowBits + rowWords, rowBits - rowWords)) {
      std::memcpy(row, row - rowBytes, rowBytes);
      continue;
    }
    std::uint8_t* p = row;
    for (std::size_t x = 0; x < w; x++, p += 4) {
      const bool set = (rowBits[x >> 5] >> (x & 31)) & 1u;
      std::memcpy(p, set ? dark : light, 4);
    }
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
