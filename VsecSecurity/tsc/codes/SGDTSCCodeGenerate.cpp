#include "VsecSecurity/tsc/codes/SGDTSCCodeGenerate.h"

#include <bit>
#include <cstdint>
#include <vector>

#include "VsecSecurity/barcode/PGSBCCode128Writer.h"
#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCImage.h"
#include "VsecSecurity/tsc/codes/SGDQRCodeGenerator.h"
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
  if constexpr (std::endian::native == std::endian::little) {
    // The bitmap's native ARGB words are b g r a bytes in memory; the picture's
    // pixels are grey (r = g = b), so its r g b a bytes are those words
    // already and move over without a copy (this image is made every second).
    return pf::Image::withBitmap(std::make_shared<const pf::Bitmap>(w, h, w * 4, picture->releaseRGBA()), 1.0);
  }
  const std::vector<std::uint8_t>& rgba = picture->rgba();
  auto bitmap = pf::Bitmap::fromPixels(w, h, pf::PixelFormat::RGBA8Premultiplied, rgba.data(), rgba.size(),
                                       static_cast<std::size_t>(w) * 4);
  return pf::Image::withBitmap(bitmap, 1.0);
}

}  // namespace vsec
