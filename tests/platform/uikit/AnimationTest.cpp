/*
 * Checks animations as records kept on layers, timed by a virtual clock so that no test waits in
 * real time. Setting a property changes its value at once; the animation exists beside it as an
 * entry under a key on the layer. Finishing takes two steps: clock.advance() moves time to the
 * end, then mainTurn() lets the main loop run completions and remove finished entries. The virtual
 * clock has to be in place before an animation starts, so each test creates it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/uikit/ShapeLayer.h"
#include "platform/uikit/View.h"
#include "tests/platform/uikit/UIKitFixtures.h"

namespace pf {
namespace {

using testing::mainTurn;

struct TimingCase {
  double duration;
  double delay;
};

TEST(AnimationTest, FinalStateAtOnceCompletionAfterDelayPlusDurationNotBefore) {
  // The 0, 0 case skips the waiting branch below: its completion must arrive on the very first
  // turn of the main loop.
  for (TimingCase c : {TimingCase{0.15, 0}, TimingCase{0.24, 0.5}, TimingCase{0, 0},
                       TimingCase{0.3, 1.0}}) {
    // A new clock for each case keeps the time advanced by one out of the next.
    ScopedVirtualClock clock;
    auto view = std::make_shared<View>(Rect(0, 0, 100, 100));
    std::vector<bool> finished;
    View::animate(c.duration, c.delay, AnimationOption::AllowUserInteraction,
                  [&] {
                    view->setAlpha(0.0);
                    view->setCenter(Point(10, 20));
                  },
                  [&](bool f) { finished.push_back(f); });
    EXPECT_EQ(view->alpha(), 0.0) << "final state at once";
    EXPECT_EQ(view->center(), Point(10, 20));
    mainTurn();
    double total = c.delay + c.duration;
    if (total > 0) {
      EXPECT_TRUE(finished.empty()) << total;
      // For 0.24 after a delay of 0.5 the total is 0.74: at 0.739 nothing may have finished, and
      // the last 0.001 brings the completion.
      clock.advance(total - 0.001);
      mainTurn();
      EXPECT_TRUE(finished.empty()) << "not before delay + duration " << total;
      clock.advance(0.001);
      mainTurn();
    }
    // Comparing the whole vector also proves that the completion ran exactly once.
    EXPECT_EQ(finished, std::vector<bool>{true}) << total;
  }
}

TEST(AnimationTest, ChangesInsideABlockAreRecordedOnTheLayerByKey) {
  ScopedVirtualClock clock;
  auto view = std::make_shared<View>(Rect(0, 0, 100, 100));
  view->setAlpha(0.5);  // outside a block: no record
  EXPECT_TRUE(view->layer()->animationKeys().empty());
  View::animate(0.15, 0, AnimationOption::CurveLinear, [&] {
    view->setAlpha(1.0);
    view->setTransform(AffineTransform::makeScale(1.3, 1.3));
  });
  // The view's alpha is recorded under the layer's name for it, "opacity", and the keys come in
  // the order in which the block made its changes.
  EXPECT_EQ(view->layer()->animationKeys(), (std::vector<std::string>{"opacity", "transform"}));
  auto opacity = std::dynamic_pointer_cast<BasicAnimation>(view->layer()->animationForKey("opacity"));
  ASSERT_NE(opacity, nullptr);
  EXPECT_EQ(opacity->keyPath, "opacity");
  // The start value is what the view had before the block, 0.5, not the 1.0 set inside it.
  EXPECT_EQ(opacity->fromValue.doubleValue(), 0.5);
  EXPECT_EQ(opacity->duration, 0.15);
  EXPECT_EQ(opacity->timingFunction, kMediaTimingFunctionLinear);
  // One call to animate() makes one entry here, although the block changed two properties.
  ASSERT_EQ(View::recordedAnimations().size(), 1u);
  EXPECT_EQ(View::recordedAnimations()[0].options, AnimationOption::CurveLinear);
  clock.advance(0.15);
  mainTurn();
  EXPECT_TRUE(view->layer()->animationKeys().empty()) << "removed once finished";
}

TEST(AnimationTest, AnInterruptedAnimationCompletesUnfinished) {
  ScopedVirtualClock clock;
  auto view = std::make_shared<View>(Rect(0, 0, 100, 100));
  std::vector<bool> finished;
  View::animate(1.0, [&] { view->setAlpha(0); }, [&](bool f) { finished.push_back(f); });
  // Taking the entries off the layer counts as an interruption, so the completion gets false. Time
  // then runs to the planned end and the loop turns twice, to show that no second completion
  // follows.
  view->layer()->removeAllAnimations();
  clock.advance(1.0);
  mainTurn();
  mainTurn();
  EXPECT_EQ(finished, std::vector<bool>{false});
}

TEST(AnimationTest, KeyframedAndGroupedLayerAnimationsAreInspectableRecords) {
  ScopedVirtualClock clock;
  auto shape = ShapeLayer::create();
  auto rotate = BasicAnimation::withKeyPath("transform.rotation");
  rotate->toValue = Value(2 * M_PI);
  rotate->duration = 1.0;
  // With endless repeats no amount of advanced time finishes this animation, so it is still listed
  // after the clock moves by 100.
  rotate->repeatCount = std::numeric_limits<double>::infinity();
  rotate->removedOnCompletion = false;
  rotate->fillMode = kFillModeForwards;
  shape->addAnimation(rotate, "rotate");

  auto group = AnimationGroup::make();
  auto start = BasicAnimation::withKeyPath("strokeStart");
  start->fromValue = Value(0.015);
  // Start and end both move by 0.5, so the stroked part keeps its length: 0.485 - 0.015 and 0.985
  // - 0.515 are both 0.47.
  start->toValue = Value(0.515);
  auto end = BasicAnimation::withKeyPath("strokeEnd");
  end->fromValue = Value(0.485);
  end->toValue = Value(0.985);
  group->animations = {start, end};
  group->duration = 1.0;
  group->repeatCount = std::numeric_limits<double>::infinity();
  shape->addAnimation(group, "progress");

  auto frames = KeyframeAnimation::withKeyPath("position");
  // Values and keyTimes pair up by index: (0, 0) at time 0 and (10, 0) at time 1.
  frames->values = {Value::array({Value(0), Value(0)}), Value::array({Value(10), Value(0)})};
  frames->keyTimes = {0, 1};
  frames->duration = 0.5;
  bool stopped = false;
  // Set before addAnimation(), because the layer copies what it is given and later changes to
  // frames would not reach that copy.
  frames->didStop = [&](bool f) { stopped = f; };
  shape->addAnimation(frames, "move");

  EXPECT_EQ(shape->animationKeys(), (std::vector<std::string>{"rotate", "progress", "move"}));
  auto kept = std::dynamic_pointer_cast<AnimationGroup>(shape->animationForKey("progress"));
  ASSERT_NE(kept, nullptr);
  ASSERT_EQ(kept->animations.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<BasicAnimation>(kept->animations[1])->toValue.doubleValue(),
            0.985);
  rotate->duration = 9;  // the layer keeps its own copy
  EXPECT_EQ(shape->animationForKey("rotate")->duration, 1.0);

  clock.advance(100);
  mainTurn();
  EXPECT_EQ(shape->animationKeys(), (std::vector<std::string>{"rotate", "progress"}))
      << "endless animations stay; the finite one ended";
  EXPECT_TRUE(stopped);
}

TEST(AnimationTest, ImplicitAnimationsUnlessTheTransactionDisablesActions) {
  ScopedVirtualClock clock;
  auto parent = Layer::create();
  auto ring = ShapeLayer::create();
  parent->addSublayer(ring);
  ring->setStrokeEnd(0.5);
  auto implicit = std::dynamic_pointer_cast<BasicAnimation>(ring->animationForKey("strokeEnd"));
  ASSERT_NE(implicit, nullptr);
  // The start value is the stroke end a new shape layer has, 1.0.
  EXPECT_EQ(implicit->fromValue.doubleValue(), 1.0);
  EXPECT_EQ(implicit->duration, 0.25);

  // Clears the entry left by the implicit animation above, so that the empty key list checked
  // later speaks for the transaction alone.
  ring->removeAllAnimations();
  bool completed = false;
  Transaction::begin();
  // Applies to the transaction just opened, so it stands after begin() and ahead of the property
  // changes it is to keep from animating.
  Transaction::setDisableActions(true);
  Transaction::setCompletionBlock([&] { completed = true; });
  ring->setStrokeEnd(0.0);
  ring->setOpacity(0.5);
  Transaction::commit();
  EXPECT_TRUE(ring->animationKeys().empty());
  EXPECT_EQ(ring->strokeEnd(), 0.0);
  // Even with nothing to animate, commit() does not run the completion block itself; it waits for
  // the main loop.
  EXPECT_FALSE(completed);
  mainTurn();
  EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace pf
