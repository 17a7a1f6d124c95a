// The scan overlay: its layout for each kind of screen, the item row, and
// the scan line's sweep on virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "auth/SDCQRCodeReaderOverlayView.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/Screen.h"

namespace auth {
namespace {

using Kind = SDCQRCodeReaderOverlayView::ScreenKind;

// The row sets the shared main screen before the overlay is built, because the kind comes from the
// screen's mode and not from the frame. The two 320 x 480 rows have the same frame and differ only
// in scale, yet one is Small and the other Other.
TEST(SDCQRCodeReaderOverlayView, TheScreenModeChoosesTheLayout) {
  struct Row {
    pf::Size points;
    double scale;
    Kind kind;
    const char* viewfinder;
    // Distance in points from the bottom of the screen up to the top of the tip. On the 568-point
    // screen 568 - 150 puts the tip at y = 418.
    double tipFromBottom;
    pf::Rect lineStart;
    pf::Rect lineEnd;
  };
  const Row rows[] = {
      {{320, 480}, 2, Kind::Small, "bg_camera_scan_4.png", 140, {16, 54, 288, 4}, {16, 54, 288, 274}},
      {{320, 568}, 2, Kind::Tall, "bg_camera_scan.png", 150, {16, 74, 288, 4}, {16, 74, 288, 338}},
      // 750 x 1334 pixels: none of the two known modes.
      {{375, 667}, 2, Kind::Other, "bg_camera_scan.png", 150, {10, 94, 368, 4}, {10, 94, 368, 388}},
      // The points of the small screen at another scale are another mode.
      {{320, 480}, 1, Kind::Other, "bg_camera_scan.png", 150, {10, 94, 368, 4}, {10, 94, 368, 388}},
  };
  // Reference picture for the small layout. Only its size is compared below, so the check needs
  // the two viewfinder pictures to differ in size.
  const pf::ImagePtr small = pf::Image::withContentsOfFile(
      pf::Bundle::main().pathForResource("bg_camera_scan_4.png", "", "hue.bundle"));
  ASSERT_TRUE(small);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.points.height * row.scale);
    pf::Screen::main().setBounds(pf::Rect(pf::Point(0, 0), row.points));
    pf::Screen::main().setScale(row.scale);
    const pf::Rect frame(pf::Point(0, 0), row.points);
    auto overlay = SDCQRCodeReaderOverlayView::initWithFrame(frame);
    EXPECT_EQ(overlay->screenKind(), row.kind);

    ASSERT_EQ(overlay->subviews().size(), 3u);
    EXPECT_EQ(overlay->subviews()[0], overlay->viewfinderView());
    EXPECT_EQ(overlay->viewfinderView()->frame(), frame);
    ASSERT_TRUE(overlay->viewfinderView()->image());
    // Compares two truth values: the sizes must match for Small and must differ for the other
    // kinds, so a wrong picture fails in both directions.
    EXPECT_EQ(overlay->viewfinderView()->image()->size() == small->size(), row.kind == Kind::Small);

    EXPECT_EQ(overlay->lbTip()->text(), "将条码放到取景框内，即可自动扫描");
    EXPECT_EQ(overlay->lbTip()->textColor(), pf::Color::white());
    EXPECT_EQ(overlay->lbTip()->textAlignment(), pf::TextAlignment::Center);
    // The tip is 320 points wide on the 375-point screen too, so its centred text is centred in
    // those 320 points and not in the screen.
    EXPECT_EQ(overlay->lbTip()->frame(), pf::Rect(0, row.points.height - row.tipFromBottom, 320, 30));

    auto line = overlay->scanLineView();
    ASSERT_TRUE(line->image());
    // The sweep makes the view taller, for example from 4 to 274 points, while its top stays put.
    // Bottom mode keeps the picture at the moving lower edge, and clipping hides what does not fit
    // while the view is still low.
    EXPECT_EQ(line->contentMode(), pf::ContentMode::Bottom);
    EXPECT_TRUE(line->clipsToBounds());
    EXPECT_EQ(overlay->scanLineStartFrame(), row.lineStart);
    // The sweep has started: the line is at its end, animated from the start.
    EXPECT_EQ(line->frame(), row.lineEnd);
    // A frame change is recorded on the layer as separate animations for "bounds" and "position".
    // The cast gives null when the entry is missing or of another type, which the next line
    // catches.
    auto moved = std::dynamic_pointer_cast<pf::BasicAnimation>(line->layer()->animationForKey("bounds"));
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->duration, 1.5);
  }
}

// Placement goes from the last item to the first. b ends at 300, so x = 300 - 60 = 240; a ends 30
// points left of that, so x = 240 - 30 - 40 = 170. The top is 667 - 70 = 597 whatever the item's
// height.
TEST(SDCQRCodeReaderOverlayView, ItemsAreLaidOutRightToLeftFrom300) {
  auto overlay = SDCQRCodeReaderOverlayView::initWithFrame(pf::Rect(0, 0, 375, 667));
  auto a = std::make_shared<pf::View>(pf::Rect(0, 0, 40, 20));
  auto b = std::make_shared<pf::View>(pf::Rect(0, 0, 60, 30));
  auto c = std::make_shared<pf::View>(pf::Rect(0, 0, 50, 10));
  overlay->setItems({a, b});
  EXPECT_EQ(b->frame(), pf::Rect(240, 597, 60, 30));
  EXPECT_EQ(a->frame(), pf::Rect(170, 597, 40, 20));
  EXPECT_EQ(a->superview(), overlay.get());

  // New items replace the old ones on the overlay.
  overlay->setItems({c});
  EXPECT_EQ(a->superview(), nullptr);
  EXPECT_EQ(b->superview(), nullptr);
  EXPECT_EQ(c->frame(), pf::Rect(250, 597, 50, 10));
  EXPECT_EQ(overlay->items(), std::vector<pf::ViewPtr>({c}));
}

// With no button to send the event, the test calls the handler itself with an unrelated control.
// The stored action must run once for that call.
TEST(SDCQRCodeReaderOverlayView, NoButtonsExistSoAClickActionIsOnlyKept) {
  auto overlay = SDCQRCodeReaderOverlayView::initWithFrame(pf::Rect(0, 0, 375, 667));
  int clicks = 0;
  overlay->setClickAction([&] { ++clicks; });
  EXPECT_FALSE(overlay->timeBtn());
  EXPECT_FALSE(overlay->numberBtn());
  EXPECT_FALSE(overlay->flashBtn());
  pf::Control sender;
  overlay->clickAction(sender);
  EXPECT_EQ(clicks, 1);
}

TEST(SDCQRCodeReaderOverlayView, SpinAnimationIsRecordedUnderPosition) {
  auto view = std::make_shared<pf::View>(pf::Rect(0, 0, 10, 10));
  SDCQRCodeReaderOverlayView::runSpinAnimationOnView(view, 0.8, 42, 3);
  // The animation is looked up by the key it was added under, "position", which differs from the
  // key path it animates.
  auto spin = std::dynamic_pointer_cast<pf::BasicAnimation>(view->layer()->animationForKey("position"));
  ASSERT_TRUE(spin);
  EXPECT_EQ(spin->keyPath, "transform.translation.y");
  EXPECT_EQ(spin->toValue.doubleValue(), 42);
  EXPECT_EQ(spin->duration, 0.8);
  EXPECT_EQ(spin->repeatCount, 3);
  EXPECT_TRUE(spin->cumulative);
  EXPECT_TRUE(spin->autoreverses);
  EXPECT_FALSE(spin->removedOnCompletion);
}

// Sweeps started so far: every one is a 1.5 s view animation.
std::size_t sweeps() {
  // Sweeps are told apart by duration alone. 1.5 has an exact binary form, so comparing with == is
  // reliable here.
  std::size_t n = 0;
  for (const auto& record : pf::View::recordedAnimations()) {
    if (record.duration == 1.5) ++n;
  }
  return n;
}

// The condition is never true, so the loop runs for the whole limit. This gives a sweep that
// should not happen the chance to show itself.
void pump(double seconds) { pf::RunLoop::main().runUntil([] { return false; }, seconds); }

TEST(SDCQRCodeReaderOverlayView, TheSweepRestartsEvery1Point5SecondsAndStopsWithTheOverlay) {
  // The virtual clock has to be in place before the overlay exists, since building the overlay
  // already starts the first sweep and its timing.
  pf::ScopedVirtualClock clock;
  pf::View::clearRecordedAnimations();
  auto overlay = SDCQRCodeReaderOverlayView::initWithFrame(pf::Rect(0, 0, 375, 667));
  auto line = overlay->scanLineView();
  ASSERT_EQ(sweeps(), 1u);
  // Holds the start time of each sweep seen so far. Its size is also the expected count, so
  // waiting for size + 1 means waiting for exactly the next sweep.
  std::vector<double> starts{pf::View::recordedAnimations().back().startedAt};

  // Not before its time.
  clock.advance(1.25);
  pump(0.1);
  EXPECT_EQ(sweeps(), 1u);
  for (int i = 0; i < 3; ++i) {
    // The first step only completes the 1.25 s already passed: 1.25 + 0.25 = 1.5. Later steps are
    // whole periods.
    clock.advance(i == 0 ? 0.25 : 1.5);
    ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return sweeps() == starts.size() + 1; }, 30));
    starts.push_back(pf::View::recordedAnimations().back().startedAt);
    // Each sweep begins again from the start frame.
    auto moved = std::dynamic_pointer_cast<pf::BasicAnimation>(line->layer()->animationForKey("position"));
    ASSERT_TRUE(moved);
    // A layer's position is its centre, so y is the start frame's top plus half of its 4-point
    // height. Index 1 of the value is y.
    EXPECT_EQ(moved->fromValue.at(1).doubleValue(), overlay->scanLineStartFrame().origin.y + 2);
  }
  for (std::size_t i = 1; i < starts.size(); ++i) EXPECT_DOUBLE_EQ(starts[i] - starts[i - 1], 1.5);

  // A long jump of time starts one sweep, not one for every 1.5 s missed.
  clock.advance(15);
  // Four starts are recorded by now, so this waits for the fifth sweep. The jump covers ten
  // periods, and the pump that follows would reveal further sweeps.
  ASSERT_TRUE(pf::RunLoop::main().runUntil([&] { return sweeps() == starts.size() + 1; }, 30));
  pump(0.2);
  EXPECT_EQ(sweeps(), starts.size() + 1);

  // Gone with the overlay.
  const std::size_t before = sweeps();
  // This drops the test's only reference to the overlay, while the line view is still held here. A
  // surviving line must not keep the sweep going.
  overlay.reset();
  for (int i = 0; i < 3; ++i) {
    clock.advance(1.5);
    pump(0.1);
  }
  EXPECT_EQ(sweeps(), before);
}

}  // namespace
}  // namespace auth
