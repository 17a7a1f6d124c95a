/*
 * Turns a text into a bitmap: libqrencode builds the module matrix, a flipped pixel context is set
 * up for it, and the dark modules are filled as one batch of black squares.
 */
#include "VsecSecurity/tsc/codes/SGDQRCodeGenerator.h"

#include <qrencode.h>

#include <cmath>
#include <memory>
#include <vector>

namespace vsec {

pf::ImagePtr SGDQRCodeGenerator::qrImageForString(const std::string& text, double imageSize) {
  if (text.empty()) return nullptr;
  // Written as a negation so that NaN, which fails every comparison, is refused together with
  // sizes below one.
  if (!(imageSize >= 1)) return nullptr;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_H, QR_MODE_8, 1), &QRcode_free);
  if (!code) return nullptr;
  const int side = static_cast<int>(imageSize);
  auto ctx = pf::BitmapContext::createPixelContext(side, side, pf::BitmapKind::RGBA);
  if (!ctx) return nullptr;
  // The pixel context's y runs up: flip it so that row 0 of the symbol is
  // the top row of the image.
  ctx->translateCTM(0, side);
  ctx->scaleCTM(1, -1);
  drawQRCode(code->width, code->data, *ctx, side);
  return pf::Image::withBitmap(pf::BitmapContext::takeBitmap(std::move(ctx)), 1.0);
}

void SGDQRCodeGenerator::drawQRCode(int width, const unsigned char* modules, pf::BitmapContext& ctx, double size) {
  if (width <= 0 || !modules) return;
  ctx.setFillColor(pf::Color::black());
  // The six extra modules are the two margins of three. A 21-module symbol at size 270 gives m =
  // 270 / 27 = 10, so column 0 starts at x = 30 and column 20 ends at 240.
  const float m = static_cast<float>(size) / static_cast<float>(width + 6);
  std::vector<pf::Rect> rects;
  for (int r = 0; r < width; ++r) {
    for (int c = 0; c < width; ++c) {
      if ((modules[static_cast<std::size_t>(r) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)] & 1) == 0) {
        continue;
      }
      const float x = m * static_cast<float>(c + 3);
      const float y = m * static_cast<float>(r + 3);
      rects.emplace_back(x, y, m, m);
    }
  }
  ctx.fillRects(rects);
}

}  // namespace vsec
