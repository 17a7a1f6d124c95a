// Internal to pf_graphics: the pixel word layout shared by bitmaps, codecs
// and contexts, and the bridge between bitmaps and cairo surfaces.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "platform/graphics/Bitmap.h"

namespace pf::gfx {

// The largest picture decoded or made: a damaged or hostile file cannot ask
// for more memory than this (256 MiB of pixels).
inline constexpr long long kMaxPixels = 64LL * 1024 * 1024;
inline bool sizeAllowed(long long w, long long h) {
  return w > 0 && h > 0 && w <= 32767 && h <= 32767 && w * h <= kMaxPixels;
}

// Premultiplied ARGB in one native-endian word (cairo's ARGB32).
inline std::uint32_t packPremultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  if (a == 255) return 0xFF000000u | (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
  auto mul = [a](std::uint8_t c) -> std::uint32_t { return (std::uint32_t(c) * a + 127) / 255; };
  return (std::uint32_t(a) << 24) | (mul(r) << 16) | (mul(g) << 8) | mul(b);
}

inline Pixel unpack(std::uint32_t w) {
  Pixel p;
  p.a = static_cast<std::uint8_t>(w >> 24);
  std::uint32_t r = (w >> 16) & 0xFF, g = (w >> 8) & 0xFF, b = w & 0xFF;
  if (p.a == 0) return Pixel{};
  if (p.a != 255) {
    r = (r * 255 + p.a / 2) / p.a;
    g = (g * 255 + p.a / 2) / p.a;
    b = (b * 255 + p.a / 2) / p.a;
    if (r > 255) r = 255;
    if (g > 255) g = 255;
    if (b > 255) b = 255;
  }
  p.r = static_cast<std::uint8_t>(r);
  p.g = static_cast<std::uint8_t>(g);
  p.b = static_cast<std::uint8_t>(b);
  return p;
}

inline std::uint32_t wordAt(const std::uint8_t* data, int stride, int x, int y) {
  std::uint32_t w;
  std::memcpy(&w, data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
  return w;
}

inline int strideFor(int width) { return cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width); }

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

// A read-only cairo view of the bitmap's pixels; the bitmap must outlive it.
SurfacePtr surfaceForBitmap(const Bitmap& bitmap);
// A copy of an image surface's pixels as a bitmap.
BitmapRef bitmapFromSurface(cairo_surface_t* surface, AlphaInfo alpha = AlphaInfo::PremultipliedFirst);

}  // namespace pf::gfx
