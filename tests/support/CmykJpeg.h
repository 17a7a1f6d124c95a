// A CMYK JPEG written with libjpeg for the image tests (a program that
// includes this links JPEG::JPEG).
#pragma once

// <jpeglib.h> needs FILE and size_t declared first.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <cstdint>
#include <vector>

namespace pf::testing {

// A 2x1 CMYK JPEG as Adobe writes it (inverted inks): pure cyan, then black.
inline std::vector<std::uint8_t> cmykJpeg() {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = 2;
  cinfo.image_height = 1;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  cinfo.write_Adobe_marker = TRUE;
  jpeg_start_compress(&cinfo, TRUE);
  unsigned char row[8] = {0, 255, 255, 255, 255, 255, 255, 0};
  JSAMPROW rows[1] = {row};
  jpeg_write_scanlines(&cinfo, rows, 1);
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace pf::testing
