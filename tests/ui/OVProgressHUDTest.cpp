/*
 * Exercises the shared progress overlay from its static calls down to its views, layers, timers
 * and notifications. Shows are queued on the main loop while a dismiss acts at once, so the tests
 * run the queued shows before they look at the result, and move a virtual clock to finish fades
 * and timers. The fixture supplies a window and a text measurer with a fixed answer, which makes
 * box sizes and positions predictable. Two table tests call the geometry functions directly,
 * without a window.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/uikit/Snapshot.h"
#include "tests/ui/UIFixtures.h"
#include "ui/OVIndefiniteAnimatedView.h"
#include "ui/OVProgressHUD.h"
#include "ui/OVRadialGradientLayer.h"
#include "ui/internal/OVHUDGeometry.h"

namespace ui {
namespace {

using pf::Rect;
using pf::Size;
using testing::mainTurn;
using testing::pumpUntil;

OVProgressHUD& hud() { return OVProgressHUD::sharedView(); }

// Runs the queued shows.
void runShows() {
  // Several turns instead of one leave room for work that a queued show puts on the main loop
  // itself.
  for (int i = 0; i < 3; ++i) mainTurn();
}

// Whatever the text, it measures 101 x 17 unless a test installs another measurer, so expected
// sizes do not depend on fonts. The measurer is shared by the whole process, which is why it is
// taken out again after each test.
class OVProgressHUDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate_ = testing::installWindow();
    pf::TextMeasurer::install(std::make_shared<testing::FixedSizeMeasurer>(Size(101, 17)));
  }
  void TearDown() override { pf::TextMeasurer::install(nullptr); }
  // Lets virtual time pass and the main loop serve what became due.
  void pass(double seconds) {
    // Time moves first; the turns that follow then serve the timers and animation ends that have
    // fallen due.
    clock_.advance(seconds);
    runShows();
  }
  pf::ScopedVirtualClock clock_;
  std::shared_ptr<testing::WindowDelegate> delegate_;
};

// The time is 0.06 s for each UTF-16 unit plus 0.5 s, up to a ceiling of 5 s. At 75 units the
// formula just reaches it, and 100 units would give 6.5 s. The expected values use the same float
// constants, because 0.06f is not exactly 0.06 and the comparison is nearly exact.
TEST_F(OVProgressHUDTest, DisplayTimeGrowsWithUtf16LengthUpToTheCeiling) {
  struct Case {
    std::string text;
    double seconds;
  };
  const Case cases[] = {
      {"abc", 3 * 0.06f + 0.5f},            // 0.68
      {"abcd", 4 * 0.06f + 0.5f},           // 0.74
      {"\xF0\x9F\x98\x80", 2 * 0.06f + 0.5f},  // one emoji, two UTF-16 units
      {std::string(75, 'x'), 5.0},
      {std::string(100, 'x'), 5.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(OVProgressHUD::displayDurationForString(c.text), c.seconds) << c.text;
  }
  // Compared with the plain decimal value, so the tolerance must absorb the float rounding.
  EXPECT_NEAR(OVProgressHUD::displayDurationForString("abc"), 0.68, 1e-6);
  // The interval set here acts as the ceiling: 100 units now give 1 s, not 5 s.
  OVProgressHUD::setMinimumDismissTimeInterval(1.0);
  EXPECT_DOUBLE_EQ(OVProgressHUD::displayDurationForString(std::string(100, 'x')), 1.0);
}

// The text width goes up to an even number and gains 24: 101 becomes 102, then 126. The height is
// the text's plus 80: 17 + 80 = 97.
TEST_F(OVProgressHUDTest, BoxSizeFollowsTheMeasuredText) {
  // One line of 101 x 17 under the spinner.
  OVProgressHUD::showWithStatus("Loading");
  runShows();
  EXPECT_EQ(hud().hudView()->bounds().size, Size(126, 97));
  EXPECT_EQ(hud().statusLabel()->frame(), Rect(0, 68, 126, 17));

  // Two lines of 80 x 41.5 under an image.
  pf::TextMeasurer::install(std::make_shared<testing::FixedSizeMeasurer>(Size(80, 41.5)));
  OVProgressHUD::showInfoWithStatus("Two lines");
  runShows();
  // A narrow text is widened to 100 before the 24 is added, giving 124. The height 41.5 is rounded
  // up to 42, and 42 + 80 = 122. In this taller box the label is inset by 12 on each side, where
  // the lower box above gives it the full width.
  EXPECT_EQ(hud().hudView()->bounds().size, Size(124, 122));
  EXPECT_EQ(hud().statusLabel()->frame(), Rect(12, 68, 100, 42));
  EXPECT_EQ(hud().imageView()->center(), pf::Point(62, 36));
}

// Covers the same sizing rules without any views. Without a text the box is 100 x 100. A text
// alone adds 20 to its height instead of 80, so 17 becomes 37. In the last row the width grows
// from 126 to 200 and the label grows by the same 74, while the minimum height of 50 loses to 97.
TEST(OVHUDGeometryTest, FrameTable) {
  using internal::hudFrameFor;
  struct Case {
    std::optional<Size> text;
    bool imageOrProgress;
    Size minimum;
    Size box;
    Rect label;
  };
  const Case cases[] = {
      {Size(101, 17), true, Size(), Size(126, 97), Rect(0, 68, 126, 17)},
      {Size(80, 41.5), true, Size(), Size(124, 122), Rect(12, 68, 100, 42)},
      // A status while the image view shows without an image: + 20, top 9.
      {Size(80, 17), false, Size(), Size(124, 37), Rect(0, 9, 124, 17)},
      {std::nullopt, true, Size(), Size(100, 100), Rect()},
      // The minimum size wins per side, and widens the label by the difference.
      {Size(101, 17), true, Size(200, 50), Size(200, 97), Rect(0, 68, 200, 17)},
  };
  for (const auto& c : cases) {
    auto f = hudFrameFor(c.text, c.imageOrProgress, c.minimum);
    EXPECT_EQ(f.box, c.box) << f.box.width << "x" << f.box.height;
    EXPECT_EQ(f.label, c.label) << f.label.description();
  }
}

// Setting a status takes effect at once, so no queued work is run here. As no show has happened,
// the box gets the text-only height, 17 + 20 = 37.
TEST_F(OVProgressHUDTest, SetStatusBeforeAnyShowSizesWithoutImageOrProgress) {
  pf::TextMeasurer::install(std::make_shared<testing::FixedSizeMeasurer>(Size(80, 17)));
  OVProgressHUD::setStatus("Waiting");
  EXPECT_EQ(hud().hudView()->bounds().size, Size(124, 37));
  EXPECT_EQ(hud().statusLabel()->frame().origin.y, 9);
}

// The centre sits at 45 % of the free height, rounded down. A keyboard of 216 leaves 480 + 40 -
// 216 = 304, and 304 x 0.45 = 136.8 gives 136. When the orientation counts, landscape swaps the
// sides, so 320 x 0.45 = 144 is measured along the other axis and the box is turned by a quarter.
TEST(OVHUDGeometryTest, PositionTable) {
  using internal::hudPositionFor;
  using pf::InterfaceOrientation;
  constexpr double pi = 3.14159265358979323846;
  struct Case {
    double keyboard;
    InterfaceOrientation orientation;
    bool ignore;
    pf::Point center;
    double angle;
  };
  const Case cases[] = {
      {0, InterfaceOrientation::Portrait, true, {160, 216}, 0},           // floor(480 x 0.45)
      {216, InterfaceOrientation::Portrait, true, {160, 136}, 0},         // floor((480 + 40 - 216) x 0.45)
      {0, InterfaceOrientation::LandscapeLeft, true, {160, 216}, 0},      // ignored
      {0, InterfaceOrientation::LandscapeLeft, false, {144, 240}, -pi / 2},  // sizes swapped
      {0, InterfaceOrientation::LandscapeRight, false, {320 - 144, 240}, pi / 2},
      {0, InterfaceOrientation::PortraitUpsideDown, false, {160, 480 - 216}, pi},
  };
  for (const auto& c : cases) {
    auto p = hudPositionFor(Size(320, 480), Size(320, 20), c.keyboard, c.orientation, c.ignore);
    EXPECT_EQ(p.center, c.center) << p.center.x << "," << p.center.y;
    EXPECT_DOUBLE_EQ(p.angle, c.angle);
  }
}

// The dismiss finds nothing on screen because the show is still waiting, so the show wins when its
// turn comes. Callers that issue both in one turn must expect the overlay to stay up.
TEST_F(OVProgressHUDTest, ShowIsQueuedAndDismissActsAtOnce) {
  OVProgressHUD::show();
  EXPECT_FALSE(OVProgressHUD::isVisible()) << "the show waits for the main queue";
  OVProgressHUD::dismiss();  // nothing to dismiss yet
  runShows();
  EXPECT_TRUE(OVProgressHUD::isVisible()) << "a show and a dismiss in one turn leave it shown";
  EXPECT_EQ(hud().superview(), hud().overlayView().get());
  EXPECT_EQ(hud().overlayView()->superview(), delegate_->window().get());
  EXPECT_EQ(hud().hudView()->bounds().size, Size(100, 100));
  // The window is 320 x 480, so the centre is half the width and 0.45 x 480 = 216.
  EXPECT_EQ(hud().hudView()->center(), pf::Point(160, 216));

  OVProgressHUD::dismiss();
  EXPECT_EQ(hud().hudView()->alpha(), 0) << "with no mask only the box fades";
  EXPECT_TRUE(OVProgressHUD::isVisible()) << "the view itself stays at alpha 1";
  // Passing 0.15 s finishes the fade; only then is the overlay taken out of the window.
  pass(0.15);
  EXPECT_EQ(hud().overlayView()->superview(), nullptr);
  EXPECT_EQ(hud().activityCount(), 0u);
}

// Joining the thread first means that both shows are queued, in call order, before the main loop
// runs. The error show is last, so its text must be the one left.
TEST_F(OVProgressHUDTest, ShowsFromAnotherThreadLandOnTheMainThread) {
  std::thread([] {
    OVProgressHUD::showWithStatus("from a worker");
    OVProgressHUD::showErrorWithStatus("failed");
  }).join();
  // The timer is a sign that the second show has run: a show with an image starts one, and an
  // endless show does not.
  ASSERT_TRUE(pumpUntil([] { return hud().hasFadeOutTimer(); }));
  EXPECT_EQ(hud().statusLabel()->text(), "failed");
  EXPECT_EQ(hud().hudView()->alpha(), 1);
}

// Each endless show adds one to the count and each pop takes one away. Reaching 0 dismisses, so
// nested tasks can share the overlay as long as their shows and pops are balanced.
TEST_F(OVProgressHUDTest, ActivityCounting) {
  OVProgressHUD::showWithStatus("a");
  OVProgressHUD::showWithStatus("b");
  runShows();
  EXPECT_EQ(hud().activityCount(), 2u);
  OVProgressHUD::popActivity();
  EXPECT_EQ(hud().hudView()->alpha(), 1);
  OVProgressHUD::popActivity();
  EXPECT_EQ(hud().activityCount(), 0u);
  EXPECT_EQ(hud().hudView()->alpha(), 0) << "the second pop dismisses";
  // Finishes the fade-out before the progress shows start, so that they begin from an overlay that
  // is gone.
  pass(0.15);

  // A ring counts once: at 0, not at later updates.
  OVProgressHUD::showProgress(0);
  OVProgressHUD::showProgress(0.5);
  OVProgressHUD::showProgress(1.0);
  runShows();
  EXPECT_EQ(hud().activityCount(), 1u);
  EXPECT_DOUBLE_EQ(hud().ringLayer()->strokeEnd(), 1.0);
  EXPECT_EQ(hud().ringLayer()->superlayer(), hud().hudView()->layer().get());
  EXPECT_EQ(hud().indefiniteAnimatedView()->superview(), nullptr) << "no spinner with a ring";
}

// "abc" stays for 3 x 0.06 + 0.5 = 0.68 s. After 0.67 s the box is still up, another 0.02 s passes
// the limit and starts the fade, and 0.15 s more ends it with a single notification.
TEST_F(OVProgressHUDTest, ImageShowDismissesItselfAfterItsDisplayTime) {
  testing::NotificationLog log({OVProgressHUDDidDisappearNotification});
  OVProgressHUD::showSuccessWithStatus("abc");
  runShows();
  ASSERT_TRUE(hud().hasFadeOutTimer());
  EXPECT_FALSE(hud().imageView()->isHidden());
  ASSERT_NE(hud().imageView()->image(), nullptr) << "the bundle's success image";
  pass(0.67);
  EXPECT_TRUE(OVProgressHUD::isVisible());
  pass(0.02);
  EXPECT_EQ(hud().hudView()->alpha(), 0) << "faded out after 0.68 s";
  pass(0.15);
  EXPECT_EQ(log.posts.size(), 1u);

  // An indefinite show cancels a pending timer and restarts the count.
  OVProgressHUD::showErrorWithStatus("x");
  runShows();
  OVProgressHUD::show();
  runShows();
  EXPECT_FALSE(hud().hasFadeOutTimer());
  EXPECT_EQ(hud().activityCount(), 1u);
  // The cancelled timer for "x" would have fired after 0.56 s, so being visible after 5 s shows
  // that it no longer runs.
  pass(5);
  EXPECT_TRUE(OVProgressHUD::isVisible());
}

// With a dimming mask the whole view fades, not just the box, and it does not count as visible
// until that fade-in ends. A dismiss during this time has no effect; it must be repeated after the
// fade, as the second call does.
TEST_F(OVProgressHUDTest, DismissDuringAFadeInOfADimmingMaskIsIgnored) {
  for (auto mask : {OVProgressHUDMaskType::Black, OVProgressHUDMaskType::Gradient}) {
    OVProgressHUD::showWithStatus("wait", mask);
    runShows();
    EXPECT_FALSE(OVProgressHUD::isVisible()) << "still fading in";
    OVProgressHUD::dismiss();
    pass(0.15);
    EXPECT_TRUE(OVProgressHUD::isVisible()) << "the dismiss was ignored";
    OVProgressHUD::dismiss();
    pass(0.15);
    EXPECT_FALSE(OVProgressHUD::isVisible());
    EXPECT_EQ(hud().overlayView()->superview(), nullptr);
  }
}

// The mask type given to a show is fixed at the call. Changing the default before the queued show
// runs must neither alter that show nor be lost when the show puts the default back.
TEST_F(OVProgressHUDTest, MaskTypesBuildTheirLayersAndTheGivenTypeTravelsWithTheShow) {
  OVProgressHUD::showWithStatus("dim", OVProgressHUDMaskType::Black);
  OVProgressHUD::setDefaultMaskType(OVProgressHUDMaskType::Clear);  // after the call
  runShows();
  EXPECT_EQ(hud().activeMaskType(), OVProgressHUDMaskType::Black);
  EXPECT_EQ(hud().defaultMaskType(), OVProgressHUDMaskType::Clear) << "the default is restored";
  ASSERT_NE(hud().backgroundLayer(), nullptr);
  // The dimming layer has to come first among the sublayers so that it is drawn beneath the box.
  EXPECT_EQ(hud().layer()->sublayers().front(), hud().backgroundLayer());
  EXPECT_EQ(hud().backgroundLayer()->backgroundColor(), pf::Color::white(0, 0.5));
  EXPECT_TRUE(hud().overlayView()->isUserInteractionEnabled());

  OVProgressHUD::showWithStatus("radial", OVProgressHUDMaskType::Gradient);
  runShows();
  auto gradient = std::dynamic_pointer_cast<OVRadialGradientLayer>(hud().backgroundLayer());
  ASSERT_NE(gradient, nullptr);
  // The middle of the 320 x 480 window, with no keyboard up.
  EXPECT_EQ(gradient->gradientCenter(), pf::Point(160, 240));
  EXPECT_EQ(hud().layer()->sublayers().front(), hud().backgroundLayer());

  // Without a mask the previous dimming layer is removed and the overlay stops taking touches, so
  // they can reach what lies beneath.
  OVProgressHUD::showWithStatus("none", OVProgressHUDMaskType::None);
  runShows();
  EXPECT_EQ(hud().backgroundLayer(), nullptr);
  EXPECT_FALSE(hud().overlayView()->isUserInteractionEnabled());
  EXPECT_EQ(hud().hudView()->accessibilityLabel(), "none");
}

TEST_F(OVProgressHUDTest, NotificationsCarryTheirObjectsAndTheStatus) {
  testing::NotificationLog log(
      {OVProgressHUDWillAppearNotification, OVProgressHUDDidAppearNotification,
       OVProgressHUDWillDisappearNotification, OVProgressHUDDidDisappearNotification,
       OVProgressHUDDidReceiveTouchEventNotification, OVProgressHUDDidTouchDownInsideNotification});
  // A clear mask is used because the overlay must accept touches for the taps below; with no mask
  // its interaction is off.
  OVProgressHUD::showWithStatus("Hello", OVProgressHUDMaskType::Clear);
  runShows();
  pass(0.15);
  // A touch inside the box, then one outside it.
  auto& overlay = *hud().overlayView();
  // A tap inside the box posts two notifications, the general one and the one for the box. The tap
  // near the corner posts the general one alone.
  ASSERT_TRUE(overlay.simulateTap(hud().hudView()->center()));
  ASSERT_TRUE(overlay.simulateTap(pf::Point(5, 5)));
  OVProgressHUD::dismiss();
  pass(0.15);
  OVProgressHUD::show();  // no status: no user info
  runShows();

  // The list ends with the second show's will-appear. Its did-appear is absent because no time
  // passes after that show.
  std::vector<std::string> expected = {
      OVProgressHUDWillAppearNotification,           OVProgressHUDDidAppearNotification,
      OVProgressHUDDidReceiveTouchEventNotification, OVProgressHUDDidTouchDownInsideNotification,
      OVProgressHUDDidReceiveTouchEventNotification, OVProgressHUDWillDisappearNotification,
      OVProgressHUDDidDisappearNotification,         OVProgressHUDWillAppearNotification};
  ASSERT_EQ(log.names(), expected);
  // The last post is left out because its show had no status. Among the others, the will-disappear
  // post carries no object, while the rest carry the shared view.
  for (std::size_t i = 0; i + 1 < log.posts.size(); ++i) {
    const auto& n = log.posts[i];
    const void* object = n.name == OVProgressHUDWillDisappearNotification ? nullptr : &hud();
    EXPECT_EQ(n.object, object) << n.name;
    EXPECT_EQ(n.userInfo.get(OVProgressHUDStatusUserInfoKey).stringValue(), "Hello") << n.name;
  }
  EXPECT_TRUE(log.posts.back().userInfo.isNil());
  auto posts = pf::Application::shared().accessibilityPosts();
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts[1].notification, pf::AccessibilityNotification::Announcement);
  EXPECT_EQ(posts[1].argument.stringValue(), "Hello");
}

TEST_F(OVProgressHUDTest, KeyboardNotificationsMoveTheBoxWhileShown) {
  OVProgressHUD::show();
  runShows();
  pass(0.15);
  // The keyboard frame is sent as x, y, width and height: 264 + 216 = 480, so it sits at the
  // bottom edge of the window. The box then moves up to floor((480 + 40 - 216) x 0.45) = 136.
  auto info = pf::Value::dictionary();
  info.set(pf::kKeyboardFrameBeginUserInfoKey,
           pf::Value::array({pf::Value(0.0), pf::Value(264.0), pf::Value(320.0), pf::Value(216.0)}));
  info.set(pf::kKeyboardAnimationDurationUserInfoKey, pf::Value(0.25));
  pf::NotificationCenter::defaultCenter().post(pf::kKeyboardWillShowNotification, nullptr, info);
  EXPECT_EQ(hud().hudView()->center(), pf::Point(160, 136));
  pf::NotificationCenter::defaultCenter().post(pf::kKeyboardWillHideNotification, nullptr, info);
  EXPECT_EQ(hud().hudView()->center(), pf::Point(160, 216));

  OVProgressHUD::setOffsetFromCenter(pf::Offset(10, -20));
  // Becoming active makes the box take its place again, now with the offset: 160 + 10 = 170 and
  // 216 - 20 = 196.
  pf::NotificationCenter::defaultCenter().post(pf::kApplicationDidBecomeActiveNotification);
  EXPECT_EQ(hud().hudView()->center(), pf::Point(170, 196));
  OVProgressHUD::dismiss();
  pass(0.15);
  // After the dismissal has finished, the same keyboard post must leave the centre as it was.
  pf::NotificationCenter::defaultCenter().post(pf::kKeyboardWillShowNotification, nullptr, info);
  EXPECT_EQ(hud().hudView()->center(), pf::Point(170, 196)) << "not observed once gone";
}

// The dismiss starts its fade at once and the new show runs before that fade ends. The late
// completion must notice that the overlay is in use again, or it would take the new show off the
// screen.
TEST_F(OVProgressHUDTest, AShowDuringTheFadeOutStaysOnScreen) {
  OVProgressHUD::show();
  runShows();
  OVProgressHUD::dismiss();
  OVProgressHUD::showWithStatus("again");
  runShows();
  pass(0.15);  // the fade-out's completion comes after the new show
  EXPECT_TRUE(OVProgressHUD::isVisible());
  EXPECT_EQ(hud().hudView()->alpha(), 1);
  EXPECT_NE(hud().overlayView()->superview(), nullptr);
}

// The two kinds of fade act on different views: without a mask the box goes to alpha 0, with a
// dimming mask the whole view fades. The second show must therefore restore the box's alpha as
// well, or the screen would be dimmed with no box on it. It is visible at once because the view
// never left alpha 1.
TEST_F(OVProgressHUDTest, ADimmingShowAfterAClearDismissalShowsTheBox) {
  OVProgressHUD::show();  // mask type none: only the box fades
  runShows();
  OVProgressHUD::dismiss();
  pass(0.15);
  EXPECT_EQ(hud().alpha(), 1) << "the view itself stays at 1";
  OVProgressHUD::showWithStatus("dim", OVProgressHUDMaskType::Black);
  runShows();
  EXPECT_EQ(hud().hudView()->alpha(), 1);
  EXPECT_TRUE(OVProgressHUD::isVisible());
}

// The defaults are read before any show. A style is then applied by the next show: the dark one
// gives a black box with white text and spinner, and the custom one takes the colours set by the
// caller.
TEST_F(OVProgressHUDTest, AppearanceSettersAndStyles) {
  EXPECT_EQ(hud().hudBackgroundColor(), pf::Color::clear()) << "construction left the default";
  EXPECT_EQ(hud().backgroundColor(), std::nullopt);
  EXPECT_EQ(hud().cornerRadius(), 14.0);
  EXPECT_EQ(hud().font(), pf::Font::systemFont(14.0));
  OVProgressHUD::setDefaultStyle(OVProgressHUDStyle::Dark);
  OVProgressHUD::showWithStatus("dark");
  runShows();
  EXPECT_EQ(hud().hudView()->backgroundColor(), pf::Color::black());
  EXPECT_EQ(hud().statusLabel()->textColor(), pf::Color::white());
  // The spinner is exposed as a plain view, so the cast also confirms which kind was built. The
  // native animation type below is told apart by its class name.
  auto* spinner = dynamic_cast<OVIndefiniteAnimatedView*>(hud().indefiniteAnimatedView().get());
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->strokeColor(), pf::Color::white());
  EXPECT_EQ(spinner->radius(), 18.0);

  OVProgressHUD::setDefaultStyle(OVProgressHUDStyle::Custom);
  OVProgressHUD::setBackgroundColor(pf::Color::blue());
  OVProgressHUD::setForegroundColor(pf::Color::yellow());
  OVProgressHUD::setDefaultAnimationType(OVProgressHUDAnimationType::Native);
  OVProgressHUD::show();
  runShows();
  EXPECT_EQ(hud().hudView()->backgroundColor(), pf::Color::blue());
  EXPECT_EQ(hud().indefiniteAnimatedView()->className(), "UIActivityIndicatorView");
  EXPECT_EQ(hud().indefiniteAnimatedView()->superview(), hud().hudView().get());
}

// Pictures of the overlay for a person to look at.
TEST_F(OVProgressHUDTest, WritesSnapshots) {
  pf::TextMeasurer::install(nullptr);  // real text metrics for the pictures
  std::filesystem::create_directories(testing::snapshotPath(""));
  auto& window = *delegate_->window();
  // A tinted window makes the white box stand out in the pictures.
  window.setBackgroundColor(pf::Color(0.85, 0.9, 1.0, 1.0));
  struct Shot {
    std::function<void()> show;
    std::string file;
  };
  const Shot shots[] = {
      {[] { OVProgressHUD::showWithStatus("Loading…"); }, "overlay-spinner.png"},
      {[] { OVProgressHUD::showSuccessWithStatus("Saved"); }, "overlay-success.png"},
      {[] { OVProgressHUD::showProgress(0.25f, "Uploading"); }, "overlay-progress.png"},
  };
  // The shows follow each other without a dismiss, so each replaces the one before. The 0.15 s
  // lets a fade-in finish and is well below the 0.8 s that "Saved" stays up.
  for (const auto& shot : shots) {
    shot.show();
    runShows();
    pass(0.15);
    std::string path = testing::snapshotPath(shot.file);
    ASSERT_TRUE(pf::writeSnapshotPNG(window, path)) << path;
    EXPECT_GT(std::filesystem::file_size(path), 0u);
  }
  // The progress box is white around a black ring.
  auto image = pf::snapshotImage(window, 1);
  // The sample lies 20 points in from the left and 5 up from the bottom. That is past the corner
  // radius of 14, so the rounded corner does not cut into it.
  pf::Rect box = hud().hudView()->frame();
  auto corner = image->bitmap()->pixelAt(static_cast<int>(box.minX() + 20),
                                         static_cast<int>(box.maxY() - 5));
  EXPECT_EQ(corner, (pf::Pixel{255, 255, 255, 255}));
}

}  // namespace
}  // namespace ui
