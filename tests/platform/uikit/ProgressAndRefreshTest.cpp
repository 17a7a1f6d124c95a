// The headless progress view and refresh control: state as data.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/uikit/ProgressView.h"
#include "platform/uikit/RefreshControl.h"

namespace pf {
namespace {

TEST(ProgressViewTest, ProgressIsClampedAndRemembersTheAnimationFlag) {
  ProgressView view;
  EXPECT_EQ(view.progress(), 0.0f);
  struct Case {
    float in;
    float shown;
  };
  // NaN compares false with both bounds, so a plain clamp would let it through; it has to show as
  // 0.
  for (Case c : {Case{0.25f, 0.25f}, Case{1.5f, 1.0f}, Case{-0.5f, 0.0f}, Case{std::nanf(""), 0.0f}}) {
    view.setProgress(c.in, true);
    EXPECT_EQ(view.progress(), c.shown) << c.in;
  }
  EXPECT_TRUE(view.lastChangeAnimated());
  // Leaves out the flag, whose default must replace the true left by the loop.
  view.setProgress(0.5f);
  EXPECT_FALSE(view.lastChangeAnimated());
  EXPECT_EQ(view.className(), "UIProgressView");
}

TEST(RefreshControlTest, BeginAndEndRefreshingSendNoEvents) {
  RefreshControl control;
  int events = 0;
  // A mask with all 32 bits set, so an event of any kind would be counted.
  control.addAction(nullptr, [&](Control&) { ++events; }, 0xFFFFFFFFu);
  EXPECT_FALSE(control.isRefreshing());
  control.beginRefreshing();
  EXPECT_TRUE(control.isRefreshing());
  // Begins twice but ends once: the calls do not nest.
  control.beginRefreshing();
  control.endRefreshing();
  EXPECT_FALSE(control.isRefreshing());
  EXPECT_EQ(events, 0);
}

}  // namespace
}  // namespace pf
