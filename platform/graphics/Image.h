// pf::Image — a picture as views use it (UIImage): a bitmap with a scale
// (pixels per point) and an orientation, a rendering mode (template images
// take a tint), cap insets for resizable images, or a list of frames for an
// animated image.
//
// Immutable once made, shared as ImagePtr, readable from any thread. The
// queries are virtual so that an image type can answer them from somewhere
// else (an animated GIF answering from its first frame).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/ImageCodec.h"

namespace pf {

class Image;
using ImagePtr = std::shared_ptr<const Image>;

// UIImageOrientation values.
enum class ImageOrientation : std::int64_t {
  Up = 0,
  Down = 1,
  Left = 2,
  Right = 3,
  UpMirrored = 4,
  DownMirrored = 5,
  LeftMirrored = 6,
  RightMirrored = 7,
};

// UIImageRenderingMode values.
enum class ImageRenderingMode : std::int64_t { Automatic = 0, AlwaysOriginal = 1, AlwaysTemplate = 2 };

// UIImageResizingMode values.
enum class ImageResizingMode : std::int64_t { Tile = 0, Stretch = 1 };

class Image {
 public:
  // Null when `bitmap` is null; a scale that is not positive counts as 1.
  static ImagePtr withBitmap(BitmapRef bitmap, double scale = 1.0,
                             ImageOrientation orientation = ImageOrientation::Up);
  // imageWithData:scale:: PNG, JPEG, or a GIF's first frame; null when the
  // data is no image.
  static ImagePtr withData(const ImageData& data, double scale = 1.0);
  // imageWithContentsOfFile:: scale 2 or 3 when the file name (before the
  // extension) ends in "@2x" / "@3x"; null when unreadable or no image.
  static ImagePtr withContentsOfFile(const std::string& path);
  // animatedImageWithImages:duration:; null for an empty list.
  static ImagePtr animated(std::vector<ImagePtr> frames, double duration);

  virtual ~Image() = default;

  // Size in points: pixels / scale, width and height swapped for the
  // left/right orientations.
  virtual Size size() const;
  // The pixels (of the first frame for an animated image).
  virtual BitmapRef bitmap() const;
  virtual double scale() const;
  virtual ImageOrientation orientation() const;
  // Frames of an animated image; empty for a still one.
  virtual const std::vector<ImagePtr>& images() const;
  // Duration of an animated image; 0 for a still one.
  virtual double duration() const;

  ImageRenderingMode renderingMode() const { return renderingMode_; }
  EdgeInsets capInsets() const { return capInsets_; }
  ImageResizingMode resizingMode() const { return resizingMode_; }
  bool isResizable() const;

  // Copies with one thing changed.
  ImagePtr withRenderingMode(ImageRenderingMode mode) const;
  // resizableImageWithCapInsets:resizingMode:: drawn larger than its size,
  // the corners stay, the edges and centre stretch or tile.
  ImagePtr resizable(const EdgeInsets& capInsets,
                     ImageResizingMode mode = ImageResizingMode::Tile) const;
  // The image redrawn at `size` points (same scale), stretched to fill.
  ImagePtr scaledToSize(Size size) const;
  // The image with every opaque part painted in `color` (source-in over the
  // image's alpha): what a template image looks like with a tint.
  ImagePtr tinted(Color color) const;

  // UIImagePNGRepresentation / UIImageJPEGRepresentation; empty on failure.
  ImageData pngData() const;
  ImageData jpegData(double quality) const;

 protected:
  // For image types that answer the queries themselves.
  Image() = default;
  Image(BitmapRef bitmap, double scale, ImageOrientation orientation);

 private:
  BitmapRef bitmap_;
  double scale_ = 1.0;
  ImageOrientation orientation_ = ImageOrientation::Up;
  ImageRenderingMode renderingMode_ = ImageRenderingMode::Automatic;
  EdgeInsets capInsets_;
  ImageResizingMode resizingMode_ = ImageResizingMode::Tile;
  bool resizable_ = false;
  std::vector<ImagePtr> frames_;
  double duration_ = 0;
};

}  // namespace pf
