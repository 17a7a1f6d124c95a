/*
 * Draws and copies images and reads the pixels and sizes back. ninePartImage() paints a picture
 * whose corners, edges and centre differ in colour, so that a pixel read after resizing tells
 * which part was drawn there. Sizes of images and contexts are in points, while bitmaps and
 * pixelAt() count pixels; the scale links the two. The last test works on the shared stack of
 * current contexts, so its begin, push, pop and end calls must stay balanced.
 */
#include <gtest/gtest.h>

#include "platform/graphics/BitmapContext.h"
#include "tests/platform/graphics/Pixels.h"

namespace pf {
namespace {

using testing::kRed;
using testing::kGreen;
using testing::kBlue;

// 6x6: a 2-pixel red frame of corners, green edges, blue centre.
ImagePtr ninePartImage(double scale) {
  auto ctx = BitmapContext::createPixelContext(6, 6);
  // Flips the y axis within the 6-pixel height: y = 0 maps to 6 and y = 6 to 0.
  ctx->concatCTM(AffineTransform::concat(AffineTransform::makeTranslation(0, -6), AffineTransform::makeScale(1, -1)));
  ctx->setFillColor(Color::green());
  // Green covers everything first; the red corners and blue centre painted over it leave green
  // only along the edges. The order of the fills matters.
  ctx->fillRect(Rect(0, 0, 6, 6));
  ctx->setFillColor(Color::red());
  ctx->fillRects({Rect(0, 0, 2, 2), Rect(4, 0, 2, 2), Rect(0, 4, 2, 2), Rect(4, 4, 2, 2)});
  ctx->setFillColor(Color::blue());
  ctx->fillRect(Rect(2, 2, 2, 2));
  return Image::withBitmap(ctx->makeBitmap(), scale);
}

TEST(ImageTest, ResizableImagesKeepTheirCaps) {
  for (ImageResizingMode mode : {ImageResizingMode::Tile, ImageResizingMode::Stretch}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ImagePtr img = ninePartImage(1.0)->resizable(EdgeInsets(2, 2, 2, 2), mode);
    ASSERT_TRUE(img->isResizable());
    EXPECT_EQ(img->size(), Size(6, 6));
    auto ctx = BitmapContext::createImageContext(Size(20, 12), false, 1.0);
    // Without interpolation neighbouring parts do not blend, so the exact colour comparisons hold
    // right up to the cap borders.
    ctx->setInterpolationQuality(InterpolationQuality::None);
    ctx->drawImage(*img, Rect(0, 0, 20, 12));
    EXPECT_EQ(ctx->pixelAt(0, 0), kRed);
    EXPECT_EQ(ctx->pixelAt(1, 1), kRed);
    EXPECT_EQ(ctx->pixelAt(19, 11), kRed);
    // The right cap keeps its 2 pixels and covers x = 18 and 19, while the middle grows from 2 to
    // 16 pixels.
    EXPECT_EQ(ctx->pixelAt(18, 0), kRed);
    EXPECT_EQ(ctx->pixelAt(10, 0), kGreen);
    EXPECT_EQ(ctx->pixelAt(0, 6), kGreen);
    EXPECT_EQ(ctx->pixelAt(10, 6), kBlue);
    EXPECT_EQ(ctx->pixelAt(2, 2), kBlue);
  }
  // At scale 2 the caps are in points: 1 point = 2 pixels.
  ImagePtr retina = ninePartImage(2.0)->resizable(EdgeInsets(1, 1, 1, 1), ImageResizingMode::Stretch);
  auto ctx = BitmapContext::createImageContext(Size(10, 10), false, 2.0);
  ctx->setInterpolationQuality(InterpolationQuality::None);
  ctx->drawImage(*retina, Rect(0, 0, 10, 10));
  // The 10-point context is 20 pixels wide, so caps of 2 pixels leave 2 to 17 for the middle: (10,
  // 10) is in the centre and (19, 19) in the last corner.
  EXPECT_EQ(ctx->pixelAt(1, 1), kRed);
  EXPECT_EQ(ctx->pixelAt(1, 10), kGreen);
  EXPECT_EQ(ctx->pixelAt(10, 10), kBlue);
  EXPECT_EQ(ctx->pixelAt(19, 19), kRed);
}

TEST(ImageTest, CopiesScalingOrientationAndFrames) {
  ImagePtr img = ninePartImage(2.0);
  EXPECT_EQ(img->size(), Size(3, 3));
  ImagePtr scaled = img->scaledToSize(Size(6, 3));
  ASSERT_NE(scaled, nullptr);
  EXPECT_EQ(scaled->size(), Size(6, 3));
  EXPECT_EQ(scaled->scale(), 2.0);
  // The scale is kept, so 6 points wide means 6 * 2 = 12 pixels.
  EXPECT_EQ(scaled->bitmap()->width(), 12);

  ImagePtr tmpl = img->withRenderingMode(ImageRenderingMode::AlwaysTemplate);
  EXPECT_EQ(tmpl->renderingMode(), ImageRenderingMode::AlwaysTemplate);
  EXPECT_EQ(img->renderingMode(), ImageRenderingMode::Automatic);
  // Changing the rendering mode gives a new image on the same bitmap and leaves the original's
  // mode alone.
  EXPECT_EQ(tmpl->bitmap(), img->bitmap());

  BitmapRef wide = Bitmap::filled(4, 2, Color::red());
  // Right is a quarter turn and swaps the sides, 4 x 2 to 2 x 4. Down is a half turn and keeps
  // them, so at scale 2 only the division applies.
  EXPECT_EQ(Image::withBitmap(wide, 1.0, ImageOrientation::Right)->size(), Size(2, 4));
  EXPECT_EQ(Image::withBitmap(wide, 2.0, ImageOrientation::Down)->size(), Size(2, 1));
  EXPECT_EQ(Image::withBitmap(nullptr), nullptr);

  // The null frame is dropped, leaving two, and the first remaining frame supplies the animation's
  // own bitmap. With no frames at all the result is null.
  ImagePtr anim = Image::animated({img, nullptr, scaled}, 0.5);
  ASSERT_NE(anim, nullptr);
  EXPECT_EQ(anim->images().size(), 2u);
  EXPECT_EQ(anim->duration(), 0.5);
  EXPECT_EQ(anim->bitmap(), img->bitmap());
  EXPECT_EQ(Image::animated({}, 1.0), nullptr);
}

TEST(ImageTest, ImageContextStack) {
  EXPECT_EQ(currentContext(), nullptr);
  setMainScreenScale(2.0);
  // A scale of 0 stands for the main screen's scale, set to 2 just above.
  beginImageContext(Size(4, 4), false, 0);
  BitmapContext* ctx = currentContext();
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(ctx->scale(), 2.0);
  ctx->setFillColor(Color::red());
  ctx->fillRect(Rect(0, 0, 4, 4));

  auto other = BitmapContext::createImageContext(Size(1, 1), false, 1.0);
  pushContext(other.get());
  EXPECT_EQ(currentContext(), other.get());
  EXPECT_EQ(imageFromCurrentImageContext(), nullptr);  // a pushed context is no image context
  endImageContext();                                   // and is not ended by it
  EXPECT_EQ(currentContext(), other.get());
  // Taking the pushed context off makes the image context current again, still with its red fill.
  popContext();

  ImagePtr img = imageFromCurrentImageContext();
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(img->size(), Size(4, 4));
  // 4 points at scale 2 are 8 pixels, so (7, 7) is the last one.
  EXPECT_EQ(img->bitmap()->pixelAt(7, 7), kRed);
  endImageContext();
  EXPECT_EQ(currentContext(), nullptr);
  endImageContext();  // nothing to end: harmless

  beginImageContext(Size(0, 0), false, 1.0);  // fails: nothing pushed
  EXPECT_EQ(currentContext(), nullptr);
}

}  // namespace
}  // namespace pf
