// Images the inflation must treat apart: CMYK JPEGs (redrawn from the decoded
// image, never from the JPEG's own inks) and PNGs above 8 bits per component
// (returned as decoded).
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/HTImageResponseSerializer.h"
#include "tests/support/CmykJpeg.h"

namespace http {
namespace {

std::string cmykJpegText() {
  std::vector<std::uint8_t> bytes = pf::testing::cmykJpeg();
  return std::string(bytes.begin(), bytes.end());
}

// A 1x1 16-bit red PNG.
std::string sixteenBitPng() {
  // libpng's simplified API describes the image in a zeroed png_image whose version field must be
  // set first. The linear RGB format means 16-bit components, so the one pixel is three
  // png_uint_16 values.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 1;
  image.height = 1;
  image.format = PNG_FORMAT_LINEAR_RGB;
  const png_uint_16 px[3] = {65535, 0, 0};
  png_alloc_size_t size = 0;
  // With a null buffer this call writes no image and only stores the needed size. The second call
  // fills `out` and sets `size` to the bytes written, hence the final resize. The fourth argument,
  // 0, turns off conversion to 8 bits, which would lose the depth under test.
  png_image_write_to_memory(&image, nullptr, &size, 0, px, 0, nullptr);
  std::string out(size, '\0');
  png_image_write_to_memory(&image, out.data(), &size, 0, px, 0, nullptr);
  out.resize(size);
  return out;
}

pf::net::URLResponse responseOfType(const std::string& type) {
  pf::net::HeaderFields headers;
  headers.set("Content-Type", type);
  return pf::net::URLResponse::http(*pf::URL::parse("http://img.example/a"), 200, headers);
}

TEST(ImageInflation, CmykJpegsAreRedrawnAsRGBAndDeepPngsAreLeftAlone) {
  auto s = HTImageResponseSerializer::serializer();
  auto jpeg = responseOfType("image/jpeg");
  pf::ImagePtr image = s->responseObjectForResponse(&jpeg, cmykJpegText(), nullptr).image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bitmap()->colorModel(), pf::ColorModel::RGB);
  EXPECT_EQ(image->bitmap()->alphaInfo(), pf::AlphaInfo::NoneSkipFirst);
  // Cyan has no red and full green and blue. The bounds leave 20 levels of 255 for JPEG loss and
  // colour conversion; inks taken the wrong way round would land far outside them.
  pf::Pixel cyan = image->bitmap()->pixelAt(0, 0);
  EXPECT_LT(cyan.r, 20);
  EXPECT_GT(cyan.g, 235);
  EXPECT_GT(cyan.b, 235);

  auto png = responseOfType("image/png");
  image = s->responseObjectForResponse(&png, sixteenBitPng(), nullptr).image();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->bitmap()->bitsPerComponent(), 16);
  EXPECT_EQ(image->bitmap()->alphaInfo(), pf::AlphaInfo::None);
  EXPECT_EQ(image->scale(), 2.0);
}

}  // namespace
}  // namespace http
