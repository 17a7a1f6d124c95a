#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/Button.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/ShapeLayer.h"
#include "platform/uikit/Snapshot.h"
#include "platform/uikit/Window.h"
#include "tests/platform/uikit/UIKitFixtures.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

ImagePtr solid(Size size, Color color, double scale = 1) {
  auto ctx = BitmapContext::createImageContext(size, false, scale);
  ctx->setFillColor(color);
  ctx->fillRect(Rect(Point(), size));
  return ctx->makeImage();
}

// Reads the PNG back, so the test checks the file a person would look at.
BitmapRef decoded(const ImageData& png) {
  BitmapRef bitmap = decodePNG(png);
  EXPECT_NE(bitmap, nullptr);
  return bitmap;
}

bool near(Pixel p, Pixel q, int tolerance = 2) {
  return std::abs(p.r - q.r) <= tolerance && std::abs(p.g - q.g) <= tolerance &&
         std::abs(p.b - q.b) <= tolerance && std::abs(p.a - q.a) <= tolerance;
}

const Pixel kWhite{255, 255, 255, 255};
const Pixel kRed{255, 0, 0, 255};
const Pixel kBlue{0, 0, 255, 255};
const Pixel kYellow{255, 255, 0, 255};
const Pixel kBlack{0, 0, 0, 255};

TEST(SnapshotTest, WindowWithALabelAButtonAndAnImage) {
  testing::TempDir dir;
  auto window = std::make_shared<Window>(Rect(0, 0, 120, 90));
  window->setBackgroundColor(Color::white());
  auto label = std::make_shared<Label>(Rect(0, 0, 120, 30));
  label->setBackgroundColor(Color::yellow());
  label->setText("MMMM");
  label->setFont(Font::boldSystemFont(24));
  label->setTextColor(Color::black());
  auto button = std::make_shared<Button>(Rect(0, 30, 120, 30));
  button->setBackgroundColor(Color::blue());
  button->setTitle("OK", ControlState::Normal);
  auto imageView = std::make_shared<ImageView>(solid(Size(4, 4), Color::red()));
  imageView->setFrame(Rect(10, 65, 20, 20));
  window->addSubview(label);
  window->addSubview(button);
  window->addSubview(imageView);
  window->makeKeyAndVisible();

  std::string path = dir.file("screen.png");
  ASSERT_TRUE(writeSnapshotPNG(*window, path));
  auto file = FileManager::readFile(path);
  ASSERT_TRUE(file.has_value());
  BitmapRef shot = decoded(*file);
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->width(), 240) << "bounds at the screen's scale of 2";
  EXPECT_EQ(shot->height(), 180);

  struct Probe {
    const char* what;
    int x, y;
    Pixel expected;
  };
  for (const Probe& p : {Probe{"label background", 2, 2, kYellow},
                         Probe{"button background", 4, 64, kBlue},
                         Probe{"image stretched to its view", 30, 140, kRed},
                         Probe{"image corner", 21, 131, kRed},
                         Probe{"window background", 200, 160, kWhite},
                         Probe{"window left of the image", 10, 160, kWhite}}) {
    Pixel got = shot->pixelAt(p.x, p.y);
    EXPECT_TRUE(near(got, p.expected)) << p.what << ": " << int(got.r) << "," << int(got.g) << ","
                                       << int(got.b) << "," << int(got.a);
  }
  // The label's text is drawn: dark pixels in its middle band.
  int dark = 0;
  for (int x = 0; x < 240; ++x) {
    Pixel px = shot->pixelAt(x, 30);
    if (px.r < 100 && px.g < 100 && px.b < 100) ++dark;
  }
  EXPECT_GT(dark, 0) << "label text";
  // And the button's title: light pixels inside the blue band.
  int light = 0;
  for (int x = 0; x < 240; ++x) {
    for (int y = 62; y < 118; ++y) {
      Pixel px = shot->pixelAt(x, y);
      if (px.r > 200 && px.g > 200) ++light;
    }
  }
  EXPECT_GT(light, 0) << "button title";
}

TEST(SnapshotTest, LayersDrawWithOpacityCornersMasksAndShapes) {
  auto root = std::make_shared<View>(Rect(0, 0, 100, 100));
  root->setBackgroundColor(Color::white());

  auto faded = std::make_shared<View>(Rect(0, 0, 50, 50));
  faded->setBackgroundColor(Color::black());
  faded->setAlpha(0.5);
  root->addSubview(faded);

  auto rounded = std::make_shared<View>(Rect(50, 0, 50, 50));
  rounded->setBackgroundColor(Color::blue());
  rounded->layer()->setCornerRadius(20);
  rounded->setClipsToBounds(true);
  root->addSubview(rounded);

  // A red square masked by a layer covering only its left half.
  auto masked = std::make_shared<View>(Rect(0, 50, 50, 50));
  masked->setBackgroundColor(Color::red());
  auto mask = Layer::create();
  mask->setFrame(Rect(0, 0, 25, 50));
  mask->setBackgroundColor(Color::black());
  masked->layer()->setMask(mask);
  root->addSubview(masked);

  // A ring stroked from twelve to three o'clock.
  auto ring = ShapeLayer::create();
  ring->setFrame(Rect(50, 50, 50, 50));
  ring->setPath(Path::arc(Point(25, 25), 20, -M_PI / 2, 3 * M_PI / 2, true));
  ring->setFillColor(std::nullopt);
  ring->setStrokeColor(Color::black());
  ring->setLineWidth(4);
  ring->setStrokeEnd(0.25);
  root->layer()->addSublayer(ring);

  BitmapRef shot = decoded(snapshotPNG(*root, 1.0));
  ASSERT_NE(shot, nullptr);
  EXPECT_EQ(shot->width(), 100);
  Pixel grey = shot->pixelAt(25, 25);
  EXPECT_NEAR(grey.r, 128, 3) << "half-transparent black over white";
  EXPECT_TRUE(near(shot->pixelAt(75, 25), kBlue)) << "inside the rounded box";
  EXPECT_TRUE(near(shot->pixelAt(51, 1), kWhite)) << "cut corner";
  EXPECT_TRUE(near(shot->pixelAt(10, 75), kRed)) << "under the mask";
  EXPECT_TRUE(near(shot->pixelAt(40, 75), kWhite)) << "outside the mask";
  EXPECT_TRUE(near(shot->pixelAt(75 + 14, 75 - 14), kBlack)) << "on the first quarter of the ring";
  EXPECT_TRUE(near(shot->pixelAt(75 - 14, 75 + 14), kWhite)) << "past strokeEnd";
  EXPECT_TRUE(near(shot->pixelAt(75, 75), kWhite)) << "no fill";
}

TEST(SnapshotTest, HiddenViewsAndTransformsAsOnScreen) {
  auto root = std::make_shared<View>(Rect(0, 0, 40, 40));
  root->setBackgroundColor(Color::white());
  auto hidden = std::make_shared<View>(Rect(0, 0, 40, 40));
  hidden->setBackgroundColor(Color::red());
  hidden->setHidden(true);
  root->addSubview(hidden);
  auto scaled = std::make_shared<View>(Rect(15, 15, 10, 10));
  scaled->setBackgroundColor(Color::blue());
  scaled->setTransform(AffineTransform::makeScale(2, 2));  // about its centre: 10..30
  root->addSubview(scaled);
  BitmapRef shot = decoded(snapshotPNG(*root, 1.0));
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(near(shot->pixelAt(2, 2), kWhite));
  EXPECT_TRUE(near(shot->pixelAt(11, 11), kBlue));
  EXPECT_TRUE(near(shot->pixelAt(28, 28), kBlue));
  EXPECT_TRUE(near(shot->pixelAt(32, 32), kWhite));
}

// The screen with an alert: what lies behind dimmed, the alert's box light,
// its secure field showing a dot per typed character inside a drawn box, and
// its buttons' titles in the tint, not as text in brackets.
TEST(SnapshotTest, AnAlertDimsTheScreenAndShowsItsFieldAndButtons) {
  auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  window->setBackgroundColor(Color::white());
  window->makeKeyAndVisible();
  auto plain = screenSnapshotContext(*window, 1);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(near(plain->makeImage()->bitmap()->pixelAt(5, 5), kWhite));

  auto alert = AlertView::make("Password", "Enter the password", nullptr, std::string("Cancel"), {"OK"});
  alert->setAlertViewStyle(AlertViewStyle::SecureTextInput);
  alert->show();
  BitmapRef empty = screenSnapshotContext(*window, 1)->makeImage()->bitmap();
  ASSERT_TRUE(alert->textFieldAtIndex(0)->typeText("secret"));
  BitmapRef shot = screenSnapshotContext(*window, 1)->makeImage()->bitmap();
  ASSERT_TRUE(shot);
  // Behind the alert: white dimmed to 60 %.
  EXPECT_TRUE(near(shot->pixelAt(5, 5), Pixel{153, 153, 153, 255}, 3));
  EXPECT_TRUE(near(shot->pixelAt(315, 475), Pixel{153, 153, 153, 255}, 3));
  // The field lies inside the alert's light box.
  const Rect field = alert->textFieldAtIndex(0)->frame();
  ASSERT_GT(field.size.width, 100);
  EXPECT_GT(shot->pixelAt(static_cast<int>(field.origin.x) - 4, static_cast<int>(field.midY())).r, 230);
  auto darkIn = [](const BitmapRef& b, Rect r) {
    int dark = 0;
    for (int x = static_cast<int>(r.origin.x) + 2; x < static_cast<int>(r.maxX()) - 2; ++x) {
      for (int y = static_cast<int>(r.origin.y) + 2; y < static_cast<int>(r.maxY()) - 2; ++y) {
        const Pixel p = b->pixelAt(x, y);
        if (p.r < 100 && p.g < 100 && p.b < 100) ++dark;
      }
    }
    return dark;
  };
  EXPECT_EQ(darkIn(empty, field), 0);
  EXPECT_GT(darkIn(shot, field), 6);
  // The field's box: its edge darker than the alert's ground.
  const Pixel edge = shot->pixelAt(static_cast<int>(field.midX()), static_cast<int>(field.origin.y));
  EXPECT_LT(edge.r, 235);
  // The buttons below the field: titles in the tint (blue over red).
  int tinted = 0;
  for (int x = static_cast<int>(field.origin.x); x < static_cast<int>(field.maxX()); ++x) {
    for (int y = static_cast<int>(field.maxY()); y < static_cast<int>(field.maxY()) + 80 && y < 480; ++y) {
      const Pixel p = shot->pixelAt(x, y);
      if (p.b > 200 && p.r < 120) ++tinted;
    }
  }
  EXPECT_GT(tinted, 20);
  alert->dismissWithClickedButtonIndex(0, false);
}

// A busy indicator laid over a screen (a large white wheel on a translucent
// dark square, as the security SDK shows one) is drawn the first time it is
// shown, although nothing about it was set: the wheel at its own size in
// the middle, the square's dark ground round it.
TEST(SnapshotTest, AnActivityIndicatorShowsItsWheel) {
  auto window = std::make_shared<Window>(Rect(0, 0, 200, 200));
  window->setBackgroundColor(Color::white());
  window->makeKeyAndVisible();
  auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorStyle::WhiteLarge);
  spinner->setFrame(Rect(0, 0, 100, 100));
  spinner->setCenter(window->center());
  spinner->setBackgroundColor(Color(0, 0, 0, 0.6));
  window->addSubview(spinner);
  BitmapRef stopped = snapshotImage(*window, 1)->bitmap();
  EXPECT_TRUE(near(stopped->pixelAt(100, 100), kWhite));  // hidden while stopped
  spinner->startAnimating();
  BitmapRef shot = snapshotImage(*window, 1)->bitmap();
  const Pixel ground{102, 102, 102, 255};
  EXPECT_TRUE(near(shot->pixelAt(55, 55), ground, 3));
  EXPECT_TRUE(near(shot->pixelAt(145, 145), ground, 3));
  EXPECT_TRUE(near(shot->pixelAt(5, 5), kWhite));
  // The wheel's spokes: light pixels within the 37-point wheel, none past it.
  auto light = [&](int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += shot->pixelAt(x, y).r > 160 ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(light(82, 82, 118, 118), 40);
  EXPECT_EQ(light(55, 55, 80, 80), 0);
  EXPECT_EQ(light(121, 121, 145, 145), 0);
}

// A view whose picture is brought up to date when the test says so (as a
// web view's page is painted on its own thread).
class PaintedLater : public View {
 public:
  using View::View;
  void updatePicture(std::function<void()> done) override { pending.push_back(std::move(done)); }
  std::vector<std::function<void()>> pending;
};

// whenPicturesCurrent waits for every view however long it takes and says
// so; only a view that never answers within the guard makes it answer false
// (a picture then would show a state already past), and once only.
TEST(SnapshotTest, PicturesCurrentWaitsForEveryViewAndSaysWhetherAllAnswered) {
  ScopedVirtualClock clock;
  auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
  auto slow = std::make_shared<PaintedLater>(Rect(0, 0, 50, 50));
  auto slower = std::make_shared<PaintedLater>(Rect(0, 0, 10, 10));
  window->addSubview(slow);
  slow->addSubview(slower);
  constexpr double kGuard = 30;

  // Both answer, long after the request (but within the guard): true.
  std::vector<bool> answers;
  const double guardDate = Clock::monotonic() + kGuard;
  whenPicturesCurrent(*window, [&](bool current) { answers.push_back(current); }, kGuard);
  ASSERT_EQ(slow->pending.size(), 1u);
  ASSERT_EQ(slower->pending.size(), 1u);
  clock.advance(kGuard - 1);
  mainTurn();
  EXPECT_TRUE(answers.empty()) << "not before every view answered";
  slow->pending[0]();
  mainTurn();
  EXPECT_TRUE(answers.empty()) << "not before every view answered";
  slower->pending[0]();
  EXPECT_TRUE(answers.empty()) << "never inside the view's own call";
  mainTurn();
  EXPECT_EQ(answers, std::vector<bool>{true});
  // Its guard is not left pending.
  for (double date : Clock::pendingDeadlines()) EXPECT_NE(date, guardDate);

  // One view never answers: false at the guard, and a late answer changes
  // nothing.
  slow->pending.clear();
  slower->pending.clear();
  answers.clear();
  whenPicturesCurrent(*window, [&](bool current) { answers.push_back(current); }, kGuard);
  slow->pending.at(0)();
  clock.advance(kGuard - 0.001);
  mainTurn();
  EXPECT_TRUE(answers.empty());
  clock.advance(0.001);
  mainTurn();
  mainTurn();
  EXPECT_EQ(answers, std::vector<bool>{false});
  slower->pending.at(0)();
  mainTurn();
  EXPECT_EQ(answers, std::vector<bool>{false});
}

}  // namespace
}  // namespace pf
