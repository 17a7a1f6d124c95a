/*
 * Turns pixels of several layouts into one stored form: four-byte premultiplied words in native
 * byte order with alpha in the high byte, which cairo can use directly as ARGB32. The factories
 * fill a new buffer and hand it to the constructor with labels for depth, colour model and alpha.
 * Those labels describe the image's origin, not its storage, so the pixel readers go by the word
 * layout alone. Cropping and relabelling make new bitmaps and leave the source's pixels alone.
 */
#include "platform/graphics/Bitmap.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/internal/Pixels.h"

namespace pf {

namespace {

int bytesPerPixel(PixelFormat f) {
  switch (f) {
    case PixelFormat::RGBA8:
    case PixelFormat::RGBA8Premultiplied:
    case PixelFormat::RGBX8:
    case PixelFormat::XRGB8:
      return 4;
    case PixelFormat::RGB8:
      return 3;
    case PixelFormat::Gray8:
      return 1;
    case PixelFormat::XRGB1555:
      return 2;
  }
  return 4;
}

// Reads one source pixel at p, which must have bytesPerPixel(f) readable bytes, and returns the
// stored word: alpha, red, green, blue from the high byte down. Layouts without alpha get 255,
// whatever their unused byte holds.
std::uint32_t convert(PixelFormat f, const std::uint8_t* p) {
  switch (f) {
    case PixelFormat::RGBA8:
      return gfx::packPremultiplied(p[0], p[1], p[2], p[3]);
    case PixelFormat::RGBA8Premultiplied: {
      // Bytes 200, 50, 10 with alpha 100 give 0x6464320A: red drops to 100, the others stay.
      std::uint8_t a = p[3];
      // Keep the data consistent: a colour above its alpha is clamped.
      return (std::uint32_t(a) << 24) | (std::uint32_t(std::min(p[0], a)) << 16) |
             (std::uint32_t(std::min(p[1], a)) << 8) | std::min(p[2], a);
    }
    case PixelFormat::RGBX8:
      return gfx::packPremultiplied(p[0], p[1], p[2], 255);
    case PixelFormat::XRGB8:
      return gfx::packPremultiplied(p[1], p[2], p[3], 255);
    case PixelFormat::RGB8:
      return gfx::packPremultiplied(p[0], p[1], p[2], 255);
    case PixelFormat::Gray8:
      return gfx::packPremultiplied(p[0], p[0], p[0], 255);
    case PixelFormat::XRGB1555: {
      // The first byte is the high one, and its top bit is ignored. 0x7C 0x00 makes v 0x7C00: red
      // 31, green and blue 0.
      unsigned v = (unsigned(p[0]) << 8) | p[1];
      // Repeating the top bits in the low ones spreads 0..31 over the full 0..255: 31 gives 248 |
      // 7 = 255, and 16 gives 128 | 4 = 132. A plain shift would stop at 248.
      auto expand = [](unsigned c5) { return static_cast<std::uint8_t>((c5 << 3) | (c5 >> 2)); };
      return gfx::packPremultiplied(expand((v >> 10) & 31), expand((v >> 5) & 31), expand(v & 31), 255);
    }
  }
  return 0;
}

// Names the alpha layout of the source. RGBA8 stays labelled Last although convert() has
// premultiplied its pixels.
AlphaInfo alphaOf(PixelFormat f) {
  switch (f) {
    case PixelFormat::RGBA8:
      return AlphaInfo::Last;
    case PixelFormat::RGBA8Premultiplied:
      return AlphaInfo::PremultipliedLast;
    case PixelFormat::RGBX8:
      return AlphaInfo::NoneSkipLast;
    case PixelFormat::XRGB8:
    case PixelFormat::XRGB1555:
      return AlphaInfo::NoneSkipFirst;
    case PixelFormat::RGB8:
    case PixelFormat::Gray8:
      return AlphaInfo::None;
  }
  return AlphaInfo::None;
}

}  // namespace

// Takes the buffer as it is, without checks: it must hold height rows of stride bytes in the
// stored word form.
Bitmap::Bitmap(int width, int height, int stride, std::vector<std::uint8_t> pixels, int bitsPerComponent,
               ColorModel model, AlphaInfo alpha)
    : width_(width),
      height_(height),
      stride_(stride),
      pixels_(std::move(pixels)),
      bitsPerComponent_(bitsPerComponent),
      colorModel_(model),
      alphaInfo_(alpha) {}

BitmapRef Bitmap::fromPixels(int width, int height, PixelFormat format, const std::uint8_t* data,
                             std::size_t length, std::size_t bytesPerRow) {
  if (!gfx::sizeAllowed(width, height) || !data) return nullptr;
  const std::size_t bpp = static_cast<std::size_t>(bytesPerPixel(format));
  if (bytesPerRow < bpp * static_cast<std::size_t>(width)) return nullptr;
  // The last row may lack its padding: two RGB8 rows of 10 pixels at 32 bytes per row need 32 + 30
  // = 62 bytes, not 64.
  if (length < bytesPerRow * static_cast<std::size_t>(height - 1) + bpp * static_cast<std::size_t>(width)) {
    return nullptr;
  }
  const int stride = gfx::strideFor(width);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = data + bytesPerRow * static_cast<std::size_t>(y);
    std::uint8_t* out = pixels.data() + static_cast<std::size_t>(stride) * y;
    for (int x = 0; x < width; ++x) {
      std::uint32_t w = convert(format, row + bpp * static_cast<std::size_t>(x));
      std::memcpy(out + 4 * static_cast<std::size_t>(x), &w, 4);
    }
  }
  ColorModel model = format == PixelFormat::Gray8 ? ColorModel::Monochrome : ColorModel::RGB;
  // This is the depth of the source; the stored components have 8 bits either way.
  int bpc = format == PixelFormat::XRGB1555 ? 5 : 8;
  return std::make_shared<Bitmap>(width, height, stride, std::move(pixels), bpc, model, alphaOf(format));
}

BitmapRef Bitmap::filled(int width, int height, Color c) {
  if (!gfx::sizeAllowed(width, height)) return nullptr;
  // Clamping comes first so that the result fits a byte: 1.5 gives 255, and 0.5 gives 127.5,
  // rounded to 128.
  auto to8 = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
  std::uint32_t w = gfx::packPremultiplied(to8(c.r), to8(c.g), to8(c.b), to8(c.a));
  const int stride = gfx::strideFor(width);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::memcpy(pixels.data() + static_cast<std::size_t>(stride) * y + 4 * static_cast<std::size_t>(x), &w, 4);
    }
  }
  return std::make_shared<Bitmap>(width, height, stride, std::move(pixels));
}

// Goes by the label, not the pixels: an RGBA8 image whose pixels are all opaque still has alpha.
bool Bitmap::hasAlpha() const {
  switch (alphaInfo_) {
    case AlphaInfo::None:
    case AlphaInfo::NoneSkipFirst:
    case AlphaInfo::NoneSkipLast:
      return false;
    default:
      return true;
  }
}

Pixel Bitmap::pixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return {};
  return gfx::unpack(gfx::wordAt(pixels_.data(), stride_, x, y));
}

// Rows are packed without padding, so pixel (x, y) starts at 4 * (y * width + x) whatever the
// stride.
std::vector<std::uint8_t> Bitmap::rgbaBytes() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_ * 4);
  std::size_t i = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      Pixel p = gfx::unpack(gfx::wordAt(pixels_.data(), stride_, x, y));
      out[i++] = p.r;
      out[i++] = p.g;
      out[i++] = p.b;
      out[i++] = p.a;
    }
  }
  return out;
}

std::vector<std::uint8_t> Bitmap::grayBytes() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width_) * height_);
  std::size_t i = 0;
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      // Premultiplied components are the colour over black already.
      std::uint32_t w = gfx::wordAt(pixels_.data(), stride_, x, y);
      // The weights add up to 1, so white gives 255. Alpha is not read: half-transparent red,
      // stored as 128, gives 0.299 * 128, or 38.
      double l = 0.299 * ((w >> 16) & 0xFF) + 0.587 * ((w >> 8) & 0xFF) + 0.114 * (w & 0xFF);
      out[i++] = static_cast<std::uint8_t>(std::min(255L, std::lround(l)));
    }
  }
  return out;
}

BitmapRef Bitmap::cropped(const Rect& rect) const {
  // Clipping to the bitmap keeps the row copies below inside pixels_; a rect that misses the
  // bitmap gives null.
  Rect r = rect.integral().intersection(Rect(0, 0, width_, height_));
  if (r.isEmpty()) return nullptr;
  const int x0 = static_cast<int>(r.minX()), y0 = static_cast<int>(r.minY());
  const int w = static_cast<int>(r.width()), h = static_cast<int>(r.height());
  // The crop has a stride of its own, so it is copied row by row.
  const int stride = gfx::strideFor(w);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * h);
  for (int y = 0; y < h; ++y) {
    std::memcpy(pixels.data() + static_cast<std::size_t>(stride) * y,
                pixels_.data() + static_cast<std::size_t>(stride_) * (y0 + y) + 4 * static_cast<std::size_t>(x0),
                4 * static_cast<std::size_t>(w));
  }
  return std::make_shared<Bitmap>(w, h, stride, std::move(pixels), bitsPerComponent_, colorModel_, alphaInfo_);
}

// Copies the pixels unchanged and replaces only the labels; an alpha of None does not make
// transparent pixels opaque.
BitmapRef Bitmap::withMetadata(int bitsPerComponent, ColorModel model, AlphaInfo alpha) const {
  return std::make_shared<Bitmap>(width_, height_, stride_, pixels_, bitsPerComponent, model, alpha);
}

namespace gfx {

// The surface borrows the bitmap's bytes without copying them, so the bitmap must outlive every
// use of the surface.
SurfacePtr surfaceForBitmap(const Bitmap& bitmap) {
  // cairo only reads from a surface used as a source.
  return SurfacePtr(cairo_image_surface_create_for_data(const_cast<std::uint8_t*>(bitmap.data()),
                                                        CAIRO_FORMAT_ARGB32, bitmap.width(),
                                                        bitmap.height(), bitmap.stride()));
}

// Each pixel is taken as four bytes, so the surface must be an image surface of such a format
// (ARGB32 or RGB24).
BitmapRef bitmapFromSurface(cairo_surface_t* surface, AlphaInfo alpha) {
  // Pending drawing must reach the memory before the bytes are read directly.
  cairo_surface_flush(surface);
  const int w = cairo_image_surface_get_width(surface);
  const int h = cairo_image_surface_get_height(surface);
  const int srcStride = cairo_image_surface_get_stride(surface);
  const std::uint8_t* src = cairo_image_surface_get_data(surface);
  if (!src || w <= 0 || h <= 0) return nullptr;
  // RGB24 leaves the high byte undefined, and the readers here would take it for alpha, so it is
  // set to 255 below.
  const bool opaque = cairo_image_surface_get_format(surface) == CAIRO_FORMAT_RGB24;
  const int stride = strideFor(w);
  std::vector<std::uint8_t> pixels;
  if (srcStride == stride) {
    // One copy, without clearing the buffer first (large code images are
    // made every second).
    pixels.assign(src, src + static_cast<std::size_t>(stride) * h);
  } else {
    // Only the pixels are copied; the row padding stays zero.
    pixels.resize(static_cast<std::size_t>(stride) * h);
    for (int y = 0; y < h; ++y) {
      std::memcpy(pixels.data() + static_cast<std::size_t>(stride) * y, src + static_cast<std::size_t>(srcStride) * y,
                  4 * static_cast<std::size_t>(w));
    }
  }
  if (opaque) {
    // The alpha byte sits in the high byte of the native word.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // For example, 0x00336699 becomes 0xFF336699.
        std::uint32_t word = wordAt(pixels.data(), stride, x, y) | 0xFF000000u;
        std::memcpy(pixels.data() + static_cast<std::size_t>(stride) * y + 4 * static_cast<std::size_t>(x), &word, 4);
      }
    }
  }
  // The alpha label is the caller's choice, even for an opaque surface.
  return std::make_shared<Bitmap>(w, h, stride, std::move(pixels), 8, ColorModel::RGB, alpha);
}

}  // namespace gfx
}  // namespace pf
