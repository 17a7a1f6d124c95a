/*
 * Runs a display link on a virtual clock and counts its callbacks. Advancing the clock only makes
 * a timer due; the frame arrives when the run loop next turns, or at once through a direct tick().
 * The tests then check what cuts frames off: a pause, invalidation, a target that has gone, or a
 * run-loop mode the link is not scheduled in.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/uikit/DisplayLink.h"
#include "tests/platform/uikit/UIKitFixtures.h"

namespace pf {
namespace {

using testing::mainTurn;

TEST(DisplayLinkTest, SixtyFramesASecondOnTheVirtualClockAndNoneWhilePaused) {
  ScopedVirtualClock clock;
  int frames = 0;
  auto link = DisplayLink::create([&](DisplayLink&) { ++frames; });
  link->addToRunLoop(RunLoop::main(), RunLoop::kCommonModes);
  for (int i = 0; i < 60; ++i) {
    // The extra nanosecond carries each step just past the due time, so rounding cannot cost one
    // of the 60 frames.
    clock.advance(1.0 / 60.0 + 1e-9);
    mainTurn();
  }
  EXPECT_EQ(frames, 60);
  EXPECT_NEAR(link->duration(), 1.0 / 60.0, 1e-12);

  link->setPaused(true);
  for (int i = 0; i < 30; ++i) {
    clock.advance(1.0 / 60.0 + 1e-9);
    mainTurn();
  }
  EXPECT_FALSE(link->tick()) << "a manual tick obeys the pause too";
  EXPECT_EQ(frames, 60) << "a paused link gets no ticks";

  link->setPaused(false);
  EXPECT_TRUE(link->tick(3.0));
  EXPECT_EQ(frames, 61);
  EXPECT_DOUBLE_EQ(link->duration(), 3.0);

  link->invalidate();
  clock.advance(1.0);
  mainTurn();
  EXPECT_FALSE(link->tick());
  EXPECT_EQ(frames, 61);
}

TEST(DisplayLinkTest, LinkOfAGoneTargetEndsItself) {
  struct Target {
    int frames = 0;
    void step(DisplayLink&) { ++frames; }
  };
  auto target = std::make_shared<Target>();
  auto link = DisplayLink::create(target, &Target::step);
  EXPECT_TRUE(link->tick());
  EXPECT_EQ(target->frames, 1);
  target.reset();
  link->tick();
  EXPECT_FALSE(link->isValid());
}

TEST(DisplayLinkTest, OnlyTheScheduledModeServesIt) {
  ScopedVirtualClock clock;
  int frames = 0;
  auto link = DisplayLink::create([&](DisplayLink&) { ++frames; });
  link->addToRunLoop(RunLoop::main(), "com.brenoxa.tracking");
  // At 60 frames a second 0.1 s spans about six frames, yet one callback is expected below.
  clock.advance(0.1);
  mainTurn();
  EXPECT_EQ(frames, 0);
  RunLoop::main().runMode("com.brenoxa.tracking", 0);
  EXPECT_EQ(frames, 1) << "a late timer fires once, not once per missed frame";
  link->removeFromRunLoop(RunLoop::main(), "com.brenoxa.tracking");
  EXPECT_TRUE(link->modes().empty());
}

}  // namespace
}  // namespace pf
