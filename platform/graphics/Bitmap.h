// pf::Bitmap — an immutable grid of pixels (CGImage): what decoders produce,
// what a bitmap context's snapshot is, what images and layers hold.
//
// Pixels are kept as premultiplied 32-bit ARGB words in native byte order
// (cairo's ARGB32), rows from the top. Shared as BitmapRef and never changed
// after creation, so any thread may read it. The description of the source
// (bits per component, colour model, alpha kind) is kept as metadata for
// callers that decide on it; the pixels are always 8-bit RGBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"

namespace pf {

class Bitmap;
using BitmapRef = std::shared_ptr<const Bitmap>;

// CGColorSpaceModel values.
enum class ColorModel : std::int32_t { Monochrome = 0, RGB = 1, CMYK = 2 };

// CGImageAlphaInfo values.
enum class AlphaInfo : std::uint32_t {
  None = 0,
  PremultipliedLast = 1,
  PremultipliedFirst = 2,
  Last = 3,
  First = 4,
  NoneSkipLast = 5,
  NoneSkipFirst = 6,
  Only = 7,
};

// Layouts of caller-given pixel bytes.
enum class PixelFormat {
  RGBA8,               // r g b a, straight alpha
  RGBA8Premultiplied,  // r g b a, premultiplied (a bitmap context's own buffer)
  RGBX8,               // r g b x, opaque, last byte ignored
  XRGB8,               // x r g b, opaque, first byte ignored
  RGB8,                // r g b, opaque
  Gray8,               // one grey byte, opaque
  XRGB1555,            // 16 bits big-endian: 1 ignored bit, 5 r, 5 g, 5 b
};

// One pixel with straight alpha.
struct Pixel {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Pixel&) const = default;
};

class Bitmap {
 public:
  // From caller bytes (copied). Null when the size is not positive or too
  // large (over 32767 a side or 64 Mi pixels), the rows are shorter than
  // the format needs or the data is too short.
  static BitmapRef fromPixels(int width, int height, PixelFormat format, const std::uint8_t* data,
                              std::size_t length, std::size_t bytesPerRow);
  // A bitmap of one colour.
  static BitmapRef filled(int width, int height, Color color);

  int width() const { return width_; }
  int height() const { return height_; }
  Size size() const { return Size(width_, height_); }

  // Source description (metadata; see above).
  int bitsPerComponent() const { return bitsPerComponent_; }
  ColorModel colorModel() const { return colorModel_; }
  AlphaInfo alphaInfo() const { return alphaInfo_; }
  bool hasAlpha() const;

  // Straight-alpha pixel at (x, y) from the top left; zero outside.
  Pixel pixelAt(int x, int y) const;
  // All pixels as straight-alpha r g b a rows from the top.
  std::vector<std::uint8_t> rgbaBytes() const;
  // Luma (0.299 r + 0.587 g + 0.114 b over a black background) per pixel,
  // rows from the top.
  std::vector<std::uint8_t> grayBytes() const;

  // A copy of the part inside `rect` (pixel coordinates, clipped to the
  // bitmap); null when nothing is left (CGImageCreateWithImageInRect).
  BitmapRef cropped(const Rect& rect) const;

  // Raw premultiplied ARGB32 words, `stride()` bytes per row.
  const std::uint8_t* data() const { return pixels_.data(); }
  int stride() const { return stride_; }

  // Used by the decoders and contexts of this library: takes pixels already
  // in the internal layout.
  Bitmap(int width, int height, int stride, std::vector<std::uint8_t> pixels,
         int bitsPerComponent = 8, ColorModel model = ColorModel::RGB,
         AlphaInfo alpha = AlphaInfo::PremultipliedFirst);
  BitmapRef withMetadata(int bitsPerComponent, ColorModel model, AlphaInfo alpha) const;

 private:
  int width_;
  int height_;
  int stride_;
  std::vector<std::uint8_t> pixels_;
  int bitsPerComponent_;
  ColorModel colorModel_;
  AlphaInfo alphaInfo_;
};

}  // namespace pf
