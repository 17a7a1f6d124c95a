// The zbar wrappers: format codes, grey images from pictures (crop, scale,
// rounding), scans of real symbols, filtered and unfiltered sets, pictures
// of colour images and the video-frame conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ScanFixtures.h"
#include "VsecSecurity/barcode/PGSScanCVImage.h"
#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "VsecSecurity/barcode/PGSScanSymbol.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"

namespace vsec {
namespace {

using testing::Placement;

// The first character goes into the lowest byte: "Y800" is 59 38 30 30 in hex, which gives
// 0x30303859. A short text leaves the upper bytes zero, a fifth character is ignored, and a null
// text gives 0.
TEST(ScanImage, FourccOfTexts) {
  struct Case {
    const char* text;
    std::uint64_t code;
  };
  for (const Case& c : {Case{"Y800", 0x30303859}, Case{"CV2P", 0x50325643}, Case{nullptr, 0},
                        Case{"AB", 0x4241}, Case{"GREY5", 0x59455247}}) {
    // A null text is replaced for the message, since a null char pointer must not be streamed as a
    // string.
    EXPECT_EQ(PGSScanImage::fourcc(c.text), c.code) << (c.text ? c.text : "nil");
  }
}

TEST(ScanImage, SizeAndCropAreRoundedToWholeNumbers) {
  auto image = PGSScanImage::create();
  ASSERT_TRUE(image);
  image->setSize(pf::Size(639.5, 479.4));
  EXPECT_EQ(image->size(), pf::Size(640, 479));
  // zbar resets the crop to the whole image with the size.
  EXPECT_EQ(image->crop(), pf::Rect(0, 0, 640, 479));
  // Each number is rounded by itself, with halves going up: 10.5 to 11, 20.4 to 20, 100.49 to 100
  // and 50.5 to 51.
  image->setCrop(pf::Rect(10.5, 20.4, 100.49, 50.5));
  EXPECT_EQ(image->crop(), pf::Rect(11, 20, 100, 51));
  image->setCrop(pf::Rect(-3, -1, 1e12, 1e12));  // clamped, never negative
  EXPECT_EQ(image->crop(), pf::Rect(0, 0, 640, 479));
}

TEST(ScanImage, PictureBecomesGreySamplesOfTheWholeSource) {
  auto picture = testing::pictureWith(640, 480, nullptr, {});
  auto image = PGSScanImage::withCGImage(*picture);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->format(), PGSScanImage::fourcc("Y800"));
  EXPECT_EQ(image->size(), pf::Size(640, 480));
  // One byte per sample and no row padding: 640 * 480 = 307200.
  EXPECT_EQ(image->dataLength(), 307200u);
  EXPECT_GE(image->tConvert(), 0.0);
  // Same samples as the source (a grey picture drawn 1:1).
  auto grey = picture->grayBytes();
  const auto* samples = static_cast<const std::uint8_t*>(image->data());
  int off = 0;
  // Checks 309 samples spread over the picture. The step of 997 is not a multiple of the 640-pixel
  // row, so the samples fall in changing columns. A difference of one grey level is allowed.
  for (std::size_t i = 0; i < grey.size(); i += 997) off += std::abs(samples[i] - grey[i]) > 1;
  EXPECT_EQ(off, 0);
}

TEST(ScanImage, CropIsTakenFromTheTopAndScaledPerAxis) {
  // 400 x 300: white in (100..300, 0..100), black elsewhere.
  std::vector<std::uint8_t> px(400 * 300, 0);
  for (int y = 0; y < 100; ++y) std::memset(&px[y * 400 + 100], 255, 200);
  auto picture = pf::Bitmap::fromPixels(400, 300, pf::PixelFormat::Gray8, px.data(), px.size(), 400);
  // Takes exactly the white block and halves it on both axes. If y were counted from the bottom,
  // this crop would land on black rows.
  auto top = PGSScanImage::withCGImage(*picture, pf::Rect(100, 0, 200, 100), pf::Size(100, 50));
  ASSERT_TRUE(top);
  EXPECT_EQ(top->size(), pf::Size(100, 50));
  const auto* t = static_cast<const std::uint8_t*>(top->data());
  // The indices are the four corners and a point at the middle of the 100 x 50 result, so a crop
  // that is shifted or too large shows up at an edge.
  for (int i : {0, 99, 25 * 100 + 50, 49 * 100, 49 * 100 + 99}) EXPECT_GT(t[i], 200) << i;
  // Rows 200 to 300 are black. Counted from the bottom, the same crop would hit the white block,
  // so the pair of crops fixes the direction of y.
  auto bottom = PGSScanImage::withCGImage(*picture, pf::Rect(100, 200, 200, 100), pf::Size(40, 20));
  ASSERT_TRUE(bottom);
  const auto* b = static_cast<const std::uint8_t*>(bottom->data());
  for (int i : {0, 39, 10 * 40 + 20, 19 * 40 + 39}) EXPECT_LT(b[i], 50) << i;
}

TEST(ScanImage, SizesThatCannotBeSampledGiveNoImage) {
  auto picture = testing::pictureWith(64, 64, nullptr, {});
  // The product of a huge size would overflow a 32-bit length: refused
  // before anything is allocated, like an empty one.
  for (pf::Size s : {pf::Size(70000, 70000), pf::Size(16385, 1), pf::Size(0.4, 10),
                     pf::Size(-5, 10)}) {
    EXPECT_FALSE(PGSScanImage::withCGImage(*picture, s)) << s.width << "x" << s.height;
  }
  EXPECT_TRUE(PGSScanImage::withCGImage(*picture, pf::Size(16384, 1)));
}

TEST(ScanImageScanner, ReadsQrAndCode128AndSymbolsOutliveTheirScan) {
  auto qr = testing::qrMatrix("BRENOXA-QR-1");
  auto bar = testing::code128Matrix("CODE128-42");
  ASSERT_TRUE(qr && bar);
  struct Case {
    std::shared_ptr<PGSBCBitMatrix> matrix;
    Placement at;
    const char* text;
    std::int32_t type;
    const char* name;
  };
  for (const Case& c : {Case{qr, {200, 100, 6, 0, 4}, "BRENOXA-QR-1", 64, "QR-Code"},
                        Case{bar, {40, 150, 3, 120, 10}, "CODE128-42", 128, "CODE-128"}}) {
    SCOPED_TRACE(c.text);
    PGSScanSymbolPtr kept;
    {
      PGSScanImageScanner scanner;
      // The bitmap is a temporary that ends with this statement, so the image has to manage
      // without the caller's picture when it is scanned.
      auto image = PGSScanImage::withCGImage(*testing::pictureWith(640, 480, c.matrix.get(), c.at));
      ASSERT_TRUE(image);
      ASSERT_EQ(scanner.scanImage(*image), 1);
      auto symbols = image->symbols();
      ASSERT_TRUE(symbols);
      ASSERT_EQ(symbols->count(), 1);
      // Taken out of the set before the scope closes, which is what lets the checks below show
      // that a symbol does not depend on its scanner, image or set.
      kept = *symbols->begin();
      auto results = scanner.results();
      ASSERT_TRUE(results);
      EXPECT_EQ(results->count(), 1);
    }
    // The scanner and image are gone; the symbol holds its own reference.
    EXPECT_EQ(kept->data(), c.text);
    EXPECT_EQ(kept->type(), c.type);
    EXPECT_EQ(kept->typeName(), c.name);
    EXPECT_GT(kept->quality(), 0);
    const pf::Rect r = kept->bounds();
    ASSERT_FALSE(r.isNull());
    // Bounds lie inside the drawn symbol (quiet zone excluded).
    const double x0 = c.at.x + c.at.quiet * c.at.scale;
    EXPECT_GE(r.origin.x, x0 - 2);
    EXPECT_LE(r.maxX(), x0 + c.matrix->width() * c.at.scale + 2);
  }
  EXPECT_EQ(PGSScanSymbol::nameForType(64), "QR-Code");
}

TEST(ScanImageScanner, UnfilteredSetsCountSymbolsTheCacheHoldsBack) {
  auto qr = testing::qrMatrix("HELD-BACK");
  auto picture = testing::pictureWith(320, 240, qr.get(), {80, 40, 4, 0, 4});
  PGSScanImageScanner scanner;
  scanner.setEnableCache(true);
  auto image = PGSScanImage::withCGImage(*picture);
  EXPECT_EQ(scanner.scanImage(*image), 1);  // new to the cache
  // Seen again at once: the cache holds it back.
  EXPECT_EQ(scanner.scanImage(*image), 0);
  auto set = scanner.results();
  ASSERT_TRUE(set);
  // The set does hold the repeated symbol, but filtering hides it from both count() and
  // allSymbols().
  EXPECT_EQ(set->count(), 0);
  EXPECT_TRUE(set->allSymbols().empty());
  // Changes the view of a set already fetched; no new scan is needed for the hidden symbol to
  // appear.
  set->setFilterSymbols(false);
  EXPECT_EQ(set->count(), 1);
  ASSERT_EQ(set->allSymbols().size(), 1u);
  EXPECT_EQ(set->allSymbols()[0]->data(), "HELD-BACK");
  // zbar gives a newly read symbol a count of 0 and a repeated one a count above 0, so this marks
  // it as held back by the cache.
  EXPECT_GT(set->allSymbols()[0]->count(), 0);
  // Applying the cache setting again empties it.
  scanner.setEnableCache(true);
  EXPECT_EQ(scanner.scanImage(*image), 1);
}

TEST(ScanImageScanner, RefusesImagesItCannotRead) {
  PGSScanImageScanner scanner;
  auto cv = PGSScanCVImage::create();
  cv->setFormat(PGSScanImage::fourcc("CV2P"));
  // 4 x 4 needs 16 bytes, just what is supplied, so the refusal comes from the format and not from
  // the length. A negative result means an error, whereas 0 would mean that nothing was found.
  cv->setSize(pf::Size(4, 4));
  std::uint8_t bytes[16] = {};
  cv->setData(bytes, sizeof bytes);
  EXPECT_LT(scanner.scanImage(*cv), 0);
  // The byte array is declared after the image and goes out of scope before it, so the data is
  // cleared while the array still exists.
  cv->setData(nullptr, 0);
  // A grey image whose samples are shorter than its size.
  auto grey = PGSScanImage::create();
  grey->setFormat(PGSScanImage::fourcc("Y800"));
  // This size calls for 10000 samples, and 16 are supplied.
  grey->setSize(pf::Size(100, 100));
  grey->setData(bytes, sizeof bytes);
  EXPECT_LT(scanner.scanImage(*grey), 0);
  grey->setData(nullptr, 0);
  // Configuration text that does not parse is ignored.
  scanner.parseConfig("no-such-setting=3");
  scanner.parseConfig("qrcode.enable=0");
  EXPECT_FALSE(scanner.enableCache());
}

TEST(ScanImage, PicturesOfColourFormatsOnly) {
  auto image = PGSScanImage::create();
  // Three bytes per pixel in the order red, green, blue: one red pixel, then one blue.
  std::uint8_t rgb[6] = {255, 0, 0, 0, 0, 255};
  image->setFormat(PGSScanImage::fourcc("RGB3"));
  image->setSize(pf::Size(2, 1));
  image->setData(rgb, sizeof rgb);
  auto picture = image->UIImageWithOrientation(3);
  ASSERT_TRUE(picture);
  EXPECT_EQ(static_cast<int>(picture->orientation()), 3);
  EXPECT_EQ(picture->bitmap()->pixelAt(0, 0), (pf::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(picture->bitmap()->pixelAt(1, 0), (pf::Pixel{0, 0, 255, 255}));
  // Four bytes per pixel, the first of them unused: 0, 9, 8, 7 becomes red 9, green 8, blue 7.
  // Alpha is 255 whatever that first byte holds.
  std::uint8_t xrgb[8] = {0, 1, 2, 3, 0, 9, 8, 7};
  image->setFormat(PGSScanImage::fourcc("RGB4"));
  image->setData(xrgb, sizeof xrgb);
  ASSERT_TRUE(image->UIImage());
  EXPECT_EQ(image->UIImage()->bitmap()->pixelAt(1, 0), (pf::Pixel{9, 8, 7, 255}));
  // Too few bytes for the size: no picture rather than a read past them.
  image->setSize(pf::Size(3, 1));
  EXPECT_FALSE(image->UIImage());
  // Eight bytes are enough for three grey samples, so here the format itself is the reason for
  // getting no picture.
  image->setFormat(PGSScanImage::fourcc("Y800"));
  EXPECT_FALSE(image->UIImage());
  image->setData(nullptr, 0);
}

// Fills both planes with one value each, row padding included. Plane 0 holds the luma and plane 1
// the chroma pairs; a chroma value of 128 is neutral and gives pure grey.
pf::PixelBufferRef flatFrame(std::size_t w, std::size_t h, std::uint8_t y, std::uint8_t c) {
  auto frame = pf::PixelBuffer::create420(w, h);
  std::memset(frame->mutableBytesOfPlane(0), y, frame->lengthOfPlane(0));
  std::memset(frame->mutableBytesOfPlane(1), c, frame->lengthOfPlane(1));
  return frame;
}

// Wraps a frame as an image the converter accepts: it needs the CV2P format as well as the buffer.
// The size is copied from what the frame claims, even where its planes do not bear that out.
PGSScanCVImagePtr frameImage(const pf::PixelBufferRef& frame) {
  auto image = PGSScanCVImage::create();
  image->setFormat(PGSScanImage::fourcc("CV2P"));
  image->setSize(pf::Size(static_cast<double>(frame->width()), static_cast<double>(frame->height())));
  image->setPixelBuffer(frame);
  return image;
}

TEST(ScanCVImage, ConvertsVideoRangeBlackAndWhite) {
  struct Case {
    std::uint8_t y;
    std::uint8_t rgb;
  };
  // Video range puts black at 16 and white at 235. Values beyond are clamped: 255 would scale to
  // (255 - 16) * 255 / 219, about 278, and becomes 255, while 0 would fall below zero and becomes
  // 0.
  for (const Case& c : {Case{16, 0}, Case{235, 255}, Case{0, 0}, Case{255, 255}}) {
    auto image = frameImage(flatFrame(6, 5, c.y, 128));
    image->convertCVtoRGB();
    ASSERT_TRUE(image->rgbBuffer());
    EXPECT_FALSE(image->pixelBuffer());  // released once converted
    EXPECT_EQ(image->dataLength(), 3u * 6 * 5);
    // The buffer has 90 bytes, so 89 is the last one. It belongs to the fifth row, which has no
    // partner row to share its chroma with.
    for (int i : {0, 1, 2, 44, 89}) EXPECT_EQ(image->rgbBuffer()[i], c.rgb) << int(c.y) << " " << i;
  }
}

TEST(ScanCVImage, PictureRequestsQueueOneConversion) {
  auto image = frameImage(flatFrame(64, 48, 235, 128));
  // The counter is static and keeps running across tests, so the checks compare with this value
  // instead of expecting 1.
  const auto before = PGSScanCVImage::conversionsQueued();
  auto first = image->UIImageWithOrientation(0);
  // Asked for without waiting in between: the second picture has to share the conversion already
  // queued, though its orientation differs.
  auto second = image->UIImageWithOrientation(1);
  EXPECT_EQ(PGSScanCVImage::conversionsQueued(), before + 1);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->size(), pf::Size(64, 48));
  EXPECT_EQ(second->size(), pf::Size(64, 48));
  // Drawing waits for the conversion.
  EXPECT_EQ(first->bitmap()->pixelAt(10, 10), (pf::Pixel{255, 255, 255, 255}));
  image->waitUntilConverted();
  ASSERT_TRUE(image->rgbBuffer());
  // A request after the conversion is done reuses the RGB buffer and queues nothing.
  image->UIImageWithOrientation(0);
  EXPECT_EQ(PGSScanCVImage::conversionsQueued(), before + 1);
}

TEST(ScanCVImage, ColourRoundTripWithinTwoPerChannel) {
  // Blocks of 2 x 2 pixels of one colour survive 4:2:0 sampling.
  const int w = 64, h = 48;
  std::vector<std::uint8_t> rgba(w * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(y * w + x) * 4];
      // Integer division gives both pixels of a pair, and both rows, the same block number, so
      // averaging the chroma over a block loses nothing.
      const int bx = x / 2, by = y / 2;
      // The remainder keeps channels between 40 and 219, away from the ends where clamping could
      // hide an error. Block 1, 0 gets 77, 53, 111.
      p[0] = static_cast<std::uint8_t>(40 + (bx * 37 + by * 11) % 180);
      p[1] = static_cast<std::uint8_t>(40 + (bx * 13 + by * 53) % 180);
      p[2] = static_cast<std::uint8_t>(40 + (bx * 71 + by * 29) % 180);
      p[3] = 255;
    }
  }
  auto source = pf::Bitmap::fromPixels(w, h, pf::PixelFormat::RGBA8, rgba.data(), rgba.size(), w * 4);
  auto image = frameImage(pf::PixelBuffer::fromBitmap(*source));
  auto picture = image->UIImageWithOrientation(0)->bitmap();
  int worst = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      pf::Pixel a = source->pixelAt(x, y), b = picture->pixelAt(x, y);
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  }
  // The colours go to luma and chroma and back with rounding both ways, so an exact match cannot
  // be expected.
  EXPECT_LE(worst, 2);
}

TEST(ScanCVImage, FramesWhoseGeometryLiesAreNotConverted) {
  // The length is given apart from the height and the row size, so a plane can claim more than it
  // holds. The bytes themselves are a harmless 128, which leaves geometry as the reason for
  // refusal.
  auto plane = [](std::size_t w, std::size_t h, std::size_t bpr, std::size_t len) {
    pf::PixelBuffer::Plane p;
    p.width = w;
    p.height = h;
    p.bytesPerRow = bpr;
    p.bytes.assign(len, 128);
    return p;
  };
  struct Case {
    const char* what;
    pf::PixelBufferRef frame;
  };
  // By the numbers: 8 luma rows of 8 bytes need 64 and have 56; 4 chroma rows of 8 need 32 and
  // have 24; a width of 7 needs 4 chroma pairs, 8 bytes, in rows of 7; a width of 16 does not fit
  // a stride of 8; the last frame has no chroma plane at all.
  std::vector<Case> cases = {
      {"luma rows missing",
       pf::PixelBuffer::withPlanes(8, 8, pf::kPixelFormat420VideoRange,
                                   {plane(8, 8, 8, 8 * 7), plane(4, 4, 8, 32)})},
      {"chroma rows missing",
       pf::PixelBuffer::withPlanes(8, 8, pf::kPixelFormat420VideoRange,
                                   {plane(8, 8, 8, 64), plane(4, 4, 8, 24)})},
      {"odd width, chroma row one byte short",
       pf::PixelBuffer::withPlanes(7, 2, pf::kPixelFormat420VideoRange,
                                   {plane(7, 2, 7, 14), plane(4, 1, 7, 7)})},
      {"width beyond the stride",
       pf::PixelBuffer::withPlanes(16, 2, pf::kPixelFormat420VideoRange,
                                   {plane(16, 2, 8, 16), plane(8, 1, 16, 16)})},
      {"one plane", pf::PixelBuffer::withPlanes(8, 8, pf::kPixelFormat420VideoRange,
                                                {plane(8, 8, 8, 64)})},
  };
  for (const Case& c : cases) {
    auto image = frameImage(c.frame);
    image->convertCVtoRGB();
    EXPECT_FALSE(image->rgbBuffer()) << c.what;
    // A refused frame is let go just like a converted one, and the next check makes sure it is not
    // left locked.
    EXPECT_FALSE(image->pixelBuffer()) << c.what;
    EXPECT_FALSE(c.frame->isLocked()) << c.what;
  }
  // Not a frame image: nothing happens at all.
  auto frame = flatFrame(4, 4, 16, 128);
  auto image = frameImage(frame);
  // The frame is sound and the format alone is changed, so the buffer staying in place shows that
  // the format is checked before the frame is touched.
  image->setFormat(PGSScanImage::fourcc("Y800"));
  image->convertCVtoRGB();
  EXPECT_TRUE(image->pixelBuffer());
}

}  // namespace
}  // namespace vsec
