/*
 * Tests the layers behind the progress overlay: the endless spinner, the radial dimming gradient
 * and the ring that shows a fraction. The spinner tests follow one ring layer through changes of
 * radius, colour and frame, and compare pointers to see when it is reused or replaced. The
 * gradient and the fraction ring are rendered to bitmaps, and the alpha of chosen pixels is
 * checked.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/uikit/Snapshot.h"
#include "tests/ui/UIFixtures.h"
#include "ui/OVIndefiniteAnimatedView.h"
#include "ui/OVProgressHUD.h"
#include "ui/OVRadialGradientLayer.h"

namespace ui {
namespace {

using pf::Rect;
using pf::Size;

// The side is twice the sum of the radius, half the thickness and a margin of 5. For radius 18 and
// thickness 2 that is 2 x (18 + 1 + 5) = 48; for 10 and 4 it is 2 x (10 + 2 + 5) = 34.
TEST(OVIndefiniteAnimatedViewTest, SizeFitsRadiusAndThickness) {
  struct Case {
    double radius;
    double thickness;
    double side;
  };
  for (const Case& c : {Case{18, 2, 48}, Case{24, 2, 60}, Case{10, 4, 34}}) {
    OVIndefiniteAnimatedView spinner;
    spinner.setRadius(c.radius);
    spinner.setStrokeThickness(c.thickness);
    EXPECT_EQ(spinner.sizeThatFits(Size()), Size(c.side, c.side)) << c.radius;
  }
}

TEST(OVIndefiniteAnimatedViewTest, RingLayerIsRebuiltOnlyOnARadiusChange) {
  auto parent = pf::View::make(Rect(0, 0, 100, 100));
  auto spinner = std::make_shared<OVIndefiniteAnimatedView>();
  spinner->setStrokeColor(pf::Color::red());  // before the layer exists
  spinner->setStrokeThickness(2);
  spinner->setRadius(18);
  spinner->sizeToFit();
  parent->addSubview(spinner);

  // Kept for the pointer comparisons below, which tell an updated layer from a new one.
  auto ring = spinner->indefiniteAnimatedLayer();
  EXPECT_EQ(ring->superlayer(), spinner->layer().get());
  EXPECT_EQ(ring->strokeColor(), pf::Color::red());
  EXPECT_EQ(ring->lineWidth(), 2);
  EXPECT_EQ(ring->lineCap(), pf::kLineCapRound);
  EXPECT_EQ(ring->lineJoin(), pf::kLineJoinBevel);
  EXPECT_EQ(ring->frame(), Rect(0, 0, 48, 48));
  EXPECT_EQ(ring->fillColor(), std::nullopt);
  ASSERT_NE(ring->mask(), nullptr);
  EXPECT_NE(ring->mask()->contents(), nullptr) << "the angle-mask image";
  // The endless turning is on the mask, not on the ring itself: one full turn of 2 pi, repeated
  // without end. The ring carries a separate group of two animations.
  auto rotate = std::dynamic_pointer_cast<pf::BasicAnimation>(ring->mask()->animationForKey("rotate"));
  ASSERT_NE(rotate, nullptr);
  EXPECT_EQ(rotate->keyPath, "transform.rotation");
  EXPECT_TRUE(std::isinf(rotate->repeatCount));
  EXPECT_DOUBLE_EQ(rotate->toValue.doubleValue(), 2 * M_PI);
  auto progress = std::dynamic_pointer_cast<pf::AnimationGroup>(ring->animationForKey("progress"));
  ASSERT_NE(progress, nullptr);
  EXPECT_EQ(progress->animations.size(), 2u);
  // Two full turns of path.
  EXPECT_NEAR(ring->path().length(), 2 * 2 * M_PI * 18, 0.5);

  spinner->setRadius(18);
  EXPECT_EQ(spinner->indefiniteAnimatedLayer(), ring) << "same radius: same layer";
  spinner->setStrokeColor(pf::Color::blue());
  EXPECT_EQ(ring->strokeColor(), pf::Color::blue());

  // A frame equal to the current one does not lay the ring out again.
  ring->setPosition(pf::Point(1, 1));
  // The position set just before serves as a marker. A new layout would centre the ring at (24,
  // 24) and wipe it out.
  spinner->setFrame(spinner->frame());
  EXPECT_EQ(ring->position(), pf::Point(1, 1));
  spinner->setFrame(Rect(0, 0, 60, 60));
  EXPECT_EQ(ring->position(), pf::Point(30, 30)) << "centred in the new bounds";

  // A different radius needs a new path, so the old ring is detached and a new one takes its
  // place, with side 2 x (24 + 1 + 5) = 60.
  spinner->setRadius(24);
  auto replaced = spinner->indefiniteAnimatedLayer();
  EXPECT_NE(replaced, ring);
  EXPECT_EQ(ring->superlayer(), nullptr);
  EXPECT_EQ(replaced->superlayer(), spinner->layer().get());
  EXPECT_EQ(replaced->frame().size, Size(60, 60));

  spinner->removeFromSuperview();
  EXPECT_EQ(replaced->superlayer(), nullptr) << "leaving the superview drops the ring";
}

// Alpha rises in a straight line from 0 at the centre to 0.75 at the radius and stays there. The
// far samples lie about 575, 400 and 361 points away, all past the radius of 320.
TEST(OVRadialGradientLayerTest, ClearAtTheCentreAndThreeQuartersBlackBeyondTheRadius) {
  auto layer = OVRadialGradientLayer::create();
  layer->setFrame(Rect(0, 0, 320, 480));
  layer->setGradientCenter(pf::Point(0, 0));
  layer->display();
  ASSERT_NE(layer->backingStore(), nullptr);
  auto bitmap = layer->backingStore()->bitmap();
  auto alphaAt = [&](int x, int y) { return bitmap->pixelAt(x, y).a; };
  EXPECT_LE(alphaAt(0, 0), 2);
  // The radius is the shorter side, 320: half way there, about half the alpha.
  EXPECT_NEAR(alphaAt(160, 0), 0.375 * 255, 4);
  for (auto [x, y] : {std::pair{319, 479}, std::pair{0, 400}, std::pair{300, 200}}) {
    EXPECT_NEAR(alphaAt(x, y), 0.75 * 255, 1.5) << x << "," << y;
    EXPECT_EQ(bitmap->pixelAt(x, y).r, 0);
  }
}

// The frame is the centre minus and plus the radius: 50 - 40 = 10, with side 80. The stroke starts
// at the top and runs clockwise. Half past one lies at 50 + 40 x sin 45°, about 78, and 50 - 28,
// about 22.
TEST(OVProgressRingTest, StrokeEndAQuarterDrawsFromTwelveToThree) {
  auto ring = OVProgressHUD::createRingLayer(pf::Point(50, 50), 40);
  EXPECT_EQ(ring->frame(), Rect(10, 10, 80, 80));
  ring->setStrokeColor(pf::Color::black());
  ring->setLineWidth(4);
  ring->setStrokeEnd(0.25);
  auto host = pf::View::make(Rect(0, 0, 100, 100));
  host->layer()->addSublayer(ring);
  auto image = pf::snapshotImage(*host, 1);
  auto alphaAt = [&](int x, int y) { return image->bitmap()->pixelAt(x, y).a; };
  EXPECT_GT(alphaAt(50, 10), 200) << "twelve o'clock";
  EXPECT_GT(alphaAt(78, 22), 200) << "half past one";
  // The stroke ends exactly here, so the pixel may be only partly covered and gets a lower
  // threshold.
  EXPECT_GT(alphaAt(90, 50), 100) << "three o'clock";
  EXPECT_EQ(alphaAt(50, 90), 0) << "six o'clock";
  EXPECT_EQ(alphaAt(10, 50), 0) << "nine o'clock";
}

}  // namespace
}  // namespace ui
