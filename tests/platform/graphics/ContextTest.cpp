#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "platform/graphics/BitmapContext.h"
#include "tests/platform/graphics/Pixels.h"

namespace pf {
namespace {

using testing::kRed;
using testing::kBlue;
using testing::kNone;

// A 4x4 image: the left half opaque red, column 2 red at half alpha, column
// 3 transparent.
ImagePtr halfOpaqueImage() {
  std::vector<std::uint8_t> px;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t a = x < 2 ? 255 : x == 2 ? 128 : 0;
      px.insert(px.end(), {255, 0, 0, a});
    }
  }
  return Image::withBitmap(Bitmap::fromPixels(4, 4, PixelFormat::RGBA8, px.data(), px.size(), 16));
}

TEST(ContextTest, TintingKeepsOnlyTheTintWhereTheImageIsOpaque) {
  ImagePtr image = halfOpaqueImage();
  ASSERT_NE(image, nullptr);
  // Image::tinted, and the overlay's own way: draw, then fill in source-in
  // or source-atop (the same pixels for an opaque tint).
  for (BlendMode mode : {BlendMode::SourceIn, BlendMode::SourceAtop}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto ctx = BitmapContext::createImageContext(Size(4, 4), false, 1.0);
    ASSERT_NE(ctx, nullptr);
    ctx->drawImage(*image, Rect(0, 0, 4, 4));
    ctx->setFillColor(Color::blue());
    ctx->setBlendMode(mode);
    ctx->fillRect(Rect(0, 0, 4, 4));
    EXPECT_EQ(ctx->pixelAt(0, 0), kBlue);
    EXPECT_EQ(ctx->pixelAt(1, 3), kBlue);
    Pixel half = ctx->pixelAt(2, 1);
    EXPECT_EQ(half.b, 255);
    EXPECT_EQ(half.r, 0);
    EXPECT_NEAR(half.a, 128, 1);
    EXPECT_EQ(ctx->pixelAt(3, 2), kNone);
  }
  ImagePtr tinted = image->tinted(Color::blue());
  ASSERT_NE(tinted, nullptr);
  EXPECT_EQ(tinted->size(), Size(4, 4));
  EXPECT_EQ(tinted->bitmap()->pixelAt(0, 2), kBlue);
  EXPECT_NEAR(tinted->bitmap()->pixelAt(2, 2).a, 128, 1);
  EXPECT_EQ(tinted->bitmap()->pixelAt(3, 0), kNone);
}

TEST(ContextTest, SourceInReachesOnlyTheShapeDrawn) {
  // cairo's IN clears outside the shape; the platform's blend does not.
  auto ctx = BitmapContext::createImageContext(Size(10, 10), false, 1.0);
  ctx->setFillColor(Color::red());
  ctx->fillRect(Rect(0, 0, 10, 10));
  ctx->setBlendMode(BlendMode::SourceIn);
  ctx->setFillColor(Color::blue());
  ctx->fillRect(Rect(0, 0, 5, 5));
  EXPECT_EQ(ctx->pixelAt(2, 2), kBlue);
  EXPECT_EQ(ctx->pixelAt(7, 7), kRed);
  ctx->setBlendMode(BlendMode::Normal);
  ctx->clearRect(Rect(8, 8, 2, 2));
  EXPECT_EQ(ctx->pixelAt(9, 9), kNone);
}

TEST(ContextTest, RadialGradientAlphaFromCentreToEdge) {
  // The dimming layer's gradient: clear black at the centre to black at
  // 0.75 alpha at the radius, extended beyond it when asked.
  const Gradient dim({{0.0, Color(0, 0, 0, 0)}, {1.0, Color(0, 0, 0, 0.75)}});
  struct Case {
    std::uint32_t options;
    int farAlpha;
  };
  for (const Case& c : {Case{GradientDrawing::DrawsAfterEndLocation, 191}, Case{0, 0}}) {
    SCOPED_TRACE(c.options);
    auto ctx = BitmapContext::createImageContext(Size(100, 100), false, 1.0);
    ctx->drawRadialGradient(dim, Point(10, 10), 0, Point(10, 10), 40, c.options);
    EXPECT_LE(ctx->pixelAt(10, 10).a, 3);            // centre
    EXPECT_NEAR(ctx->pixelAt(30, 10).a, 96, 4);      // half way
    EXPECT_NEAR(ctx->pixelAt(49, 10).a, 191, 6);     // just inside the edge
    EXPECT_NEAR(ctx->pixelAt(90, 90).a, c.farAlpha, 1);  // beyond the radius
    EXPECT_EQ(ctx->pixelAt(90, 90).r, 0);
  }
}

TEST(ContextTest, LinearGradientAndItsSides) {
  const Gradient bw = Gradient::evenly({Color::black(), Color::white()});
  auto ctx = BitmapContext::createImageContext(Size(100, 4), false, 1.0);
  ctx->drawLinearGradient(bw, Point(20, 0), Point(80, 0), GradientDrawing::DrawsBeforeStartLocation);
  EXPECT_NEAR(ctx->pixelAt(50, 1).r, 128, 4);
  EXPECT_EQ(ctx->pixelAt(5, 1), (Pixel{0, 0, 0, 255}));  // before the start: drawn
  EXPECT_EQ(ctx->pixelAt(95, 1).a, 0);                   // after the end: not drawn
}

TEST(ContextTest, PixelContextsAreYUpAndImageContextsYDown) {
  // Pixel context: origin bottom left.
  auto px = BitmapContext::createPixelContext(4, 4);
  ASSERT_NE(px, nullptr);
  px->setFillColor(Color::red());
  px->fillRect(Rect(0, 0, 4, 1));
  EXPECT_EQ(px->pixelAt(0, 3), kRed);
  EXPECT_EQ(px->pixelAt(0, 0), kNone);

  // The usual flip (translate by -S, then scale y by -1) puts row 0 on top.
  auto flipped = BitmapContext::createPixelContext(4, 4);
  flipped->concatCTM(
      AffineTransform::concat(AffineTransform::makeTranslation(0, -4), AffineTransform::makeScale(1, -1)));
  flipped->setFillColor(Color::red());
  flipped->fillRects({Rect(0, 0, 1, 1), Rect(3, 0, 1, 1)});
  EXPECT_EQ(flipped->pixelAt(0, 0), kRed);
  EXPECT_EQ(flipped->pixelAt(3, 0), kRed);
  EXPECT_EQ(flipped->pixelAt(1, 0), kNone);

  // Image context at scale 2: points become 2x2 pixels, origin top left.
  auto img = BitmapContext::createImageContext(Size(3, 3), false, 2.0);
  EXPECT_EQ(img->pixelWidth(), 6);
  EXPECT_EQ(img->size(), Size(3, 3));
  img->setFillColor(Color::red());
  img->fillRect(Rect(0, 0, 1, 1));
  EXPECT_EQ(img->pixelAt(1, 1), kRed);
  EXPECT_EQ(img->pixelAt(2, 2), kNone);
  EXPECT_EQ(img->getCTM(), AffineTransform::makeScale(2, 2));

  EXPECT_EQ(BitmapContext::createPixelContext(0, 4), nullptr);
  EXPECT_EQ(BitmapContext::createImageContext(Size(0, 5), false, 1.0), nullptr);
  EXPECT_EQ(BitmapContext::createImageContext(Size(0.2, 5), false, 1.0)->pixelWidth(), 1);
  auto opaque = BitmapContext::createImageContext(Size(2, 2), true, 1.0);
  EXPECT_EQ(opaque->pixelAt(0, 0), (Pixel{0, 0, 0, 255}));
}

TEST(ContextTest, ImagesDrawUprightBitmapsFollowTheSpace) {
  // Top row red, bottom row blue.
  std::vector<std::uint8_t> px = {255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 255};
  BitmapRef bitmap = Bitmap::fromPixels(2, 2, PixelFormat::RGBA8, px.data(), px.size(), 8);
  ImagePtr image = Image::withBitmap(bitmap);

  auto img = BitmapContext::createImageContext(Size(4, 4), false, 1.0);
  img->setInterpolationQuality(InterpolationQuality::None);
  img->drawImage(*image, Rect(0, 0, 4, 4));
  EXPECT_EQ(img->pixelAt(1, 0), kRed);
  EXPECT_EQ(img->pixelAt(1, 3), kBlue);
  img->drawBitmap(*bitmap, Rect(0, 0, 4, 4));  // upside down in a y-down space
  EXPECT_EQ(img->pixelAt(1, 0), kBlue);

  auto pix = BitmapContext::createPixelContext(4, 4);
  pix->setInterpolationQuality(InterpolationQuality::None);
  pix->drawBitmap(*bitmap, Rect(0, 0, 4, 4));
  EXPECT_EQ(pix->pixelAt(1, 0), kRed);
  EXPECT_EQ(pix->pixelAt(1, 3), kBlue);

  // A snapshot taken at scale 2 is an image of the context's point size.
  auto ctx2 = BitmapContext::createImageContext(Size(5, 4), false, 2.0);
  ImagePtr snap = ctx2->makeImage();
  EXPECT_EQ(snap->size(), Size(5, 4));
  EXPECT_EQ(snap->scale(), 2.0);
  EXPECT_EQ(snap->bitmap()->width(), 10);
}

TEST(ContextTest, GrayContextReadsLumaWithCropAndScale) {
  // A 4x2 picture: left half white, right half black; its right half
  // cropped and drawn 2x into a 4x4 grey buffer, antialiasing off.
  BitmapRef pic = Bitmap::filled(4, 2, Color::black());
  auto draw = BitmapContext::createImageContext(Size(4, 2), false, 1.0);
  draw->setFillColor(Color::white());
  draw->fillRect(Rect(0, 0, 2, 2));
  pic = draw->makeBitmap();

  auto gray = BitmapContext::createPixelContext(4, 4, BitmapKind::Gray);
  gray->setShouldAntialias(false);
  gray->setInterpolationQuality(InterpolationQuality::None);
  // Crop (1, 0, 2, 2) at scale 2: x = -1 * 2, y = -(2 - 0 - 2) * 2.
  gray->drawBitmap(*pic, Rect(-2, 0, 8, 4));
  std::vector<std::uint8_t> luma = gray->grayBytes();
  ASSERT_EQ(luma.size(), 16u);
  EXPECT_EQ(luma[0], 255);  // picture column 1 (white)
  EXPECT_EQ(luma[1], 255);
  EXPECT_EQ(luma[2], 0);    // picture column 2 (black)
  EXPECT_EQ(luma[15], 0);
  BitmapRef g = gray->makeBitmap();
  EXPECT_EQ(g->colorModel(), ColorModel::Monochrome);
  EXPECT_EQ(g->grayBytes(), luma);

  BitmapRef red = Bitmap::filled(1, 1, Color::red());
  EXPECT_EQ(red->grayBytes()[0], 76);
}

// Taking the pixels of a context gives what a snapshot gives, for an RGBA
// pixel context (handed over, pending saved states composited first) and
// for the kinds that are copied.
TEST(ContextTest, TakeBitmapMatchesSnapshot) {
  for (BitmapKind kind : {BitmapKind::RGBA, BitmapKind::RGB}) {
    auto ctx = BitmapContext::createPixelContext(7, 5, kind);
    ctx->setFillColor(Color(1, 0, 0, 0.5));
    ctx->fillRect(Rect(1, 1, 3, 2));
    ctx->saveGState();
    ctx->setAlpha(0.5);
    ctx->beginTransparencyLayer();
    ctx->setFillColor(Color::blue());
    ctx->fillRect(Rect(4, 0, 2, 5));
    ctx->endTransparencyLayer();
    BitmapRef snapshot = ctx->makeBitmap();
    BitmapRef taken = BitmapContext::takeBitmap(std::move(ctx));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->size(), Size(7, 5));
    EXPECT_EQ(taken->rgbaBytes(), snapshot->rgbaBytes());
    EXPECT_EQ(taken->alphaInfo(), snapshot->alphaInfo());
    EXPECT_EQ(taken->pixelAt(0, 0).a, kind == BitmapKind::RGBA ? 0 : 255);
  }
  EXPECT_EQ(BitmapContext::takeBitmap(nullptr), nullptr);
}

TEST(ContextTest, ClippingAndStateStack) {
  auto ctx = BitmapContext::createImageContext(Size(20, 20), false, 1.0);
  ctx->saveGState();
  ctx->clipToRect(Rect(5, 5, 10, 10));
  ctx->setFillColor(Color::red());
  ctx->fillRect(Rect(0, 0, 20, 20));
  EXPECT_EQ(ctx->clipBoundingBox(), Rect(5, 5, 10, 10));
  ctx->restoreGState();
  EXPECT_EQ(ctx->pixelAt(6, 6), kRed);
  EXPECT_EQ(ctx->pixelAt(2, 2), kNone);
  // The fill colour came back with the state: black again.
  ctx->fillRect(Rect(0, 0, 1, 1));
  EXPECT_EQ(ctx->pixelAt(0, 0), (Pixel{0, 0, 0, 255}));
  ctx->restoreGState();  // unbalanced: ignored

  // A path clip: an ellipse.
  auto round = BitmapContext::createImageContext(Size(20, 20), false, 1.0);
  round->addEllipseInRect(Rect(0, 0, 20, 20));
  round->clip();
  EXPECT_TRUE(round->isPathEmpty());
  round->setFillColor(Color::blue());
  round->fillRect(Rect(0, 0, 20, 20));
  EXPECT_EQ(round->pixelAt(10, 10), kBlue);
  EXPECT_EQ(round->pixelAt(0, 0), kNone);
}

TEST(ContextTest, MasksAndTransparencyLayers) {
  // Mask: left column opaque, right column clear, over a 4x2 rect.
  std::vector<std::uint8_t> m = {0, 0, 0, 255, 0, 0, 0, 0};
  BitmapRef mask = Bitmap::fromPixels(2, 1, PixelFormat::RGBA8, m.data(), m.size(), 8);
  auto ctx = BitmapContext::createImageContext(Size(4, 2), false, 1.0);
  ctx->setInterpolationQuality(InterpolationQuality::None);
  ctx->saveGState();
  ctx->clipToMask(Rect(0, 0, 4, 2), mask);
  ctx->setFillColor(Color::red());
  ctx->fillRect(Rect(0, 0, 4, 2));
  ctx->restoreGState();
  EXPECT_EQ(ctx->pixelAt(0, 0), kRed);
  EXPECT_EQ(ctx->pixelAt(3, 1), kNone);

  // Two overlapping rects in a half-transparent layer: one alpha, not two.
  auto layer = BitmapContext::createImageContext(Size(10, 4), false, 1.0);
  layer->setAlpha(0.5);
  layer->beginTransparencyLayer();
  layer->setFillColor(Color::red());
  layer->fillRect(Rect(0, 0, 6, 4));
  layer->fillRect(Rect(4, 0, 6, 4));
  layer->endTransparencyLayer();
  EXPECT_NEAR(layer->pixelAt(5, 1).a, 128, 1);
  EXPECT_NEAR(layer->pixelAt(1, 1).a, 128, 1);
}

TEST(ContextTest, StrokesArcsAndTrimmedRings) {
  auto ctx = BitmapContext::createImageContext(Size(40, 40), false, 1.0);
  ctx->setStrokeColor(Color::red());
  ctx->setLineWidth(2);
  ctx->strokeLineSegments({Point(0, 5), Point(20, 5)});
  EXPECT_EQ(ctx->pixelAt(10, 4), kRed);
  EXPECT_EQ(ctx->pixelAt(10, 5), kRed);
  EXPECT_EQ(ctx->pixelAt(10, 7), kNone);

  // A ring from twelve o'clock, drawn a quarter of the way: twelve to three.
  Path ring = Path::arc(Point(20, 20), 10, -std::numbers::pi / 2, 3 * std::numbers::pi / 2, true);
  EXPECT_NEAR(ring.length(), 2 * std::numbers::pi * 10, 0.1);
  auto rc = BitmapContext::createImageContext(Size(40, 40), false, 1.0);
  rc->setStrokeColor(Color::blue());
  rc->setLineWidth(3);
  rc->addPath(ring.trimmed(0, 0.25));
  rc->strokePath();
  EXPECT_EQ(rc->pixelAt(27, 12).b, 255);  // 45 degrees past twelve
  EXPECT_EQ(rc->pixelAt(10, 20).a, 0);    // nine o'clock: not reached
  EXPECT_EQ(rc->pixelAt(20, 30).a, 0);    // six o'clock: not reached

  // Two full turns from 3pi/2 to 11pi/2, as the spinner's path.
  Path twice = Path::arc(Point(0, 0), 1, 3 * std::numbers::pi / 2, 11 * std::numbers::pi / 2, true);
  EXPECT_NEAR(twice.length(), 4 * std::numbers::pi, 0.01);

  // The context's own arc: a filled half disc.
  auto half = BitmapContext::createImageContext(Size(20, 20), false, 1.0);
  half->moveTo(Point(10, 10));
  half->addArc(Point(10, 10), 8, 0, std::numbers::pi, false);
  half->closePath();
  half->setFillColor(Color::red());
  half->fillPath();
  EXPECT_EQ(half->pixelAt(10, 15), kRed);  // increasing angles run through +y
  EXPECT_EQ(half->pixelAt(10, 5), kNone);
}

}  // namespace
}  // namespace pf
