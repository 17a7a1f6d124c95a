// PGSBCImage — an RGBA picture of a bit matrix, one pixel per bit: 4 bytes a
// pixel (red, green, blue, alpha, alpha premultiplied), rows from the top.
// Every pixel is grey (red = green = blue): black, white or transparent.
// The code views show it; until the graphics layer exists it holds the pixels
// itself rather than a platform image.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "VsecSecurity/barcode/PGSBCBitMatrix.h"

namespace vsec {

class PGSBCImage {
 public:
  PGSBCImage() = default;
  PGSBCImage(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}

  // imgBg 1: set bits opaque black, clear bits opaque white; imgBg 0: clear
  // bits fully transparent. Any other imgBg is taken as 1.
  static std::shared_ptr<PGSBCImage> imageWithMatrix(const PGSBCBitMatrix& matrix, int imgBg);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  bool hasImage() const { return !rgba_.empty(); }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  // Hands the pixels over (no copy) and leaves the picture empty.
  std::vector<std::uint8_t> releaseRGBA();

 private:
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  std::vector<std::uint8_t> rgba_;
};

}  // namespace vsec
