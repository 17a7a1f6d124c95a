/*
 * Wraps zbar images in objects that each hold a reference, and turns pictures into the grey
 * samples zbar scans. Wrapper and image point at each other: the image's user data is a plain
 * pointer back, which the cleanup callback follows. The withCGImage overloads funnel into the one
 * with a crop, which checks the size, draws, copies and only then attaches the samples. Sizes and
 * crops pass through scanRound on their way to zbar.
 */
#include "VsecSecurity/barcode/PGSScanImage.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/foundation/Clock.h"
#include "platform/graphics/BitmapContext.h"

namespace vsec {

namespace {

// Runs when zbar lets go of bytes attached by setData. The user data is null once the wrapper's
// destructor has cleared it.
void cleanupHandler(zbar_image_t* image) {
  auto* wrapper = static_cast<PGSScanImage*>(zbar_image_get_userdata(image));
  if (wrapper) wrapper->cleanup();
}

}  // namespace

// The negated test also catches NaN, for which v > 0 is false. Halves go up, so 2.5 gives 3. Large
// values stop at the 32-bit maximum, because casting an out-of-range double is undefined.
unsigned scanRound(double v) {
  if (!(v > 0)) return 0;
  double r = v + 0.5;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<unsigned>(r);
}

std::uint64_t PGSScanImage::fourcc(const char* text) {
  if (!text) return 0;
  std::uint64_t code = 0;
  for (int i = 0; i < 4; ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0) break;
    // The first character lands in the lowest byte, so "Y800" becomes 0x30303859. Unsigned bytes
    // avoid sign extension into the higher ones.
    code |= static_cast<std::uint64_t>(byte) << (8 * i);
  }
  return code;
}

// The reference count goes from 1 at creation to 2 in the constructor and back to 1, so the
// destructor's single release frees the image unless someone else holds it.
std::shared_ptr<PGSScanImage> PGSScanImage::create() {
  zbar_image_t* image = zbar_image_create();
  if (!image) return nullptr;
  auto wrapper = std::make_shared<PGSScanImage>(image);
  zbar_image_ref(image, -1);  // the wrapper's own reference is the only one left
  return wrapper;
}

std::shared_ptr<PGSScanImage> PGSScanImage::withImage(zbar_image_t* image) {
  if (!image) return nullptr;
  return std::make_shared<PGSScanImage>(image);
}

// Adds its own reference, so a caller of withImage must still release theirs. Wrapping the same
// image again replaces the user data, and cleanup then reaches the newer wrapper.
PGSScanImage::PGSScanImage(zbar_image_t* image) : image_(image) {
  zbar_image_ref(image_, 1);
  zbar_image_set_userdata(image_, this);
}

// The user data is cleared only while it still names this object; a later wrapper of the same
// image keeps its place.
PGSScanImage::~PGSScanImage() {
  // zbar may run the cleanup callback while it frees the image; this object
  // is half gone by then, so it must no longer be reachable.
  if (zbar_image_get_userdata(image_) == this) zbar_image_set_userdata(image_, nullptr);
  zbar_image_ref(image_, -1);
  image_ = nullptr;
}

std::shared_ptr<PGSScanImage> PGSScanImage::withCGImage(const pf::Bitmap& picture,
                                                        const pf::Rect& crop,
                                                        const pf::Size& size) {
  auto wrapper = create();
  if (!wrapper) return nullptr;
  const double start = pf::Clock::realMonotonic();
  const std::size_t w = scanRound(size.width);
  const std::size_t h = scanRound(size.height);
  // Sizes are checked before anything is allocated: a side of 0 has no
  // samples, and a huge one would overflow the buffer's length.
  if (w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return nullptr;
  const std::size_t length = w * h;
  auto context = pf::BitmapContext::createPixelContext(static_cast<int>(w), static_cast<int>(h),
                                                       pf::BitmapKind::Gray);
  if (!context) return nullptr;
  context->setShouldAntialias(false);
  const double sx = size.width / crop.size.width;
  const double sy = size.height / crop.size.height;
  const double W = picture.width(), H = picture.height();
  // Draws the whole picture scaled and shifted so that the crop alone covers the context. The
  // crop's y runs from the top but the drawing's from the bottom, hence the flip. For a 100 x 200
  // picture, crop (10, 20, 50, 100) and size 25 x 50, both scales are 0.5 and the rectangle is
  // (-5, -40, 50, 100).
  context->drawBitmap(picture, pf::Rect(-crop.origin.x * sx, -(H - crop.origin.y - crop.size.height) * sy,
                                        W * sx, H * sy));
  std::vector<std::uint8_t> grey = context->grayBytes();
  if (grey.size() < length) return nullptr;
  // zbar_image_free_data releases the samples with free(), so they must come from malloc and
  // cannot stay in the vector.
  auto* samples = static_cast<std::uint8_t*>(std::malloc(length));
  if (!samples) return nullptr;
  std::memcpy(samples, grey.data(), length);
  zbar_image_set_data(wrapper->image_, samples, length, zbar_image_free_data);
  wrapper->setFormat(fourcc("Y800"));
  zbar_image_set_size(wrapper->image_, static_cast<unsigned>(w), static_cast<unsigned>(h));
  wrapper->tConvert_ = pf::Clock::realMonotonic() - start;
  return wrapper;
}

std::shared_ptr<PGSScanImage> PGSScanImage::withCGImage(const pf::Bitmap& picture,
                                                        const pf::Size& size) {
  return withCGImage(picture, pf::Rect(0, 0, picture.width(), picture.height()), size);
}

std::shared_ptr<PGSScanImage> PGSScanImage::withCGImage(const pf::Bitmap& picture) {
  return withCGImage(picture, pf::Size(picture.width(), picture.height()));
}

std::uint64_t PGSScanImage::format() const { return zbar_image_get_format(image_); }
void PGSScanImage::setFormat(std::uint64_t format) {
  zbar_image_set_format(image_, static_cast<unsigned long>(format));
}
std::uint32_t PGSScanImage::sequence() const { return zbar_image_get_sequence(image_); }
void PGSScanImage::setSequence(std::uint32_t sequence) { zbar_image_set_sequence(image_, sequence); }

pf::Size PGSScanImage::size() const {
  unsigned w = 0, h = 0;
  zbar_image_get_size(image_, &w, &h);
  return pf::Size(w, h);
}

void PGSScanImage::setSize(const pf::Size& size) {
  zbar_image_set_size(image_, scanRound(size.width), scanRound(size.height));
}

pf::Rect PGSScanImage::crop() const {
  unsigned x = 0, y = 0, w = 0, h = 0;
  zbar_image_get_crop(image_, &x, &y, &w, &h);
  return pf::Rect(x, y, w, h);
}

void PGSScanImage::setCrop(const pf::Rect& crop) {
  zbar_image_set_crop(image_, scanRound(crop.origin.x), scanRound(crop.origin.y), scanRound(crop.size.width),
                      scanRound(crop.size.height));
}

const void* PGSScanImage::data() const { return zbar_image_get_data(image_); }
std::uint64_t PGSScanImage::dataLength() const { return zbar_image_get_data_length(image_); }

void PGSScanImage::setData(const void* data, std::uint64_t length) {
  zbar_image_set_data(image_, data, static_cast<unsigned long>(length), cleanupHandler);
}

PGSScanSymbolSetPtr PGSScanImage::symbols() const {
  return PGSScanSymbolSet::create(zbar_image_get_symbols(image_));
}

void PGSScanImage::setSymbols(const PGSScanSymbolSetPtr& symbols) {
  zbar_image_set_symbols(image_, symbols ? symbols->zbarSymbolSet() : nullptr);
}

pf::ImagePtr PGSScanImage::UIImageWithOrientation(std::int64_t orientation) {
  pf::PixelFormat pixelFormat;
  // Also gives the row stride used below: rows count as packed without padding, so 100 pixels of
  // RGB3 make 300 bytes.
  std::size_t bytesPerPixel;
  const std::uint64_t f = format();
  if (f == fourcc("RGB3")) {
    pixelFormat = pf::PixelFormat::RGB8;
    bytesPerPixel = 3;
  } else if (f == fourcc("RGB4")) {
    pixelFormat = pf::PixelFormat::XRGB8;
    bytesPerPixel = 4;
  } else if (f == fourcc("RGBQ")) {
    pixelFormat = pf::PixelFormat::XRGB1555;
    bytesPerPixel = 2;
  } else {
    return nullptr;
  }
  unsigned w = 0, h = 0;
  zbar_image_get_size(image_, &w, &h);
  const auto* bytes = static_cast<const std::uint8_t*>(data());
  if (!bytes || w == 0 || h == 0 || w > kMaxSide || h > kMaxSide) return nullptr;
  // fromPixels checks the rows against the length and copies the samples.
  pf::BitmapRef bitmap =
      pf::Bitmap::fromPixels(static_cast<int>(w), static_cast<int>(h), pixelFormat, bytes,
                             static_cast<std::size_t>(dataLength()), w * bytesPerPixel);
  return pf::Image::withBitmap(bitmap, 1.0, static_cast<pf::ImageOrientation>(orientation));
}

}  // namespace vsec
