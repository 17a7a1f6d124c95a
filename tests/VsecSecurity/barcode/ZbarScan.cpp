/*
 * Draws the matrix as dark squares on a white grey-scale buffer, lets zbar scan it and returns
 * each symbol as copied strings. zbarDecodeOne runs on top of zbarScan and reduces the list to a
 * single text. Scanner and image are made anew for each call, so no state passes from one scan to
 * the next.
 */
#include "ZbarScan.h"

#include <zbar.h>

#include <cstdlib>
#include <cstring>

namespace vsec::testing {

using namespace zbar;

std::vector<ZbarSymbol> zbarScan(const PGSBCBitMatrix& matrix, int quietZone, int scale,
                                 bool binary) {
  // For example, 21 modules with a quiet zone of 4 and scale 3 give (21 + 8) * 3 = 87 pixels.
  const int w = (matrix.width() + 2 * quietZone) * scale;
  const int h = (matrix.height() + 2 * quietZone) * scale;
  // zbar frees the buffer through the clean-up handler given with it.
  auto* grey = static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(w) * h));
  std::memset(grey, 255, static_cast<std::size_t>(w) * h);
  for (int y = 0; y < matrix.height(); y++) {
    for (int x = 0; x < matrix.width(); x++) {
      if (!matrix.getX(x, y)) continue;
      for (int dy = 0; dy < scale; dy++) {
        // With those numbers module (0, 0) starts at row 12, column 12.
        unsigned char* row = grey + static_cast<std::size_t>((y + quietZone) * scale + dy) * w;
        std::memset(row + (x + quietZone) * scale, 0, static_cast<std::size_t>(scale));
      }
    }
  }
  zbar_image_scanner_t* scanner = zbar_image_scanner_create();
  zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 1);
  if (binary) zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);
  zbar_image_t* image = zbar_image_create();
  zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
  zbar_image_set_data(image, grey, static_cast<unsigned long>(w) * h, zbar_image_free_data);
  std::vector<ZbarSymbol> out;
  if (zbar_scan_image(scanner, image) > 0) {
    // The symbols belong to the image, so their data is copied before zbar_image_destroy; the
    // explicit length keeps zero bytes in binary data.
    for (const zbar_symbol_t* s = zbar_image_first_symbol(image); s; s = zbar_symbol_next(s)) {
      out.push_back({zbar_get_symbol_name(zbar_symbol_get_type(s)),
                     std::string(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s))});
    }
  }
  zbar_image_destroy(image);
  zbar_image_scanner_destroy(scanner);
  return out;
}

std::optional<std::string> zbarDecodeOne(const PGSBCBitMatrix& matrix, int quietZone, int scale,
                                         bool binary) {
  auto symbols = zbarScan(matrix, quietZone, scale, binary);
  if (symbols.size() != 1) return std::nullopt;
  return symbols[0].data;
}

}  // namespace vsec::testing
