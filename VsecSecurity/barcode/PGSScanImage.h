// PGSScanImage — one image handed to the zbar scanner, with the symbols
// decoded from it.
//
// Holds exactly one zbar reference on its image and is the image's user
// data, so zbar's data-cleanup callback reaches it (`cleanup`). Bytes given
// with setData() stay the caller's: they must stay valid while attached.
// Grey images made from a picture own their samples (they die with the zbar
// image). One thread uses an image at a time.
#pragma once

#include "VsecSecurity/barcode/PGSScanZbar.h"

#include <cstddef>
#include <cstdint>
#include <memory>

#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace vsec {

class PGSScanImage : public std::enable_shared_from_this<PGSScanImage> {
 public:
  // Largest side of a grey image made from a picture.
  static constexpr std::size_t kMaxSide = 16384;

  // Four characters packed first-lowest; stops at a zero byte; null gives 0.
  static std::uint64_t fourcc(const char* text);

  // A new empty zbar image (init); null when zbar cannot make one.
  static std::shared_ptr<PGSScanImage> create();
  // Wraps an existing zbar image, taking one reference; null for null.
  static std::shared_ptr<PGSScanImage> withImage(zbar_image_t* image);
  // A "Y800" image of `crop` (source pixels, y from the top) of the picture
  // scaled to `size` (x and y independently). Null when the size rounds to
  // 0 or past kMaxSide a side, or the samples cannot be made.
  static std::shared_ptr<PGSScanImage> withCGImage(const pf::Bitmap& picture, const pf::Rect& crop,
                                                   const pf::Size& size);
  static std::shared_ptr<PGSScanImage> withCGImage(const pf::Bitmap& picture, const pf::Size& size);
  static std::shared_ptr<PGSScanImage> withCGImage(const pf::Bitmap& picture);

  explicit PGSScanImage(zbar_image_t* image);
  virtual ~PGSScanImage();
  PGSScanImage(const PGSScanImage&) = delete;
  PGSScanImage& operator=(const PGSScanImage&) = delete;

  std::uint64_t format() const;
  void setFormat(std::uint64_t format);
  std::uint32_t sequence() const;
  void setSequence(std::uint32_t sequence);
  pf::Size size() const;
  // Each side to the nearest whole number; zbar resets the crop.
  void setSize(const pf::Size& size);
  pf::Rect crop() const;
  // Each value to the nearest whole number; zbar clamps it to the image.
  void setCrop(const pf::Rect& crop);
  const void* data() const;
  std::uint64_t dataLength() const;
  // Attaches caller-owned bytes (null and 0 detach them).
  void setData(const void* data, std::uint64_t length);
  // Null when the image has no symbols.
  PGSScanSymbolSetPtr symbols() const;
  void setSymbols(const PGSScanSymbolSetPtr& symbols);
  // Called whenever zbar lets go of the image's data.
  virtual void cleanup() {}

  zbar_image_t* zbarImage() const { return image_; }
  zbar_image_t* image() const { return image_; }
  // Seconds the last picture-to-grey conversion took.
  double tConvert() const { return tConvert_; }

  // A picture of the samples for RGB3, RGB4 and RGBQ images; null otherwise
  // (orientation: a pf::ImageOrientation value).
  virtual pf::ImagePtr UIImageWithOrientation(std::int64_t orientation);
  pf::ImagePtr UIImage() { return UIImageWithOrientation(0); }

 private:
  zbar_image_t* image_;
  double tConvert_ = 0;
};

using PGSScanImagePtr = std::shared_ptr<PGSScanImage>;

// Rounds a non-negative coordinate to the nearest whole number, as the
// wrappers hand sizes and crops to zbar (negative and NaN give 0).
unsigned scanRound(double v);

}  // namespace vsec
