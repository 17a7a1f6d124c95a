// Pictures and camera frames holding real barcodes, made with the encoders:
// a symbol is encoded, drawn dark on a light quiet zone over grey noise, and
// turned into a bitmap, a PNG file or a '420v' frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "VsecSecurity/barcode/PGSBCBitMatrix.h"
#include "platform/capture/PixelBuffer.h"
#include "platform/graphics/Bitmap.h"

namespace vsec::testing {

std::shared_ptr<PGSBCBitMatrix> qrMatrix(const std::string& text);
std::shared_ptr<PGSBCBitMatrix> code128Matrix(const std::string& text);

struct Placement {
  int x = 0, y = 0;   // top left of the quiet zone in the picture
  int scale = 4;      // pixels per module
  int barHeight = 0;  // for a one-row matrix: pixels of bar height
  int quiet = 4;      // modules of light margin
};

// A width x height grey picture of noise (values 120..200, fixed seed) with
// the matrix drawn on it; `matrix` may be null (noise only).
pf::BitmapRef pictureWith(int width, int height, const PGSBCBitMatrix* matrix,
                          const Placement& at, std::uint32_t seed = 7);
// Writes the bitmap as a PNG file; false on failure.
bool writePNG(const pf::BitmapRef& bitmap, const std::string& path);
// A fresh temporary directory (removed by the caller when it wants).
std::string makeTempDir();

}  // namespace vsec::testing
