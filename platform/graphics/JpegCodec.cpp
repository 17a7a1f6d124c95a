// JPEG through libjpeg. Errors longjmp back to the call; every C++ object
// the jump crosses is made before the setjmp.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>

#include "platform/graphics/ImageCodec.h"
#include "platform/graphics/internal/Pixels.h"

namespace pf {

namespace {

// `pub` must stay the first member: libjpeg keeps a pointer to it, and onError casts that pointer
// back to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires error_exit not to return, and its default ends the process. This one jumps to
// the setjmp of the running call, where the value 1 selects the clean-up branch.
[[noreturn]] void onError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr) {}  // warnings stay quiet

}  // namespace

BitmapRef decodeJPEG(const ImageData& data) {
  if (data.size() < 4) return nullptr;
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  std::vector<std::uint8_t> pixels;
  std::vector<std::uint8_t> row;
  // Fills in the default handlers, so it comes before the two overrides, and before
  // jpeg_create_decompress, which may already report an error.
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.output_message = onMessage;
  // Reached again from onError for a failure in the libjpeg calls below; what was decoded so far
  // is dropped and the result is null.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  ColorModel model = ColorModel::RGB;
  bool cmyk = false;
  // libjpeg can turn YCCK into CMYK but not CMYK into RGB, so the last step is done by hand in the
  // row loop.
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    cinfo.out_color_space = JCS_CMYK;
    model = ColorModel::CMYK;
    cmyk = true;
  } else if (cinfo.jpeg_color_space == JCS_GRAYSCALE) {
    // Grey is expanded to three equal components so that the row loop can treat it as RGB; `model`
    // remembers what the file held.
    cinfo.out_color_space = JCS_RGB;
    model = ColorModel::Monochrome;
  } else {
    cinfo.out_color_space = JCS_RGB;
  }
  // The header's size is checked before jpeg_start_decompress and before `pixels` is sized from
  // it.
  if (!gfx::sizeAllowed(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return nullptr;
  }
  jpeg_start_decompress(&cinfo);
  const int w = static_cast<int>(cinfo.output_width), h = static_cast<int>(cinfo.output_height);
  const int comps = cinfo.output_components;
  // Adobe's CMYK JPEGs store inverted ink values.
  const bool inverted = cmyk && cinfo.saw_Adobe_marker;
  pixels.resize(static_cast<std::size_t>(w) * h * 3);
  row.resize(static_cast<std::size_t>(w) * comps);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW rows[1] = {row.data()};
    // Taken before the read, which advances output_scanline.
    const int y = static_cast<int>(cinfo.output_scanline);
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) break;
    std::uint8_t* out = pixels.data() + static_cast<std::size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* in = row.data() + static_cast<std::size_t>(x) * comps;
      if (cmyk) {
        unsigned c = in[0], m = in[1], yy = in[2], k = in[3];
        // Brings plain ink values to the inverted form, where 255 means no ink. Each colour is
        // then scaled by black: inverted c 200 with k 128 gives 200 * 128 / 255 = 100.
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          yy = 255 - yy;
          k = 255 - k;
        }
        out[3 * x] = static_cast<std::uint8_t>(c * k / 255);
        out[3 * x + 1] = static_cast<std::uint8_t>(m * k / 255);
        out[3 * x + 2] = static_cast<std::uint8_t>(yy * k / 255);
      } else {
        out[3 * x] = in[0];
        out[3 * x + 1] = in[1];
        out[3 * x + 2] = in[2];
      }
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  BitmapRef bitmap = Bitmap::fromPixels(w, h, PixelFormat::RGB8, pixels.data(), pixels.size(),
                                        static_cast<std::size_t>(w) * 3);
  // The pixels are 8-bit RGB by now; `model` only describes the source file.
  return bitmap ? bitmap->withMetadata(8, model, AlphaInfo::None) : nullptr;
}

// Quality 0.8 becomes 80, values outside 0..1 are clamped, and NaN, which clamping would let
// through to the integer conversion, counts as 100.
ImageData encodeJPEG(const Bitmap& bitmap, double quality) {
  const int w = bitmap.width(), h = bitmap.height();
  // Worked out before the setjmp: nothing the error jump returns past may
  // change after it (an optimised build would keep it in a clobbered register).
  const int q = std::isnan(quality)
                    ? 100
                    : static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  jpeg_compress_struct cinfo;
  ErrorManager err;
  std::vector<std::uint8_t> rgba = bitmap.rgbaBytes();
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 3);
  ImageData out;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.output_message = onMessage;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return {};
  }
  jpeg_create_compress(&cinfo);
  // libjpeg allocates the output with malloc and reports it through these two variables, so it is
  // released with std::free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(w);
  cinfo.image_height = static_cast<JDIMENSION>(h);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so that is set first; they also set a quality of their
  // own, so jpeg_set_quality has to follow.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::max(q, 1), TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    const std::size_t y = cinfo.next_scanline;
    const std::uint8_t* in = rgba.data() + y * static_cast<std::size_t>(w) * 4;
    for (int x = 0; x < w; ++x) {
      // Premultiplied colour: a transparent pixel comes out as over black.
      const unsigned a = in[4 * x + 3];
      // rgbaBytes() has straight alpha, so the colour is multiplied here: 200 at alpha 128 becomes
      // 100.
      row[3 * x] = static_cast<std::uint8_t>(in[4 * x] * a / 255);
      row[3 * x + 1] = static_cast<std::uint8_t>(in[4 * x + 1] * a / 255);
      row[3 * x + 2] = static_cast<std::uint8_t>(in[4 * x + 2] * a / 255);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  // `buffer` and `size` are final only after jpeg_finish_compress, so the copy waits until then.
  out.assign(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace pf
