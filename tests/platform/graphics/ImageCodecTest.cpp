/*
 * Sends small pictures through the PNG and JPEG encoders and back through the decoder, then
 * compares pixels and the recorded source format. Most cases start from ramp(), whose channels
 * vary in different directions so that swapped axes or channels show up. Other cases feed in
 * damaged data, raw pixel layouts and files on disk, where failure is expected to give a null
 * result. The PNG comparison is tight, while the JPEG ones allow for lossy coding.
 */
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include <png.h>

#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/support/CmykJpeg.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

// A 16x8 picture: a horizontal ramp of red, green constant, blue by row,
// alpha falling along the rows.
BitmapRef ramp(bool withAlpha) {
  // The largest values are 15 * 16 = 240 and 7 * 32 = 224, and the lowest alpha is 255 - 7 * 30 =
  // 45, so no channel wraps and no pixel is fully transparent.
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) {
      px.insert(px.end(), {static_cast<std::uint8_t>(x * 16), 200, static_cast<std::uint8_t>(y * 32),
                           static_cast<std::uint8_t>(withAlpha ? 255 - y * 30 : 255)});
    }
  }
  // The last argument is the length of a row in bytes: 16 pixels of 4 bytes make 64.
  BitmapRef b = Bitmap::fromPixels(16, 8, PixelFormat::RGBA8, px.data(), px.size(), 64);
  // Relabelling the fourth byte as skipped makes hasAlpha() false without touching the pixels,
  // which gives the encoders an opaque source in the same layout.
  return withAlpha ? b : b->withMetadata(8, ColorModel::RGB, AlphaInfo::NoneSkipLast);
}

TEST(ImageCodecTest, PngRoundTripKeepsPixelsAndAlpha) {
  for (auto [alpha, compression] : {std::pair{true, PNGCompression::Compact}, std::pair{false, PNGCompression::Compact},
                                    std::pair{true, PNGCompression::Fast}, std::pair{false, PNGCompression::Fast}}) {
    SCOPED_TRACE(::testing::Message() << "alpha " << alpha << ", fast " << (compression == PNGCompression::Fast));
    BitmapRef original = ramp(alpha);
    ImageData png = encodePNG(*original, compression);
    ASSERT_FALSE(png.empty());
    EXPECT_EQ(imageTypeOfData(png), kUTTypePNG);
    BitmapRef back = decodeImage(png);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->size(), Size(16, 8));
    EXPECT_EQ(back->hasAlpha(), alpha);
    // Premultiplied storage loses a little at low alpha; opaque is exact.
    const std::vector<std::uint8_t> a = original->rgbaBytes(), b = back->rgbaBytes();
    ASSERT_EQ(a.size(), b.size());
    int worst = 0;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    // At alpha 45 a stored colour has only about 45 steps left, but the bound of 2 still has to
    // hold for every byte of the picture.
    EXPECT_LE(worst, alpha ? 2 : 0);
  }
}

TEST(ImageCodecTest, JpegRoundTripIsCloseAndQualityMatters) {
  BitmapRef original = ramp(false);
  ImageData best = encodeJPEG(*original, 1.0);
  ImageData worst = encodeJPEG(*original, 0.0);
  ASSERT_FALSE(best.empty());
  ASSERT_FALSE(worst.empty());
  EXPECT_EQ(imageTypeOfData(best), kUTTypeJPEG);
  // Only the order of the two sizes is checked, since exact sizes depend on the JPEG library.
  EXPECT_GT(best.size(), worst.size());
  BitmapRef back = decodeImage(best);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->size(), Size(16, 8));
  EXPECT_FALSE(back->hasAlpha());
  EXPECT_EQ(back->colorModel(), ColorModel::RGB);
  const std::vector<std::uint8_t> a = original->rgbaBytes(), b = back->rgbaBytes();
  // The error is averaged over all 16 * 8 * 4 = 512 bytes, so single pixels may be further off
  // than the limit of 4.
  double total = 0;
  for (std::size_t i = 0; i < a.size(); ++i) total += std::abs(a[i] - b[i]);
  EXPECT_LT(total / static_cast<double>(a.size()), 4.0);

  // Transparent pixels come out as their colour over black.
  BitmapRef clear = Bitmap::filled(8, 8, Color(1, 1, 1, 0));
  BitmapRef dark = decodeJPEG(encodeJPEG(*clear, 0.9));
  ASSERT_NE(dark, nullptr);
  EXPECT_LT(dark->pixelAt(4, 4).r, 8);
}

TEST(ImageCodecTest, BrokenDataDecodesToNothing) {
  const ImageData png = encodePNG(*ramp(true));
  const ImageData jpg = encodeJPEG(*ramp(false), 0.8);
  const ImageData cases[] = {
      {},
      {1, 2, 3},
      ImageData(png.begin(), png.begin() + 8),             // signature only
      ImageData(png.begin(), png.begin() + png.size() / 2),  // cut short
      ImageData(jpg.begin(), jpg.begin() + 20),
  };
  // The decoder and the Image factory must both give null, so that a caller can test one pointer
  // and never receives a half-decoded picture.
  for (const ImageData& d : cases) {
    EXPECT_EQ(decodeImage(d), nullptr);
    EXPECT_EQ(Image::withData(d), nullptr);
  }
  // The type is read from the leading bytes alone: six bytes are enough to name a GIF although
  // they could not be decoded. An unrecognised start gives an empty string.
  EXPECT_EQ(imageTypeOfData({'G', 'I', 'F', '8', '7', 'a'}), kUTTypeGIF);
  EXPECT_EQ(imageTypeOfData({'B', 'M'}), "");
}

// A 1x1 16-bit RGB PNG.
ImageData sixteenBitPng() {
  // libpng's simplified API needs the opaque pointer null before the first call, which the memset
  // takes care of.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 1;
  image.height = 1;
  image.format = PNG_FORMAT_LINEAR_RGB;
  const png_uint_16 px[3] = {65535, 0, 0};
  png_alloc_size_t size = 0;
  // With a null buffer the call only works out the size needed. The second call writes the data
  // and updates size to the bytes used, hence the resize() before returning.
  png_image_write_to_memory(&image, nullptr, &size, 0, px, 0, nullptr);
  ImageData out(size);
  png_image_write_to_memory(&image, out.data(), &size, 0, px, 0, nullptr);
  out.resize(size);
  return out;
}

TEST(ImageCodecTest, SourceDescriptionSurvivesDecoding) {
  BitmapRef cmyk = decodeImage(pf::testing::cmykJpeg());
  ASSERT_NE(cmyk, nullptr);
  EXPECT_EQ(cmyk->colorModel(), ColorModel::CMYK);
  // Pixels are read back as RGB although the bitmap still reports its CMYK source. Cyan therefore
  // shows as little red with nearly full green and blue, with margins for JPEG loss.
  Pixel cyan = cmyk->pixelAt(0, 0), black = cmyk->pixelAt(1, 0);
  EXPECT_LT(cyan.r, 20);
  EXPECT_GT(cyan.g, 235);
  EXPECT_GT(cyan.b, 235);
  EXPECT_LT(black.r + black.g + black.b, 40);

  BitmapRef deep = decodeImage(sixteenBitPng());
  ASSERT_NE(deep, nullptr);
  // bitsPerComponent() tells the depth of the source, while pixelAt() still gives 8-bit values:
  // 65535 reads as 255.
  EXPECT_EQ(deep->bitsPerComponent(), 16);
  EXPECT_EQ(deep->pixelAt(0, 0), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(decodeImage(encodePNG(*ramp(true)))->bitsPerComponent(), 8);
  EXPECT_EQ(decodeImage(encodePNG(*ramp(true)))->alphaInfo(), AlphaInfo::Last);
}

TEST(ImageCodecTest, RawPixelFormats) {
  const std::uint8_t rgb[] = {10, 20, 30, 40, 50, 60};
  BitmapRef b = Bitmap::fromPixels(2, 1, PixelFormat::RGB8, rgb, sizeof rgb, 6);
  ASSERT_NE(b, nullptr);
  // Pixel 1 starts at byte 3 of the row. A format without alpha reads as fully opaque.
  EXPECT_EQ(b->pixelAt(1, 0), (Pixel{40, 50, 60, 255}));
  EXPECT_FALSE(b->hasAlpha());

  // The leading byte is padding and must not appear as a colour or as alpha.
  const std::uint8_t xrgb[] = {0, 1, 2, 3};
  EXPECT_EQ(Bitmap::fromPixels(1, 1, PixelFormat::XRGB8, xrgb, 4, 4)->pixelAt(0, 0), (Pixel{1, 2, 3, 255}));
  // 0x7C00: all red in 1-5-5-5.
  const std::uint8_t rgbq[] = {0x7C, 0x00};
  // The high byte comes first. Bits 10 to 14 are all set, and the five-bit maximum 31 widens to
  // 255.
  EXPECT_EQ(Bitmap::fromPixels(1, 1, PixelFormat::XRGB1555, rgbq, 2, 2)->pixelAt(0, 0), (Pixel{255, 0, 0, 255}));
  const std::uint8_t grey[] = {128};
  EXPECT_EQ(Bitmap::fromPixels(1, 1, PixelFormat::Gray8, grey, 1, 1)->pixelAt(0, 0), (Pixel{128, 128, 128, 255}));

  // Too little data or rows too short: nothing.
  EXPECT_EQ(Bitmap::fromPixels(2, 2, PixelFormat::RGB8, rgb, sizeof rgb, 6), nullptr);
  // Two RGB pixels need 6 bytes a row, so a row length of 5 is refused although the buffer itself
  // is big enough.
  EXPECT_EQ(Bitmap::fromPixels(2, 1, PixelFormat::RGB8, rgb, sizeof rgb, 5), nullptr);
  EXPECT_EQ(Bitmap::fromPixels(0, 1, PixelFormat::RGB8, rgb, sizeof rgb, 6), nullptr);

  // The crop is clipped to the bitmap: starting at row 2 of 8, a height of 100 becomes 6. A crop
  // wholly outside, as below, gives null.
  BitmapRef part = ramp(true)->cropped(Rect(4, 2, 3, 100));
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->size(), Size(3, 6));
  EXPECT_EQ(part->pixelAt(0, 0), ramp(true)->pixelAt(4, 2));
  EXPECT_EQ(ramp(true)->cropped(Rect(20, 20, 2, 2)), nullptr);
}

TEST(ImageCodecTest, ImagesFromFilesTakeTheirScaleFromTheName) {
  pf::testing::TempDir dir;
  const ImageData png = encodePNG(*ramp(false));
  struct Case {
    const char* name;
    double scale;
  };
  // The marker counts in either letter case, but only directly before the extension:
  // "icon@2x-old.png" stays at scale 1.
  for (const Case& c : {Case{"icon.png", 1.0}, Case{"icon@2x.png", 2.0}, Case{"Icon@2X.PNG", 2.0},
                        Case{"icon@3x.png", 3.0}, Case{"icon@2x-old.png", 1.0}}) {
    SCOPED_TRACE(c.name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read back.
    std::ofstream(dir.file(c.name), std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                           static_cast<std::streamsize>(png.size()));
    ImagePtr img = Image::withContentsOfFile(dir.file(c.name));
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->scale(), c.scale);
    // The size is in points: 16 x 8 pixels at scale 2 are 8 x 4.
    EXPECT_EQ(img->size(), Size(16 / c.scale, 8 / c.scale));
  }
  EXPECT_EQ(Image::withContentsOfFile(dir.file("missing.png")), nullptr);

  // An image's own encodings decode to the same size.
  ImagePtr img = Image::withContentsOfFile(dir.file("icon@2x.png"));
  // The encodings hold pixels, not points, so the 8 x 4 point image decodes to 16 x 8 again.
  EXPECT_EQ(decodeImage(img->pngData())->size(), Size(16, 8));
  EXPECT_EQ(decodeImage(img->jpegData(0.6))->size(), Size(16, 8));
}

}  // namespace
}  // namespace pf
