/*
 * Brings bit matrices, platform bitmaps and image files into one buffer of premultiplied r, g, b,
 * a bytes, and gives that buffer out as a platform bitmap or by move. Loading by URL finds the
 * path, reads and decodes the file and ends in the bitmap constructor; a failure on the way yields
 * an object without pixels, not a null pointer. Width, height and buffer belong together: the
 * buffer holds width * height * 4 bytes.
 */
#include "VsecSecurity/barcode/PGSBCImage.h"

#include <algorithm>
#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/ImageSource.h"

namespace vsec {

std::shared_ptr<PGSBCImage> PGSBCImage::imageWithMatrix(const PGSBCBitMatrix& matrix, int imgBg) {
  const std::size_t w = static_cast<std::size_t>(matrix.width());
  const std::size_t h = static_cast<std::size_t>(matrix.height());
  const std::size_t rowWords = static_cast<std::size_t>(matrix.rowSize());
  const std::uint8_t clearColour = imgBg == 0 ? 0 : 255;
  const std::uint8_t dark[4] = {0, 0, 0, 255};
  // One value serves colour and alpha alike: 0 gives transparent with zero colour, as
  // premultiplied pixels require, and 255 gives opaque white.
  const std::uint8_t light[4] = {clearColour, clearColour, clearColour, clearColour};
  const std::uint32_t* bits = matrix.bits().data();
  // Rows are appended from one row of pixels, redrawn only when the bits
  // change: bar codes repeat one row all the way down, and the picture is
  // never zeroed first.
  std::vector<std::uint8_t> row(w * 4);
  std::vector<std::uint8_t> rgba;
  rgba.reserve(row.size() * h);
  for (std::size_t y = 0; y < h; y++) {
    const std::uint32_t* rowBits = bits + y * rowWords;
    // Row 0 has no row before it, so y is tested before the previous row's words are read.
    if (y == 0 || !std::equal(rowBits, rowBits + rowWords, rowBits - rowWords)) {
      std::uint8_t* p = row.data();
      for (std::size_t x = 0; x < w; x++, p += 4) {
        // A word holds 32 cells, lowest bit first: x = 37 is bit 5 of word 1.
        const bool set = (rowBits[x >> 5] >> (x & 31)) & 1u;
        std::memcpy(p, set ? dark : light, 4);
      }
    }
    rgba.insert(rgba.end(), row.begin(), row.end());
  }
  return std::make_shared<PGSBCImage>(w, h, std::move(rgba));
}

PGSBCImage::PGSBCImage(const pf::BitmapRef& image) {
  if (!image) return;
  width_ = static_cast<std::size_t>(image->width());
  height_ = static_cast<std::size_t>(image->height());
  // The bitmap's words are premultiplied ARGB in native order; this object
  // keeps premultiplied r g b a bytes.
  rgba_.resize(width_ * height_ * 4);
  std::uint8_t* out = rgba_.data();
  for (std::size_t y = 0; y < height_; ++y) {
    // Rows are found by the stride, which may be larger than width * 4.
    const std::uint8_t* row = image->data() + y * static_cast<std::size_t>(image->stride());
    for (std::size_t x = 0; x < width_; ++x, out += 4) {
      std::uint32_t word;
      // Copying avoids any demand on the alignment of the row. The word 0x80402010 comes out as r
      // 0x40, g 0x20, b 0x10, a 0x80.
      std::memcpy(&word, row + x * 4, 4);
      out[0] = static_cast<std::uint8_t>(word >> 16);
      out[1] = static_cast<std::uint8_t>(word >> 8);
      out[2] = static_cast<std::uint8_t>(word);
      out[3] = static_cast<std::uint8_t>(word >> 24);
    }
  }
}

std::shared_ptr<PGSBCImage> PGSBCImage::imageWithURL(const std::string& url) {
  std::string path = url;
  // Text that does not parse as an absolute URL is used as a path unchanged.
  if (auto parsed = pf::URL::parse(url); parsed && parsed->isAbsolute()) {
    if (!parsed->isFileURL()) return std::make_shared<PGSBCImage>();
    path = parsed->path();
  }
  std::optional<pf::Data> bytes = pf::FileManager::readFile(path);
  if (!bytes) return std::make_shared<PGSBCImage>();
  pf::ImageSourcePtr source = pf::ImageSource::createWithData(pf::ImageData(bytes->begin(), bytes->end()));
  if (!source) return std::make_shared<PGSBCImage>();
  return std::make_shared<PGSBCImage>(source->createImageAtIndex(0));
}

pf::BitmapRef PGSBCImage::cgimage() const {
  if (rgba_.empty()) return nullptr;
  return pf::Bitmap::fromPixels(static_cast<int>(width_), static_cast<int>(height_),
                                pf::PixelFormat::RGBA8Premultiplied, rgba_.data(), rgba_.size(),
                                width_ * 4);
}

std::vector<std::uint8_t> PGSBCImage::releaseRGBA() {
  std::vector<std::uint8_t> out = std::move(rgba_);
  // A moved-from vector has no specified content; clearing it makes sure that hasImage() turns
  // false.
  rgba_.clear();
  width_ = height_ = 0;
  return out;
}

}  // namespace vsec
