// pf::PixelBuffer — one video frame in memory (CVPixelBuffer), planar.
//
// The camera stand-in makes bi-planar 4:2:0 Y'CbCr buffers: plane 0 holds
// one luma byte per pixel, plane 1 interleaved Cb, Cr pairs for every 2 x 2
// block of pixels (⌈w/2⌉ pairs, ⌈h/2⌉ rows). Rows are padded to a multiple of
// 64 bytes, as camera buffers are. Shared as PixelBufferRef (retain and
// release are the shared pointer's); a buffer is not changed once it has been
// handed to a consumer. Base addresses are given out only while the buffer is
// locked; locking is counted and may happen on any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"

namespace pf {

// Four-character pixel format codes, first character in the highest byte.
inline constexpr std::uint32_t kPixelFormat420VideoRange = 0x34323076;  // '420v'
inline constexpr std::uint32_t kPixelFormat420FullRange = 0x34323066;   // '420f'
inline constexpr std::uint32_t kPixelFormatBGRA = 0x42475241;           // 'BGRA'

class PixelBuffer;
using PixelBufferRef = std::shared_ptr<PixelBuffer>;

class PixelBuffer {
 public:
  struct Plane {
    std::size_t width = 0;        // samples (or pairs) per row
    std::size_t height = 0;       // rows
    std::size_t bytesPerRow = 0;  // stride
    std::vector<std::uint8_t> bytes;
  };

  // Largest side a buffer made here may have.
  static constexpr std::size_t kMaxSide = 16384;

  // A 4:2:0 buffer of width x height, luma 16 and chroma 128 (video-range
  // black); `format` is '420v' or '420f'. Null for a size of 0 or over
  // kMaxSide.
  static PixelBufferRef create420(std::size_t width, std::size_t height,
                                  std::uint32_t format = kPixelFormat420VideoRange);
  // The bitmap converted with the BT.601 matrix (video range for '420v',
  // full range for '420f'); chroma is the mean of each 2 x 2 block.
  static PixelBufferRef fromBitmap(const Bitmap& bitmap,
                                   std::uint32_t format = kPixelFormat420VideoRange);
  // A PNG or JPEG file (decoded by pf_graphics) as fromBitmap; null when the
  // file cannot be read or decoded.
  static PixelBufferRef fromImageFile(const std::string& path,
                                      std::uint32_t format = kPixelFormat420VideoRange);
  // The picture again (BT.601, the inverse of fromBitmap), opaque RGB: what
  // a preview shows of the frame. Null for a buffer whose planes do not hold
  // its size (one made by withPlanes).
  BitmapRef toBitmap() const;
  // Any geometry, as given: for tests and fuzzing of consumers that must
  // not trust a buffer's description.
  static PixelBufferRef withPlanes(std::size_t width, std::size_t height, std::uint32_t format,
                                   std::vector<Plane> planes);

  std::uint32_t pixelFormatType() const { return format_; }
  std::size_t width() const { return width_; }
  std::size_t height() const { return height_; }
  bool isPlanar() const { return !planes_.empty(); }
  std::size_t planeCount() const { return planes_.size(); }
  // 0 for a plane that does not exist.
  std::size_t widthOfPlane(std::size_t i) const;
  std::size_t heightOfPlane(std::size_t i) const;
  std::size_t bytesPerRowOfPlane(std::size_t i) const;
  // Bytes the plane really holds (what a careful reader checks against).
  std::size_t lengthOfPlane(std::size_t i) const;

  // CVPixelBufferLockBaseAddress / Unlock (flags: 1 read-only). Locks nest.
  // Answers false (as an error status would) for a buffer without planes.
  bool lockBaseAddress(std::uint64_t flags = 0);
  bool unlockBaseAddress(std::uint64_t flags = 0);
  bool isLocked() const { return locks_.load() > 0; }
  // Null unless locked, or for a plane that does not exist.
  const std::uint8_t* baseAddressOfPlane(std::size_t i) const;
  // Writable bytes of a plane, for the code that fills a new buffer.
  std::uint8_t* mutableBytesOfPlane(std::size_t i);

  PixelBuffer(std::size_t width, std::size_t height, std::uint32_t format,
              std::vector<Plane> planes);

 private:
  std::size_t width_;
  std::size_t height_;
  std::uint32_t format_;
  std::vector<Plane> planes_;
  std::atomic<int> locks_{0};
};

// What the output hands its delegate for one frame (CMSampleBuffer): the
// frame and the facts a consumer checks before using it.
struct SampleBuffer {
  PixelBufferRef imageBuffer;
  long numSamples = 1;
  bool valid = true;
  bool dataReady = true;
  double presentationTime = 0;  // pf::Clock monotonic seconds
};
using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

}  // namespace pf
