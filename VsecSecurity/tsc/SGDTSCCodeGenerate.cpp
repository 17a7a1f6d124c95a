#include "VsecSecurity/tsc/SGDTSCCodeGenerate.h"

#include <bit>
#include <cstring>
#include <cstdint>
#include <vector>

#include "VsecSecurity/barcode/PGSBCCode128Writer.h"
#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCImage.h"
#include "VsecSecurity/tsc/SGDQRCodeGenerator.h"
#include "platform/graphics/Bitmap.h"

namespace vsec {

pf::ImagePtr SGDTSCCodeGenerate::qrCodeImage(const std::string& text, pf::Size size, std::optional<pf::Color>) {
  return SGDQRCodeGenerator::qrImageForString(text, size.width);
}

pf::ImagePtr SGDTSCCodeGenerate::barCodeImage(const std::string& text, pf::Size size,
                                              std::optional<pf::Color> bgColor) {
  PGSBCCode128Writer writer(0);
  std::shared_ptr<PGSBCBitMatrix> matrix;
  try {
    pf::ErrorPtr error;
    matrix = writer.encode(text, 4, static_cast<int>(size.width), static_cast<int>(size.height), nullptr, &error);
  } catch (const PGSBCException&) {
    // Text Code 128 cannot carry (or a size it cannot render): no image.
    return nullptr;
  }
  if (!matrix) return nullptr;
  const bool clear = bgColor && *bgColor == pf::Color::clear();
  auto picture = PGSBCImage::imageWithMatrix(*matrix, clear ? 0 : 1);
  if (!picture || !picture->hasImage()) return nullptr;
  const int w = static_cast<int>(picture->width());
  const int h = static_cast<int>(picture->height());
  const std::vector<std::uint8_t>& rgba = picture->rgba();
  if constexpr (std::endian::native == std::endian::little) {
    // Premultiplied r g b a bytes to the bitmap's native ARGB words (b g r a
    // in memory): one pass that swaps red and blue, instead of the general
    // per-pixel conversion (this image is made every second).
    std::vector<std::uint8_t> words(rgba.begin(), rgba.end());
    std::uint8_t* p = words.data();
    for (std::size_t i = 0; i + 4 <= words.size(); i += 4) {
      std::uint32_t v;
      std::memcpy(&v, p + i, 4);
      v = (v & 0xFF00FF00u) | ((v & 0xFFu) << 16) | ((v >> 16) & 0xFFu);
      std::memcpy(p + i, &v, 4);
    }
    return pf::Image::withBitmap(std::make_shared<const pf::Bitmap>(w, h, w * 4, std::move(words)), 1.0);
  }
  auto bitmap = pf::Bitmap::fromPixels(w, h, pf::PixelFormat::RGBA8Premultiplied, rgba.data(), rgba.size(),
                                       static_cast<std::size_t>(w) * 4);
  return pf::Image::withBitmap(bitmap, 1.0);
}

}  // namespace vsec
