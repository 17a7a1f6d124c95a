/*
 * Converts a frame from two-plane 4:2:0 luma and chroma to packed RGB and offers it as a picture.
 * UIImageWithOrientation queues the conversion and returns a FramePicture without waiting for it;
 * the picture waits when its bitmap is first asked for. The pixel buffer and the CV2P format must
 * therefore be set before the operation runs. The frame's mutex_ guards the pixel buffer, RGB
 * bytes and pending operation.
 */
#include "VsecSecurity/barcode/PGSScanCVImage.h"

#include <atomic>

#include "VsecSecurity/runtime/VsecRuntime.h"

namespace vsec {

namespace {

// The conversions' count, one per SDK runtime.
struct PGSScanConversionCount {
  std::atomic<std::uint64_t> queued{0};
};

std::shared_ptr<PGSScanConversionCount> conversionCount() {
  return VsecRuntime::current().shared<PGSScanConversionCount>();
}

std::uint8_t clamp255(std::int32_t v) {
  return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

bool fitsIn(std::size_t bytesPerRow, std::size_t rows, std::size_t length) {
  std::size_t need = 0;
  return !__builtin_mul_overflow(bytesPerRow, rows, &need) && need <= length;
}

// The picture of a frame: its pixels are the conversion's bytes, waited for
// when first asked for (CGDataProviderCreateDirect with a blocking
// get-byte-pointer callback). Holds the frame image until it goes.
class FramePicture final : public pf::Image {
 public:
  FramePicture(std::shared_ptr<PGSScanCVImage> frame, int width, int height,
               pf::ImageOrientation orientation)
      : frame_(std::move(frame)), width_(width), height_(height), orientation_(orientation) {}

  pf::Size size() const override {
    // Quarter-turn orientations swap the sides: a 640x480 frame shown as Right reports 480x640,
    // while its bitmap stays 640x480.
    const bool turned = orientation_ == pf::ImageOrientation::Left ||
                        orientation_ == pf::ImageOrientation::Right ||
                        orientation_ == pf::ImageOrientation::LeftMirrored ||
                        orientation_ == pf::ImageOrientation::RightMirrored;
    return turned ? pf::Size(height_, width_) : pf::Size(width_, height_);
  }
  double scale() const override { return 1.0; }
  pf::ImageOrientation orientation() const override { return orientation_; }

  pf::BitmapRef bitmap() const override {
    // Held through the wait, so concurrent callers share one bitmap. This is the picture's own
    // mutex, not the frame's, which the conversion needs.
    pf::MutexLock lock(mutex_);
    if (bitmap_) return bitmap_;
    if (width_ <= 0 || height_ <= 0) return nullptr;
    frame_->waitUntilConverted();
    const std::uint8_t* rgb = frame_->rgbBuffer();
    const std::size_t w = static_cast<std::size_t>(width_), h = static_cast<std::size_t>(height_);
    if (rgb) {
      bitmap_ = pf::Bitmap::fromPixels(width_, height_, pf::PixelFormat::RGB8, rgb, 3 * w * h,
                                       3 * w);
    }
    // A frame that could not be converted draws nothing.
    if (!bitmap_) bitmap_ = pf::Bitmap::filled(width_, height_, pf::Color());
    return bitmap_;
  }

 private:
  std::shared_ptr<PGSScanCVImage> frame_;
  int width_;
  int height_;
  pf::ImageOrientation orientation_;
  mutable pf::Mutex mutex_;
  mutable pf::BitmapRef bitmap_ PF_GUARDED_BY(mutex_);
};

}  // namespace

// All checks come before the first write, so false leaves `out` untouched. On success 3 * width *
// height bytes are written without row padding; `out` must have room for them.
bool convert420ToRGB(const std::uint8_t* luma, std::size_t lumaBytesPerRow, std::size_t lumaLength,
                     const std::uint8_t* chroma, std::size_t chromaBytesPerRow,
                     std::size_t chromaLength, std::size_t width, std::size_t height,
                     std::uint8_t* out) {
  if (!luma || !chroma || !out || width == 0 || height == 0) return false;
  if (width > PGSScanImage::kMaxSide || height > PGSScanImage::kMaxSide) return false;
  // Each plane must hold its rows in full: ⌈w/2⌉ Cb, Cr pairs per chroma
  // row, ⌈h/2⌉ chroma rows.
  if (width > lumaBytesPerRow || 2 * ((width + 1) / 2) > chromaBytesPerRow) return false;
  if (!fitsIn(lumaBytesPerRow, height, lumaLength)) return false;
  if (!fitsIn(chromaBytesPerRow, (height + 1) / 2, chromaLength)) return false;
  const std::uint8_t* yRow = luma;
  const std::uint8_t* cRow = chroma;
  // The loop runs one step past width / 2 for an odd last column. Width 5 ends with a single pixel
  // at x = 4, k = 2; width 4 breaks there because x is outside.
  const std::size_t pairs = width / 2;
  for (std::size_t y = 0; y < height; ++y) {
    // Two pixels share one Cb, Cr pair: its three terms are computed once.
    for (std::size_t k = 0; k <= pairs; ++k) {
      const std::size_t x = 2 * k;
      if (x >= width) break;
      const std::int32_t Cb = cRow[x] - 128;
      const std::int32_t Cr = cRow[x + 1] - 128;
      const std::int32_t r = 6537 * Cr;
      const std::int32_t g = -1604 * Cb - 3329 * Cr;
      const std::int32_t b = 8263 * Cb;
      const std::size_t n = (x + 1 < width) ? 2 : 1;
      for (std::size_t i = 0; i < n; ++i) {
        // Fixed point with 4096 as one. The offset is 16 * 4769 less 2048, half a unit for
        // rounding: with neutral chroma, luma 16 gives 2048 / 4096 = 0 and luma 235 gives 1046459
        // / 4096 = 255.
        const std::int32_t L = 4769 * yRow[x + i] - 74256;
        out[0] = clamp255((L + r) / 4096);
        out[1] = clamp255((L + g) / 4096);
        out[2] = clamp255((L + b) / 4096);
        out += 3;
      }
    }
    yRow += lumaBytesPerRow;
    // Chroma advances after odd rows only, so rows 0 and 1 share its first row, 2 and 3 its
    // second.
    if (y & 1) cRow += chromaBytesPerRow;
  }
  return true;
}

std::shared_ptr<PGSScanCVImage> PGSScanCVImage::create() {
  zbar_image_t* image = zbar_image_create();
  if (!image) return nullptr;
  auto wrapper = std::make_shared<PGSScanCVImage>(image);
  // Gives up the reference that came with zbar_image_create. This must follow the wrapper's
  // construction, and the wrapper must hold its own reference.
  zbar_image_ref(image, -1);
  return wrapper;
}

PGSScanCVImage::PGSScanCVImage(zbar_image_t* image) : PGSScanImage(image) {}

PGSScanCVImage::~PGSScanCVImage() {
  // Detach the RGB bytes before they are freed.
  setData(nullptr, 0);
  pf::MutexLock lock(mutex_);
  pixelBuffer_.reset();
  rgbBuffer_.reset();
  conversion_.reset();
}

pf::PixelBufferRef PGSScanCVImage::pixelBuffer() const {
  pf::MutexLock lock(mutex_);
  return pixelBuffer_;
}

void PGSScanCVImage::setPixelBuffer(pf::PixelBufferRef buffer) {
  pf::MutexLock lock(mutex_);
  pixelBuffer_ = std::move(buffer);
}

const std::uint8_t* PGSScanCVImage::rgbBuffer() const {
  pf::MutexLock lock(mutex_);
  return rgbBuffer_.get();
}

std::shared_ptr<pf::OperationQueue> PGSScanCVImage::conversionQueue() {
  return VsecRuntime::current().operationQueue("PGSScanCVImage.conversion", 1);
}

std::uint64_t PGSScanCVImage::conversionsQueued() { return conversionCount()->queued.load(); }

void PGSScanCVImage::convertCVtoRGB() {
  if (format() != fourcc("CV2P")) return;
  pf::PixelBufferRef buffer = pixelBuffer();
  if (buffer && buffer->lockBaseAddress(1)) {
    const std::size_t w = buffer->width(), h = buffer->height();
    const std::uint8_t* luma = buffer->baseAddressOfPlane(0);
    const std::uint8_t* chroma = buffer->baseAddressOfPlane(1);
    std::size_t total = 0;
    bool sized = w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide &&
                 !__builtin_mul_overflow(3 * w, h + 1, &total);
    if (sized && luma && chroma) {
      std::unique_ptr<std::uint8_t[]> rgb(new (std::nothrow) std::uint8_t[total]);
      if (rgb && convert420ToRGB(luma, buffer->bytesPerRowOfPlane(0), buffer->lengthOfPlane(0),
                                 chroma, buffer->bytesPerRowOfPlane(1), buffer->lengthOfPlane(1),
                                 w, h, rgb.get())) {
        // The image gets the address before ownership moves to rgbBuffer_; moving a unique_ptr
        // leaves the bytes in place, so the address stays valid.
        setData(rgb.get(), 3 * w * h);
        pf::MutexLock lock(mutex_);
        rgbBuffer_ = std::move(rgb);
      }
    }
    buffer->unlockBaseAddress(1);
  }
  // Reached after success and failure alike. Dropping conversion_ also breaks the cycle in which
  // this object holds the operation and its block holds this object.
  pf::MutexLock lock(mutex_);
  pixelBuffer_.reset();
  conversion_.reset();
}

void PGSScanCVImage::waitUntilConverted() {
  std::shared_ptr<pf::Operation> pending;
  {
    // Only the pointer is copied under the lock. Waiting with mutex_ held would deadlock, because
    // the conversion takes it to store its result.
    pf::MutexLock lock(mutex_);
    pending = conversion_;
  }
  if (pending) pending->waitUntilFinished();
}

pf::ImagePtr PGSScanCVImage::UIImageWithOrientation(std::int64_t orientation) {
  // Needs an object already owned by a shared_ptr, as create() makes it; the operation and picture
  // then keep it alive.
  auto self = std::static_pointer_cast<PGSScanCVImage>(shared_from_this());
  bool queueIt;
  {
    pf::MutexLock lock(mutex_);
    // A pending or finished conversion is reused, so several pictures of one frame share its RGB
    // bytes.
    queueIt = !conversion_ && !rgbBuffer_;
  }
  if (queueIt) {
    std::shared_ptr<pf::OperationQueue> queue = conversionQueue();
    // Earlier frames' conversions finish first (the caller may wait here).
    queue->waitUntilAllOperationsAreFinished();
    auto op = pf::BlockOperation::create([self] { self->convertCVtoRGB(); });
    {
      pf::MutexLock lock(mutex_);
      // Stored before the operation is queued: the conversion clears conversion_ when done, and a
      // later store could put a finished operation back.
      conversion_ = op;
    }
    conversionCount()->queued.fetch_add(1);
    queue->addOperation(op);
  }
  const pf::Size s = size();
  return std::make_shared<FramePicture>(self, static_cast<int>(s.width), static_cast<int>(s.height),
                                        static_cast<pf::ImageOrientation>(orientation));
}

}  // namespace vsec
