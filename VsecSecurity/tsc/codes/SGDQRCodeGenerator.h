// SGDQRCodeGenerator — the QR image of a transaction code: the symbol from
// libqrencode (smallest version that fits, level H, 8-bit data), drawn black
// on a transparent square bitmap with a three-module margin on every side.
// Any thread (one bitmap per call).
#pragma once

#include <string>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"

namespace vsec {

class SGDQRCodeGenerator {
 public:
  SGDQRCodeGenerator() = delete;

  // An S x S image (S cut to whole pixels) at scale 1; null for an empty
  // text, a side under one pixel, or a text libqrencode cannot encode.
  static pf::ImagePtr qrImageForString(const std::string& text, double imageSize);
  // Fills the dark modules of a symbol `width` modules wide (`modules` one
  // byte per module, bit 0 dark, row by row) into `ctx`: module size
  // size / (width + 6) in single precision, three modules of margin.
  static void drawQRCode(int width, const unsigned char* modules, pf::BitmapContext& ctx, double size);
};

}  // namespace vsec
