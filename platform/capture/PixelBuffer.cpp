/*
 * Builds two-plane 4:2:0 frames, converts them from and to RGB bitmaps, and guards access to their
 * bytes with a lock count. Image files are decoded to a bitmap and take the same path as one; that
 * path allocates through create420, then fills the planes in place. Converting back checks the
 * planes against the frame size first, because withPlanes accepts any geometry.
 */
#include "platform/capture/PixelBuffer.h"

#include <algorithm>
#include <cmath>

#include "platform/graphics/Image.h"

namespace pf {

namespace {

constexpr std::size_t kRowAlign = 64;

// Rounds up to the next multiple of 64: 100 becomes 128, while 64 stays 64.
std::size_t alignedRow(std::size_t bytes) { return (bytes + kRowAlign - 1) / kRowAlign * kRowAlign; }

// Rounds before clamping, so results slightly outside 0..255 saturate instead of wrapping in the
// cast.
std::uint8_t clampByte(double v) {
  long r = std::lround(v);
  return static_cast<std::uint8_t>(std::clamp<long>(r, 0, 255));
}

}  // namespace

PixelBuffer::PixelBuffer(std::size_t width, std::size_t height, std::uint32_t format,
                         std::vector<Plane> planes)
    : width_(width), height_(height), format_(format), planes_(std::move(planes)) {}

PixelBufferRef PixelBuffer::create420(std::size_t width, std::size_t height, std::uint32_t format) {
  // The cap also bounds the allocation: at 16384 x 16384, luma takes 256 MiB and chroma 128 MiB.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return nullptr;
  std::vector<Plane> planes(2);
  planes[0].width = width;
  planes[0].height = height;
  planes[0].bytesPerRow = alignedRow(width);
  planes[0].bytes.assign(planes[0].bytesPerRow * height, 16);
  planes[1].width = (width + 1) / 2;
  planes[1].height = (height + 1) / 2;
  // Two bytes per Cb, Cr pair: a width of 101 gives 51 pairs, 102 bytes, and a stride of 128.
  planes[1].bytesPerRow = alignedRow(planes[1].width * 2);
  planes[1].bytes.assign(planes[1].bytesPerRow * planes[1].height, 128);
  return std::make_shared<PixelBuffer>(width, height, format, std::move(planes));
}

PixelBufferRef PixelBuffer::fromBitmap(const Bitmap& bitmap, std::uint32_t format) {
  // A negative bitmap size becomes 0, which create420 refuses, so the result is null.
  const std::size_t w = static_cast<std::size_t>(std::max(bitmap.width(), 0));
  const std::size_t h = static_cast<std::size_t>(std::max(bitmap.height(), 0));
  auto buffer = create420(w, h, format);
  if (!buffer) return nullptr;
  // Any format other than full range is converted as video range; toBitmap makes the same choice,
  // so the two stay inverse.
  const bool video = format != kPixelFormat420FullRange;
  // BT.601: luma weights 0.299, 0.587, 0.114; video range puts luma on
  // 16..235 and chroma on 16..240.
  const double yScale = video ? 219.0 / 255.0 : 1.0;
  const double yOffset = video ? 16.0 : 0.0;
  const double cScale = video ? 224.0 / 255.0 : 1.0;
  const std::vector<std::uint8_t> rgba = bitmap.rgbaBytes();
  Plane& luma = buffer->planes_[0];
  Plane& chroma = buffer->planes_[1];
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const std::uint8_t* p = &rgba[(y * w + x) * 4];
      double yy = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
      luma.bytes[y * luma.bytesPerRow + x] = clampByte(yOffset + yScale * yy);
    }
  }
  for (std::size_t cy = 0; cy < chroma.height; ++cy) {
    for (std::size_t cx = 0; cx < chroma.width; ++cx) {
      double cb = 0, cr = 0;
      int n = 0;
      for (std::size_t dy = 0; dy < 2; ++dy) {
        for (std::size_t dx = 0; dx < 2; ++dx) {
          std::size_t x = cx * 2 + dx, y = cy * 2 + dy;
          // With an odd width or height the last block hangs over the edge, and just the pixels
          // inside count. The block's first pixel is always inside, so n is at least 1 for the
          // division below.
          if (x >= w || y >= h) continue;
          const std::uint8_t* p = &rgba[(y * w + x) * 4];
          cb += -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
          cr += 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
          ++n;
        }
      }
      std::uint8_t* out = &chroma.bytes[cy * chroma.bytesPerRow + cx * 2];
      // In video range a block of pure red (255, 0, 0) stores Cb 90 and Cr 240, beside luma 81.
      out[0] = clampByte(128.0 + cScale * cb / n);
      out[1] = clampByte(128.0 + cScale * cr / n);
    }
  }
  return buffer;
}

BitmapRef PixelBuffer::toBitmap() const {
  const std::size_t w = width_, h = height_;
  if (w == 0 || h == 0 || planes_.size() != 2) return nullptr;
  const Plane& luma = planes_[0];
  const Plane& chroma = planes_[1];
  const std::size_t cw = (w + 1) / 2, ch = (h + 1) / 2;
  // The last row needs no padding: 100 x 2 luma with a stride of 128 needs 228 bytes, not 256. The
  // chroma check follows the same rule.
  if (luma.bytesPerRow < w || luma.bytes.size() < luma.bytesPerRow * (h - 1) + w) return nullptr;
  if (chroma.bytesPerRow < cw * 2 || chroma.bytes.size() < chroma.bytesPerRow * (ch - 1) + cw * 2) return nullptr;
  const bool video = format_ != kPixelFormat420FullRange;
  const double yScale = video ? 255.0 / 219.0 : 1.0;
  const double yOffset = video ? 16.0 : 0.0;
  const double cScale = video ? 255.0 / 224.0 : 1.0;
  std::vector<std::uint8_t> rgb(w * h * 3);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      const double yy = (luma.bytes[y * luma.bytesPerRow + x] - yOffset) * yScale;
      // The four pixels of a block share one pair, without interpolation: pixel x 5, y 3 reads
      // chroma row 1 at byte offset 4.
      const std::uint8_t* c = &chroma.bytes[(y / 2) * chroma.bytesPerRow + (x / 2) * 2];
      const double cb = (c[0] - 128.0) * cScale, cr = (c[1] - 128.0) * cScale;
      std::uint8_t* out = &rgb[(y * w + x) * 3];
      // Rounding in the stored bytes makes the round trip inexact: luma 81, Cb 90, Cr 240 comes
      // back as (254, 0, 0), with blue computed just below zero and clamped.
      out[0] = clampByte(yy + 1.402 * cr);
      out[1] = clampByte(yy - 0.344136 * cb - 0.714136 * cr);
      out[2] = clampByte(yy + 1.772 * cb);
    }
  }
  return Bitmap::fromPixels(static_cast<int>(w), static_cast<int>(h), PixelFormat::RGB8, rgb.data(), rgb.size(),
                            w * 3);
}

PixelBufferRef PixelBuffer::fromImageFile(const std::string& path, std::uint32_t format) {
  ImagePtr image = Image::withContentsOfFile(path);
  if (!image) return nullptr;
  BitmapRef bitmap = image->bitmap();
  if (!bitmap) return nullptr;
  return fromBitmap(*bitmap, format);
}

PixelBufferRef PixelBuffer::withPlanes(std::size_t width, std::size_t height, std::uint32_t format,
                                       std::vector<Plane> planes) {
  // Stored unchecked, without create420's size limits, so width and height may disagree with what
  // the planes hold.
  return std::make_shared<PixelBuffer>(width, height, format, std::move(planes));
}

std::size_t PixelBuffer::widthOfPlane(std::size_t i) const {
  return i < planes_.size() ? planes_[i].width : 0;
}
std::size_t PixelBuffer::heightOfPlane(std::size_t i) const {
  return i < planes_.size() ? planes_[i].height : 0;
}
std::size_t PixelBuffer::bytesPerRowOfPlane(std::size_t i) const {
  return i < planes_.size() ? planes_[i].bytesPerRow : 0;
}
std::size_t PixelBuffer::lengthOfPlane(std::size_t i) const {
  return i < planes_.size() ? planes_[i].bytes.size() : 0;
}

bool PixelBuffer::lockBaseAddress(std::uint64_t) {
  // No lock is counted on failure, so the caller has nothing to unlock.
  if (planes_.empty()) return false;
  locks_.fetch_add(1);
  return true;
}

bool PixelBuffer::unlockBaseAddress(std::uint64_t) {
  int n = locks_.load();
  // Decrements only a positive count, so an unmatched unlock returns false and cannot push it
  // below zero. A failed exchange reloads n, and after a successful one n still holds the old
  // count, which makes the result true.
  while (n > 0 && !locks_.compare_exchange_weak(n, n - 1)) {
  }
  return n > 0;
}

const std::uint8_t* PixelBuffer::baseAddressOfPlane(std::size_t i) const {
  if (locks_.load() <= 0 || i >= planes_.size() || planes_[i].bytes.empty()) return nullptr;
  return planes_[i].bytes.data();
}

// Needs no lock, unlike baseAddressOfPlane, so it belongs to the time before the buffer is handed
// to a consumer.
std::uint8_t* PixelBuffer::mutableBytesOfPlane(std::size_t i) {
  if (i >= planes_.size() || planes_[i].bytes.empty()) return nullptr;
  return planes_[i].bytes.data();
}

}  // namespace pf
