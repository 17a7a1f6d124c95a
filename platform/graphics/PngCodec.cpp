// PNG through libpng's simplified API.
#include <png.h>

#include <cstring>

#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/internal/Pixels.h"

namespace pf {

BitmapRef decodePNG(const ImageData& data) {
  // Shorter than the eight-byte PNG signature, so it cannot be a PNG.
  if (data.size() < 8) return nullptr;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) return nullptr;
  // Kept because image.format is overwritten below to request RGBA, while the metadata must
  // describe the source.
  const png_uint_32 sourceFormat = image.format;
  // Checked on the header's dimensions before the pixel buffer, four bytes per pixel, is
  // allocated. From here on libpng holds read state, so an early return must free the image.
  if (!gfx::sizeAllowed(image.width, image.height)) {
    png_image_free(&image);
    return nullptr;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> rgba(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  BitmapRef bitmap = Bitmap::fromPixels(w, h, PixelFormat::RGBA8, rgba.data(), rgba.size(),
                                        static_cast<std::size_t>(w) * 4);
  if (!bitmap) return nullptr;
  const bool alpha = (sourceFormat & PNG_FORMAT_FLAG_ALPHA) != 0;
  const bool color = (sourceFormat & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool linear = (sourceFormat & PNG_FORMAT_FLAG_LINEAR) != 0;
  // A 16-bit source is recorded as 16 bits per component although the pixels handed on were
  // converted to 8.
  return bitmap->withMetadata(linear ? 16 : 8, color ? ColorModel::RGB : ColorModel::Monochrome,
                              alpha ? AlphaInfo::Last : AlphaInfo::None);
}

ImageData encodePNG(const Bitmap& bitmap, PNGCompression compression) {
  const bool alpha = bitmap.hasAlpha();
  const int w = bitmap.width(), h = bitmap.height();
  std::vector<std::uint8_t> rgba = bitmap.rgbaBytes();
  std::vector<std::uint8_t> pixels;
  if (alpha) {
    pixels = std::move(rgba);
  } else {
    pixels.resize(static_cast<std::size_t>(w) * h * 3);
    // Drops every fourth byte: 1 2 3 255 becomes 1 2 3.
    for (std::size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
      pixels[j] = rgba[i];
      pixels[j + 1] = rgba[i + 1];
      pixels[j + 2] = rgba[i + 2];
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  // Must match the layout of `pixels`, because the row stride of 0 passed below makes libpng
  // derive tightly packed rows from the format and width.
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  if (compression == PNGCompression::Fast) image.flags |= PNG_IMAGE_FLAG_FAST;
  // One compression into a buffer of the largest size the image can take
  // (libpng's bound): asking for the size first would compress it twice.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  ImageData out;
  if (size == 0) {  // the bound overflows: ask for the exact size
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr) || size == 0) {
      return {};
    }
  }
  out.resize(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  // libpng has replaced `size` with the number of bytes written, so the unused tail is cut off. A
  // failed write returns empty data instead.
  out.resize(size);
  return out;
}

}  // namespace pf
