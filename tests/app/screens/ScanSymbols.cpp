/*
 * Draws a QR code for each text into one grey picture, in a row of 480-pixel cells, and returns
 * what the image scanner reads from it.
 */
#include "tests/app/screens/ScanSymbols.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "platform/graphics/Bitmap.h"
#include "tests/VsecSecurity/barcode/ScanFixtures.h"

namespace screens_test {

vsec::PGSScanSymbolSetPtr symbolsOf(const std::vector<std::string>& texts) {
  // An empty list still gives a 480-pixel picture, expected to yield 0 symbols.
  const int width = 480 * static_cast<int>(std::max<std::size_t>(texts.size(), 1));
  std::vector<std::uint8_t> grey(static_cast<std::size_t>(width) * 480, 180);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto qr = vsec::testing::qrMatrix(texts[i]);
    const int scale = 6, quiet = 4, x0 = static_cast<int>(i) * 480 + 40, y0 = 40;
    // A code must fit its cell: 65 modules make (65 + 8) * 6 = 438 pixels, which end at 478 after
    // the offset of 40.
    const int side = (qr->width() + 2 * quiet) * scale;
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        // Pixels 0 to 23 give -4 to -1, the light quiet zone; pixel 24 is module 0.
        const int mx = x / scale - quiet, my = y / scale - quiet;
        const bool dark = mx >= 0 && my >= 0 && mx < qr->width() && my < qr->height() && qr->getX(mx, my);
        grey[static_cast<std::size_t>(y0 + y) * width + x0 + x] = dark ? 20 : 240;
      }
    }
  }
  auto picture = pf::Bitmap::fromPixels(width, 480, pf::PixelFormat::Gray8, grey.data(), grey.size(),
                                        static_cast<std::size_t>(width));
  vsec::PGSScanImageScanner scanner;
  EXPECT_EQ(scanner.scanImage(*vsec::PGSScanImage::withCGImage(*picture)), static_cast<int>(texts.size()));
  return scanner.results();
}

}  // namespace screens_test
