/*
 * Checks rectangle and affine-transform arithmetic on small numbers whose results can be worked
 * out by hand. Both tests build their own values and share no state, so they can run in any order.
 * Results are compared exactly where the arithmetic is exact; a tolerance of 1e-12 covers values
 * that pass through pi, a square root or an inverse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/graphics/Geometry.h"

namespace pf {
namespace {

TEST(GeometryTest, RectHelpersStandardiseAndCombine) {
  // The origin is the far corner here: x runs from 10 - 4 = 6 to 10 and y from 10 - 6 = 4 to 10.
  // The edge getters give these values without standardized() being called first.
  Rect neg(10, 10, -4, -6);
  EXPECT_EQ(neg.standardized(), Rect(6, 4, 4, 6));
  EXPECT_DOUBLE_EQ(neg.minX(), 6);
  EXPECT_DOUBLE_EQ(neg.maxY(), 10);
  EXPECT_DOUBLE_EQ(Rect(0, 0, 10, 20).midY(), 10);

  EXPECT_EQ(Rect(0, 0, 10, 10).intersection(Rect(5, 5, 10, 10)), Rect(5, 5, 5, 5));
  EXPECT_TRUE(Rect(0, 0, 10, 10).intersection(Rect(20, 20, 1, 1)).isNull());
  EXPECT_TRUE(Rect::null().isEmpty());
  EXPECT_FALSE(Rect::zero().isNull());
  EXPECT_EQ(Rect(0, 0, 1, 1).unionWith(Rect(5, 5, 1, 1)), Rect(0, 0, 6, 6));
  EXPECT_EQ(Rect::null().unionWith(Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));

  EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4));
  // Taking 6 from both sides would leave a width of 10 - 12 = -2, and that gives the null rect,
  // not one with a negative extent.
  EXPECT_TRUE(Rect(0, 0, 10, 10).insetBy(6, 0).isNull());
  // The insets go top, left, bottom, right: the origin moves to (2, 1), the width is 100 - 2 - 4 =
  // 94 and the height 50 - 1 - 3 = 46.
  EXPECT_EQ(Rect(0, 0, 100, 50).inset(EdgeInsets(1, 2, 3, 4)), Rect(2, 1, 94, 46));
  // Edges round outwards: 0.5 to 1.5 becomes 0 to 2, and so does 0.2 to 1.2.
  EXPECT_EQ(Rect(0.5, 0.2, 1.0, 1.0).integral(), Rect(0, 0, 2, 2));

  // Half-open: the max edge is outside.
  EXPECT_TRUE(Rect(0, 0, 10, 10).contains(Point(0, 0)));
  EXPECT_FALSE(Rect(0, 0, 10, 10).contains(Point(10, 5)));
  EXPECT_TRUE(Rect(0, 0, 10, 10).contains(Rect(2, 2, 8, 8)));
  EXPECT_FALSE(Rect(0, 0, 10, 10).intersects(Rect(10, 0, 5, 5)));  // touching edges only
  EXPECT_TRUE(Rect(0, 0, 10, 10).intersects(Rect(9, 9, 5, 5)));
  EXPECT_EQ(Rect(1, 2, 3, 4).description(), "{{1, 2}, {3, 4}}");
}

TEST(GeometryTest, TransformsComposeInThePlatformsOrder) {
  // Translate then flip: the usual way to turn a y-up bitmap y-down.
  const double s = 100;
  // concat() applies its first argument first: y = 0 moves to -100, and the flip makes it 100.
  AffineTransform flip =
      AffineTransform::concat(AffineTransform::makeTranslation(0, -s), AffineTransform::makeScale(1, -1));
  EXPECT_EQ(flip.apply(Point(3, 0)), Point(3, s));
  EXPECT_EQ(flip.apply(Point(3, s)), Point(3, 0));

  // translated(): the translation happens first, then the receiver.
  AffineTransform t = AffineTransform::makeScale(2, 2).translated(5, 0);
  // x is (1 + 5) * 2 = 12; scaling first would have given 7.
  EXPECT_EQ(t.apply(Point(1, 1)), Point(12, 2));

  AffineTransform r = AffineTransform::makeRotation(std::numbers::pi / 2);
  Point p = r.apply(Point(1, 0));
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);

  AffineTransform m = AffineTransform::makeScale(2, 4).translated(3, -1).rotated(0.3);
  AffineTransform back = AffineTransform::concat(m, m.inverted());
  EXPECT_NEAR(back.a, 1, 1e-12);
  EXPECT_NEAR(back.b, 0, 1e-12);
  EXPECT_NEAR(back.tx, 0, 1e-12);
  EXPECT_NEAR(back.ty, 0, 1e-12);

  // Applying a transform to a rect gives the upright box around the turned corners, so the width
  // is the square's diagonal.
  Rect box = AffineTransform::makeRotation(std::numbers::pi / 4).apply(Rect(0, 0, 2, 2));
  EXPECT_NEAR(box.width(), 2 * std::sqrt(2.0), 1e-12);
  // A zero scale has no inverse, so the transform comes back unchanged.
  EXPECT_TRUE(AffineTransform::makeScale(0, 1).inverted() == AffineTransform::makeScale(0, 1));
}

}  // namespace
}  // namespace pf
