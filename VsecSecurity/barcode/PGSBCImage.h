// PGSBCImage — an RGBA picture of a bit matrix, one pixel per bit: 4 bytes a
// pixel (red, green, blue, alpha, alpha premultiplied), rows from the top.
// A picture made from a matrix is grey (red = green = blue): black, white or
// transparent. It keeps its pixels itself, so that the code views can take
// them without a copy; cgimage() hands them out as a platform image.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCBitMatrix.h"
#include "platform/graphics/Bitmap.h"

namespace vsec {

class PGSBCImage {
 public:
  PGSBCImage() = default;
  PGSBCImage(std::size_t width, std::size_t height, std::vector<std::uint8_t> rgba)
      : width_(width), height_(height), rgba_(std::move(rgba)) {}
  // initWithCGImageRef:: holds `image`'s pixels; none for a null image.
  explicit PGSBCImage(const pf::BitmapRef& image);
  // initWithURL:: the first image of the file at `url` (a file URL or a
  // path): PNG, JPEG or GIF (its first frame). An object without an image
  // when the file cannot be read or is not one of those; other URL schemes
  // are not loaded.
  static std::shared_ptr<PGSBCImage> imageWithURL(const std::string& url);

  // imgBg 1: set bits opaque black, clear bits opaque white; imgBg 0: clear
  // bits fully transparent. Any other imgBg is taken as 1.
  static std::shared_ptr<PGSBCImage> imageWithMatrix(const PGSBCBitMatrix& matrix, int imgBg);

  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  bool hasImage() const { return !rgba_.empty(); }
  const std::vector<std::uint8_t>& rgba() const { return rgba_; }
  // The picture as a platform image; null when it holds none.
  pf::BitmapRef cgimage() const;
  // Hands the pixels over (no copy) and leaves the picture empty.
  std::vector<std::uint8_t> releaseRGBA();

 private:
  std::size_t width_ = 0;
  std::size_t height_ = 0;
  std::vector<std::uint8_t> rgba_;
};

}  // namespace vsec
