/*
 * Turns a text into a QR symbol, scales its modules into a greyscale pixel buffer, and only then
 * opens the file and lets libpng write it. An encoding failure or a bad scale therefore leaves an
 * existing file untouched.
 */
#include "sim/authservice/CodePicture.h"

#include <png.h>
#include <qrencode.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace sim {
namespace {

// Writes a side x side greyscale picture; false when libpng fails. Nothing
// here changes after setjmp, so a longjmp leaves every local intact.
bool writeGreyPNG(std::FILE* const file, const std::vector<png_byte>& pixels, const int side) {
  png_structp const png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop const info = png_create_info_struct(png);
  auto destroy = [png, info] {
    png_structp p = png;
    png_infop i = info;
    png_destroy_write_struct(&p, i ? &i : nullptr);
  };
  // libpng reports errors by jumping back here with a non-zero value, so a failure in any later
  // png call ends in this cleanup and false.
  if (!info || setjmp(png_jmpbuf(png)) != 0) {
    destroy();
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < side; ++y) png_write_row(png, &pixels[static_cast<std::size_t>(y) * side]);
  png_write_end(png, nullptr);
  destroy();
  return true;
}

}  // namespace

bool writeCodePicture(const std::string& text, const std::string& path, int pixelsPerModule) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  // A scale below 1 would give an empty or negative side.
  if (!code || pixelsPerModule < 1) return false;
  constexpr int kQuiet = 4;
  const int modules = code->width + 2 * kQuiet;
  const int side = modules * pixelsPerModule;
  // Starts all white, so the quiet zone needs no drawing. A 21-module symbol at 8 pixels gives (21
  // + 8) * 8 = 232 pixels a side.
  std::vector<png_byte> pixels(static_cast<std::size_t>(side) * side, 255);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      // Only the lowest bit of a libqrencode module byte says dark or light; the others carry
      // other flags.
      if (!(code->data[y * code->width + x] & 1)) continue;
      for (int dy = 0; dy < pixelsPerModule; ++dy) {
        const int row = (y + kQuiet) * pixelsPerModule + dy;
        for (int dx = 0; dx < pixelsPerModule; ++dx) {
          pixels[static_cast<std::size_t>(row) * side + (x + kQuiet) * pixelsPerModule + dx] = 0;
        }
      }
    }
  }

  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool written = writeGreyPNG(file, pixels, side);
  // Closes first, so the file is closed even after a failed write, and an error while flushing
  // also gives false.
  return std::fclose(file) == 0 && written;
}

}  // namespace sim
