// The code images and the views around them: the QR image against
// libqrencode's own symbol module by module and read back by zbar, the bar
// image read back by zbar, the image view's layout and the underline.
#include <gtest/gtest.h>
#include <qrencode.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/barcode/PGSBCCode128Writer.h"
#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "VsecSecurity/tsc/codes/DIVIZUnderLineLabel.h"
#include "VsecSecurity/tsc/codes/SGDQRCodeGenerator.h"
#include "VsecSecurity/tsc/codes/SGDTSCCodeGenerate.h"
#include "VsecSecurity/tsc/codes/VOVImageCodeView.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/TextMeasurer.h"

namespace vsec {
namespace {

// What zbar reads in `image` laid over white (transparent parts read light).
std::optional<std::string> readBack(const pf::Image& image) {
  // A 20-pixel white border goes round the image, hence the 40 added to both sides. The
  // transparent quiet margin of a code thus becomes white paper for the scanner, and a code that
  // reaches the bitmap's edge still gets some light space.
  const int w = image.bitmap()->width();
  const int h = image.bitmap()->height();
  auto ctx = pf::BitmapContext::createPixelContext(w + 40, h + 40, pf::BitmapKind::RGBA);
  ctx->setFillColor(pf::Color::white());
  ctx->fillRect(pf::Rect(0, 0, w + 40, h + 40));
  ctx->drawBitmap(*image.bitmap(), pf::Rect(20, 20, w, h));
  auto grey = PGSScanImage::withCGImage(*ctx->makeBitmap());
  PGSScanImageScanner scanner;
  // Exactly one symbol must be found. None, or two, gives nullopt, which no comparison with a text
  // accepts, so a stray second reading fails a test as surely as an unreadable image.
  if (scanner.scanImage(*grey) != 1) return std::nullopt;
  return (*scanner.results()->begin())->data();
}

// The answer to empty text is a null pointer, not a blank bitmap, so callers have to test the
// image before they use it.
TEST(QRImageTest, EmptyTextGivesNoImage) {
  EXPECT_EQ(SGDQRCodeGenerator::qrImageForString("", 1000), nullptr);
}

// Row 0 of the symbol at the top; modules of size 1000 / (n + 6) in single
// precision after three transparent modules.
TEST(QRImageTest, ModulesMatchTheSymbolWithTransparentMargin) {
  auto image = SGDQRCodeGenerator::qrImageForString("abc", 1000);
  ASSERT_TRUE(image);
  const auto& bitmap = *image->bitmap();
  ASSERT_EQ(bitmap.width(), 1000);
  ASSERT_EQ(bitmap.height(), 1000);
  EXPECT_EQ(image->scale(), 1.0);

  // The reference symbol comes straight from libqrencode with version 0 (smallest that fits),
  // error level H, 8-bit mode and case sensitivity on. A change of these settings in the generator
  // changes the modules and shows up here. The library allocates the symbol, so QRcode_free is the
  // deleter and runs even when an ASSERT leaves the test early.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString("abc", 0, QR_ECLEVEL_H, QR_MODE_8, 1),
                                                       &QRcode_free);
  ASSERT_TRUE(code);
  const int n = code->width;
  // "abc" fits the smallest symbol, 21 modules wide, so m is 1000 / 27, about 37.04 pixels. The 6
  // stands for three margin modules on either side.
  const float m = 1000.0f / static_cast<float>(n + 6);
  int mismatches = 0;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c) {
      // libqrencode keeps the colour in bit 0 of each byte and other facts about the module in the
      // higher bits, so the mask is needed.
      const bool dark = code->data[r * n + c] & 1;
      // The sample is taken at the module's centre, away from edges that may fall between pixels.
      // Module 0 is read at 3.5 * 37.04, which truncates to pixel 129.
      const pf::Pixel p = bitmap.pixelAt(static_cast<int>(m * (c + 3.5f)), static_cast<int>(m * (r + 3.5f)));
      if (dark != (p.a == 255 && p.r == 0)) ++mismatches;
      // The check above accepts a light module painted in some colour or half transparent; this
      // one insists on alpha 0. A light module drawn black counts twice, which does no harm since
      // the total must be 0.
      if (!dark && p.a != 0) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // 3 * 37.04 truncates to 111, so the inner samples are 110, the last whole pixel of the near
  // margin, and 889, the first of the far one (the symbol ends at about 888.9). Swapping i and j
  // covers all four sides, with every seventh pixel along them.
  const int margin = static_cast<int>(3 * m);
  for (int i = 0; i < 1000; i += 7) {
    for (int j : {0, margin - 1, 999 - margin + 1, 999}) {
      EXPECT_EQ(bitmap.pixelAt(i, j).a, 0) << i << "," << j;
      EXPECT_EQ(bitmap.pixelAt(j, i).a, 0) << j << "," << i;
    }
  }
  EXPECT_EQ(readBack(*image), "abc");
}

// The size passed is twice as wide as high, yet the image must be a square of the width: 1000 by
// 500 gives 1000 by 1000. A fractional width is cut, not rounded, so 256.5 gives 256 pixels.
TEST(QRImageTest, TransactionCodeReadsBackAtCallerSizes) {
  for (double side : {1000.0, 256.5}) {
    auto image = SGDTSCCodeGenerate::qrCodeImage("000Abc-123_payload-4567", pf::Size(side, side / 2), pf::Color::white());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitmap()->width(), static_cast<int>(side));
    EXPECT_EQ(image->bitmap()->height(), static_cast<int>(side));
    EXPECT_EQ(readBack(*image), "000Abc-123_payload-4567");
  }
}

// Covers both backgrounds: a clear colour leaves the corner pixel transparent, and no colour at
// all means opaque white. The height is cut to whole pixels, 333.9 becoming 333.
TEST(BarImageTest, ReadsBackOnClearOrWhite) {
  const std::string text = "000Abc12345678901234567";
  auto clear = SGDTSCCodeGenerate::barCodeImage(text, pf::Size(1000, 333.9), pf::Color::clear());
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->bitmap()->height(), 333);
  EXPECT_EQ(readBack(*clear), text);
  EXPECT_EQ(clear->bitmap()->pixelAt(0, 0).a, 0);

  auto white = SGDTSCCodeGenerate::barCodeImage(text, pf::Size(1000, 333), std::nullopt);
  ASSERT_TRUE(white);
  EXPECT_EQ(white->bitmap()->pixelAt(0, 0), (pf::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(readBack(*white), text);
}

// Every pixel: opaque black on a bar, else transparent or opaque white, the
// bars being the Code 128 modules scaled to the width and centred.
TEST(BarImageTest, PixelsAreTheModulesScaledUp) {
  const std::string text = "000k3Q9xV2m7PzT4sW8bN1";
  PGSBCCode128Writer writer(0);
  int length = 0;
  const std::vector<std::uint8_t> modules = writer.encode(text, &length);
  ASSERT_GT(length, 0);
  // Integer division gives each module the same whole number of pixels, and what is left over is
  // split between the two sides. A length of 300, for instance, would give scale 3, 900 pixels of
  // modules and left 50.
  const int scale = 1000 / length;
  const int left = (1000 - scale * length) / 2;
  for (bool clear : {true, false}) {
    auto image = SGDTSCCodeGenerate::barCodeImage(text, pf::Size(1000, 333),
                                                  clear ? std::optional(pf::Color::clear()) : std::nullopt);
    ASSERT_TRUE(image);
    const pf::Bitmap& bitmap = *image->bitmap();
    ASSERT_EQ(bitmap.width(), 1000);
    ASSERT_EQ(bitmap.height(), 333);
    const pf::Pixel light = clear ? pf::Pixel{0, 0, 0, 0} : pf::Pixel{255, 255, 255, 255};
    int wrong = 0;
    for (int y = 0; y < 333; y++) {
      for (int x = 0; x < 1000; x++) {
        // The two range checks come before the lookup, so x in the side margins does not index
        // outside modules. The row plays no part: bars run the full height.
        const bool bar = x >= left && x < left + scale * length && modules[(x - left) / scale] == 1;
        // Whole pixels are compared for equality, so a smoothed grey edge between bar and space
        // counts as wrong.
        if (bitmap.pixelAt(x, y) != (bar ? pf::Pixel{0, 0, 0, 255} : light)) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0) << (clear ? "clear" : "white");
  }
}

// A character without a Code 128 form refuses the entire text; the leading "000" is not drawn
// alone. Empty text is refused too.
TEST(BarImageTest, TextWithoutCode128FormGivesNoImage) {
  EXPECT_EQ(SGDTSCCodeGenerate::barCodeImage("000码", pf::Size(1000, 333), pf::Color::clear()), nullptr);
  EXPECT_EQ(SGDTSCCodeGenerate::barCodeImage("", pf::Size(1000, 333), pf::Color::clear()), nullptr);
}

TEST(ImageCodeViewTest, Layout) {
  struct Case {
    bool bar;
    bool clear;
    pf::Rect frame;
    pf::Size image;
    pf::Rect imageFrame;
    std::optional<pf::Rect> card;
  };
  // The expected x is centred: (300 - 200) / 2 = 50. With a card, y is centred above the 60 points
  // kept for the label, (400 - 60 - 100) / 2 = 120, and the card reaches 10 points beyond the
  // image on all sides. Clear views have no card and centre on the full height, the bar image
  // sitting 5 points higher, hence -5.
  const Case cases[] = {
      {true, false, {0, 0, 300, 400}, {200, 100}, {50, 120, 200, 100}, pf::Rect(40, 110, 220, 120)},
      {true, true, {0, 0, 300, 100}, {200, 100}, {50, -5, 200, 100}, std::nullopt},
      {false, false, {0, 0, 300, 400}, {200, 200}, {50, 70, 200, 200}, pf::Rect(40, 60, 220, 220)},
      {false, true, {0, 0, 300, 200}, {200, 200}, {50, 0, 200, 200}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bar << c.clear << c.frame.size.height);
    auto bg = pf::View::make();
    auto view = pf::View::make<VOVImageCodeView>(c.frame, bg, c.image, c.bar, c.clear);
    EXPECT_EQ(view->imgvCode()->frame(), c.imageFrame);
    EXPECT_EQ(view->codeContentLbl()->frame(), pf::Rect(0, c.frame.size.height - 60, c.frame.size.width, 40));
    EXPECT_EQ(view->codeContentLbl()->textAlignment(), pf::TextAlignment::Center);
    ASSERT_EQ(view->codeBackgroundView() != nullptr, c.card.has_value());
    // Stacking order matters because the frames can overlap: in the 100-high clear case the label
    // spans y 40 to 80, across an image lying from -5 to 95. With a card there are four subviews:
    // background, card, image, label.
    const auto& subs = view->subviews();
    EXPECT_EQ(subs.front(), bg);
    EXPECT_EQ(subs.back(), view->codeContentLbl()) << "the label lies above the image";
    if (c.card) {
      EXPECT_EQ(view->codeBackgroundView()->frame(), *c.card);
      EXPECT_EQ(subs.size(), 4u);
    }
    view->setContentLabelHidden(true);
    EXPECT_TRUE(view->contentLabelHidden());
  }
}

// The image size passed in, 256 by 384, does not set the bitmap sizes here: the QR image takes the
// frame's 300, and the bar image is a third of that, 100 high. A null background view is accepted.
TEST(ImageCodeViewTest, MakesImagesOfItsSize) {
  auto view = pf::View::make<VOVImageCodeView>(pf::Rect(10, 0, 300, 300), nullptr, pf::Size(256, 384), true, true);
  view->fillQRImage("000abc");
  ASSERT_TRUE(view->imgvCode()->image());
  EXPECT_EQ(view->imgvCode()->image()->bitmap()->width(), 300);
  auto bar = view->barCodeImage("000abc");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->bitmap()->height(), 100);
  view->fillContentLbl("000abc");
  EXPECT_EQ(view->codeContentLbl()->text(), "000abc");
}

TEST(UnderLineLabelTest, LineFollowsAlignment) {
  // The fixed measurer makes eight characters exactly 80 by 20, whatever fonts the machine has. It
  // is installed globally, so the last line of the test takes it out again; the checks between are
  // EXPECTs, which do not return early and skip that.
  pf::TextMeasurer::install(std::make_shared<pf::FixedWidthTextMeasurer>(10, 20));
  struct Case {
    pf::TextAlignment alignment;
    pf::Point from;
    pf::Point to;
  };
  // Frame 200 x 40, text "12345678" 80 x 20: y = 10 + 20.
  const Case cases[] = {{pf::TextAlignment::Center, {60, 30}, {140, 30}},
                        {pf::TextAlignment::Left, {1, 30}, {80, 30}},
                        {pf::TextAlignment::Right, {120, 30}, {200, 30}},
                        {pf::TextAlignment::Justified, {0, 0}, {0, 0}}};
  for (const Case& c : cases) {
    auto label = pf::View::make<DIVIZUnderLineLabel>(pf::Rect(0, 0, 200, 40));
    label->setText("12345678");
    label->setTextAlignment(c.alignment);
    const auto [from, to] = label->underline();
    EXPECT_EQ(from, c.from);
    EXPECT_EQ(to, c.to);
  }
  // Drawn in the text colour, opaque.
  auto label = pf::View::make<DIVIZUnderLineLabel>(pf::Rect(0, 0, 200, 40));
  label->setText("12345678");
  label->setTextAlignment(pf::TextAlignment::Center);
  label->setTextColor(pf::Color(1, 0, 0, 0.5));
  auto ctx = pf::BitmapContext::createImageContext(pf::Size(200, 40), false, 1);
  label->drawRect(*ctx, label->bounds());
  // Pixel (100, 30) lies on the centred line, which runs from x 60 to 140 at y 30. Pixel (30, 30)
  // is at the same height but left of it and must stay untouched.
  const pf::Pixel onLine = ctx->pixelAt(100, 30);
  EXPECT_EQ(onLine.r, 255);
  EXPECT_GT(onLine.a, 100);
  EXPECT_EQ(ctx->pixelAt(30, 30).a, 0);
  pf::TextMeasurer::install(nullptr);
}

}  // namespace
}  // namespace vsec
