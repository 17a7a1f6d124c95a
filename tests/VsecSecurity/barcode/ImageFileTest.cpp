// Barcode pictures from platform images and from image files: PNG, JPEG and
// the first frame of a GIF; anything else gives an object without an image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCImage.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/platform/graphics/GifWriter.h"
#include "tests/support/TestSupport.h"

namespace vsec {
namespace {

// 2 x 1: opaque red, then half-transparent blue.
pf::BitmapRef twoPixels() {
  // Straight alpha, four bytes for each pixel; the last argument below is the row stride, 2 * 4 =
  // 8.
  const std::uint8_t rgba[] = {255, 0, 0, 255, 0, 0, 255, 128};
  return pf::Bitmap::fromPixels(2, 1, pf::PixelFormat::RGBA8, rgba, sizeof rgba, 8);
}

// Colours are stored multiplied by alpha and divided again on the way out. The blue pixel goes in
// as 255 at alpha 128, is held as 255 * 128 / 255 = 128, and comes back as 128 * 255 / 128 = 255.
TEST(ImageFromPlatformImage, KeepsPremultipliedPixelsAndGivesThemBack) {
  PGSBCImage image(twoPixels());
  ASSERT_TRUE(image.hasImage());
  EXPECT_EQ(image.width(), 2u);
  EXPECT_EQ(image.height(), 1u);
  EXPECT_EQ(image.rgba(), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 128, 128}));
  pf::BitmapRef back = image.cgimage();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixelAt(0, 0), (pf::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(back->pixelAt(1, 0), (pf::Pixel{0, 0, 255, 128}));

  // A null bitmap is accepted and gives an object that reports no image, so hasImage is the check
  // to make before using the pixels.
  PGSBCImage none(pf::BitmapRef{});
  EXPECT_FALSE(none.hasImage());
  EXPECT_EQ(none.cgimage(), nullptr);
  // A matrix picture is a platform image too.
  PGSBCBitMatrix m(3, 2);
  // The set cell comes out as opaque black and the clear one as opaque white, with one pixel for
  // each cell at this scale.
  m.setX(1, 1);
  pf::BitmapRef fromMatrix = PGSBCImage::imageWithMatrix(m, 1)->cgimage();
  ASSERT_TRUE(fromMatrix);
  EXPECT_EQ(fromMatrix->pixelAt(1, 1), (pf::Pixel{0, 0, 0, 255}));
  EXPECT_EQ(fromMatrix->pixelAt(0, 0), (pf::Pixel{255, 255, 255, 255}));
}

// Writes one small file of each kind and loads it by URL or by path. The temporary directory has
// to live until the last load.
TEST(ImageFromFile, FirstImageOfPngJpegAndGifFiles) {
  pf::testing::TempDir dir;
  const std::string png = dir.file("code.png");
  pf::ImageData pngBytes = pf::encodePNG(*twoPixels());
  pf::testing::writeFile(png, std::string(pngBytes.begin(), pngBytes.end()));
  const std::string jpeg = dir.file("code.jpg");
  pf::ImageData jpegBytes = pf::encodeJPEG(*pf::Bitmap::filled(8, 4, pf::Color(0, 0, 0, 1)), 0.9);
  pf::testing::writeFile(jpeg, std::string(jpegBytes.begin(), jpegBytes.end()));
  // Two frames: green, then blue; only the first counts.
  const std::string gif = dir.file("code.gif");
  // Entries 2 and 3 are palette indexes, which the check below reads as green for the first frame;
  // a loader that kept the last frame would return blue.
  std::vector<std::uint8_t> gifBytes = pf::testing::writeGif(
      2, 2, {{0, 0, 2, 2, {2, 2, 2, 2}}, {0, 0, 2, 2, {3, 3, 3, 3}}}, std::nullopt);
  ASSERT_FALSE(gifBytes.empty());
  pf::testing::writeFile(gif, std::string(gifBytes.begin(), gifBytes.end()));

  auto fromPng = PGSBCImage::imageWithURL(pf::URL::fileURL(png).string());
  ASSERT_TRUE(fromPng->hasImage());
  // Same premultiplied bytes as from the bitmap directly, so the file route and the in-memory
  // route agree.
  EXPECT_EQ(fromPng->rgba(), (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 128, 128}));
  auto fromJpeg = PGSBCImage::imageWithURL(jpeg);  // a plain path too
  ASSERT_TRUE(fromJpeg->hasImage());
  EXPECT_EQ(fromJpeg->width(), 8u);
  EXPECT_EQ(fromJpeg->height(), 4u);
  // JPEG is lossy, so the test allows a small deviation from 0 instead of asking for an exact
  // value.
  EXPECT_LT(fromJpeg->rgba()[0], 8);  // black, give or take the codec
  auto fromGif = PGSBCImage::imageWithURL(pf::URL::fileURL(gif).string());
  ASSERT_TRUE(fromGif->hasImage());
  EXPECT_EQ(fromGif->rgba(), (std::vector<std::uint8_t>{0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255,
                                                        0, 255, 0, 255}));
}

// Failure is reported through the object, not by a null pointer or an exception: each case must
// return an object whose hasImage is false.
TEST(ImageFromFile, WhatIsNoImageGivesAnObjectWithoutOne) {
  pf::testing::TempDir dir;
  const std::string text = dir.file("notes.png");
  pf::testing::writeFile(text, "not a picture");
  pf::ImageData pngBytes = pf::encodePNG(*twoPixels());
  const std::string cut = dir.file("cut.png");
  // Half of the bytes keep the PNG signature, so the file looks right at its start and fails only
  // when the rest is decoded.
  pf::testing::writeFile(cut, std::string(pngBytes.begin(), pngBytes.begin() + pngBytes.size() / 2));
  // Covers text under a picture's name, a truncated file, a missing file, a directory, a web
  // address and an empty string; the trace names the one that failed.
  for (const std::string& url : {pf::URL::fileURL(text).string(), pf::URL::fileURL(cut).string(),
                                 pf::URL::fileURL(dir.file("missing.png")).string(), dir.path(),
                                 std::string("https://example.invalid/code.png"), std::string()}) {
    SCOPED_TRACE(url);
    auto image = PGSBCImage::imageWithURL(url);
    ASSERT_TRUE(image);
    EXPECT_FALSE(image->hasImage());
    EXPECT_EQ(image->cgimage(), nullptr);
  }
}

}  // namespace
}  // namespace vsec
