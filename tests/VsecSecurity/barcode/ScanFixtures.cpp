/*
 * Encodes text into module matrices and paints them into grey bitmaps for scanner tests. A matrix
 * from one of the two encoders goes to pictureWith, which draws it over seeded noise, and the
 * bitmap can then be saved with writePNG. No state is shared between calls, so they need no set
 * order. Failures come back as a false or empty result, without the reason.
 */
#include "ScanFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "VsecSecurity/barcode/PGSBCCode128Writer.h"
#include "VsecSecurity/barcode/PGSBCQRCodeWriter.h"
#include "VsecSecurity/barcode/PGSBCWriter.h"
#include "platform/graphics/Image.h"

namespace vsec::testing {

std::shared_ptr<PGSBCBitMatrix> qrMatrix(const std::string& text) {
  PGSBCQRCodeWriter writer;
  pf::ErrorPtr error;
  return writer.encode(text, kBarcodeFormatQRCode, 0, 0, &error);
}

std::shared_ptr<PGSBCBitMatrix> code128Matrix(const std::string& text) {
  PGSBCCode128Writer writer;
  pf::ErrorPtr error;
  return writer.encode(text, kBarcodeFormatCode128, 0, 0, nullptr, &error);
}

pf::BitmapRef pictureWith(int width, int height, const PGSBCBitMatrix* matrix, const Placement& at,
                          std::uint32_t seed) {
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * height);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(120, 200);
  for (auto& g : grey) g = static_cast<std::uint8_t>(noise(rng));
  if (matrix) {
    // A one-row matrix is taken as a linear code: its row is repeated for barHeight pixels, while
    // scale widens the bars and the margin. With barHeight 120, scale 3 and quiet 10, outH is 120
    // + 60 = 180.
    const bool linear = matrix->height() == 1;
    const int mw = matrix->width(), mh = linear ? 1 : matrix->height();
    const int rows = linear ? at.barHeight : mh * at.scale;
    const int outW = (mw + 2 * at.quiet) * at.scale;
    const int outH = rows + 2 * at.quiet * at.scale;
    for (int y = 0; y < outH; ++y) {
      for (int x = 0; x < outW; ++x) {
        const int px = at.x + x, py = at.y + y;
        // Pixels outside the picture are skipped, so a symbol may overhang an edge.
        if (px < 0 || py < 0 || px >= width || py >= height) continue;
        bool dark = false;
        const int mx = x / at.scale - at.quiet;
        const int ry = y - at.quiet * at.scale;
        if (mx >= 0 && mx < mw && ry >= 0 && ry < rows) {
          dark = matrix->getX(mx, linear ? 0 : ry / at.scale);
        }
        grey[static_cast<std::size_t>(py) * width + px] = dark ? 20 : 240;
      }
    }
  }
  return pf::Bitmap::fromPixels(width, height, pf::PixelFormat::Gray8, grey.data(), grey.size(),
                                static_cast<std::size_t>(width));
}

bool writePNG(const pf::BitmapRef& bitmap, const std::string& path) {
  auto image = pf::Image::withBitmap(bitmap);
  if (!image) return false;
  auto data = image->pngData();
  if (data.empty()) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // The result is kept until after fclose, so a short write still closes the file.
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

std::string makeTempDir() {
  // mkdtemp fills in the X characters in place, so this must be a writable array.
  char pattern[] = "/tmp/brenoxa-scan-XXXXXX";
  const char* dir = mkdtemp(pattern);
  return dir ? std::string(dir) : std::string();
}

}  // namespace vsec::testing
