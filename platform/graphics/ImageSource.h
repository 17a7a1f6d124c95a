// pf::ImageSource — the frames of an image file and their properties
// (CGImageSource), for animated images.
//
// createWithData() gives a giflib-backed source for GIF data (every frame,
// composed on the canvas per the previous frames' disposal modes) and a
// one-frame source for PNG and JPEG. FakeImageSource.h is a source whose
// frames and properties a test sets directly.
//
// Sources are immutable after creation and thread-safe: frames may be made
// on a background queue while another thread reads properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/graphics/Bitmap.h"
#include "platform/graphics/ImageCodec.h"

namespace pf {

// Per-frame GIF properties (kCGImagePropertyGIFDictionary of a frame). An
// absent entry is std::nullopt. The giflib source sets both delays from the
// frame's graphic control block: `unclampedDelayTime` is its delay in
// seconds, `delayTime` the same raised to 0.1 s when below 0.011 s; a frame
// without a control block has neither.
struct GIFFrameProperties {
  std::optional<double> delayTime;
  std::optional<double> unclampedDelayTime;
};

// Properties of one frame (CGImageSourceCopyPropertiesAtIndex).
struct ImageFrameProperties {
  int pixelWidth = 0;
  int pixelHeight = 0;
  // Present for GIF frames.
  std::optional<GIFFrameProperties> gif;
};

// File-level properties (CGImageSourceCopyProperties).
struct ImageSourceProperties {
  // For GIF files: the loop count of the NETSCAPE2.0 block (0 = endless);
  // absent when the file has none. `gifPresent` tells a GIF file apart.
  bool gifPresent = false;
  std::optional<std::uint32_t> gifLoopCount;
};

// How a GIF frame leaves the canvas for the next one.
enum class GIFDisposal : std::int32_t {
  Unspecified = 0,          // as DoNotDispose
  DoNotDispose = 1,         // the frame stays
  RestoreBackground = 2,    // the frame's area becomes transparent
  RestorePrevious = 3,      // the canvas returns to what it was before the frame
};

class ImageSource;
using ImageSourcePtr = std::shared_ptr<const ImageSource>;

class ImageSource {
 public:
  virtual ~ImageSource() = default;

  // GIF, PNG or JPEG data; null when the data is none of them or cannot be
  // read (a GIF must have at least one frame).
  static ImageSourcePtr createWithData(const ImageData& data);

  // Uniform type identifier: kUTTypeGIF, kUTTypePNG or kUTTypeJPEG.
  virtual std::string type() const = 0;
  virtual std::size_t count() const = 0;
  virtual ImageSourceProperties properties() const = 0;
  // Out of range: default properties (no size, no GIF entry).
  virtual ImageFrameProperties propertiesAtIndex(std::size_t index) const = 0;
  // The whole canvas as it looks when frame `index` is shown; null when out
  // of range.
  virtual BitmapRef createImageAtIndex(std::size_t index) const = 0;
};

}  // namespace pf
