// PGSScanCVImage — an image that wraps a captured video frame and makes a
// colour picture of it on demand.
//
// The frame (a '420v' pixel buffer) is kept while set. The first picture
// request queues one conversion to packed R, G, B bytes on the process-wide
// conversion queue (one conversion at a time) and returns at once; the
// picture's pixels are waited for when it is first drawn. Later requests
// reuse the pending conversion or its result. The conversion releases the
// frame when it is done, whether it succeeded or not. The picture request
// runs on the main thread; the conversion on the queue.
#pragma once

#include <cstdint>
#include <memory>

#include "VsecSecurity/barcode/PGSScanImage.h"
#include "platform/capture/PixelBuffer.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/OperationQueue.h"

namespace vsec {

class PGSScanCVImage : public PGSScanImage {
 public:
  // A new image, format 0 until set (the reader sets "CV2P").
  static std::shared_ptr<PGSScanCVImage> create();

  explicit PGSScanCVImage(zbar_image_t* image);
  ~PGSScanCVImage() override;

  pf::PixelBufferRef pixelBuffer() const;
  void setPixelBuffer(pf::PixelBufferRef buffer);
  // Null until a conversion produced the bytes (3 x width x height).
  const std::uint8_t* rgbBuffer() const;

  // The conversion itself (on the conversion queue): BT.601 video range in
  // 12-bit fixed point. Does nothing unless the format is "CV2P".
  void convertCVtoRGB();
  // Blocks until the pending conversion, if any, has finished.
  void waitUntilConverted();
  // Returns at once; the picture waits for the conversion when drawn.
  pf::ImagePtr UIImageWithOrientation(std::int64_t orientation) override;

  // The shared queue of conversions (one at a time), made on first use;
  // the SDK runtime's.
  static std::shared_ptr<pf::OperationQueue> conversionQueue();
  // Conversions queued by all images so far in this SDK runtime (for tests
  // and benchmarks).
  static std::uint64_t conversionsQueued();

 private:
  mutable pf::Mutex mutex_;
  pf::PixelBufferRef pixelBuffer_ PF_GUARDED_BY(mutex_);
  std::unique_ptr<std::uint8_t[]> rgbBuffer_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<pf::Operation> conversion_ PF_GUARDED_BY(mutex_);
};

using PGSScanCVImagePtr = std::shared_ptr<PGSScanCVImage>;

// The 4:2:0 video-range to R, G, B conversion of one frame into `out`
// (3 x width bytes per row, top row first), with the geometry checked: false
// (and nothing written) when the planes do not hold what their description
// says. Shared by the image and the benchmarks.
bool convert420ToRGB(const std::uint8_t* luma, std::size_t lumaBytesPerRow, std::size_t lumaLength,
                     const std::uint8_t* chroma, std::size_t chromaBytesPerRow,
                     std::size_t chromaLength, std::size_t width, std::size_t height,
                     std::uint8_t* out);

}  // namespace vsec
