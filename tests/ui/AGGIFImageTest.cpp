/*
 * Checks how an animated GIF is turned into frames with timings, and how an image view plays them.
 * The first tests build images from in-memory frame sources, encoded bytes, files and bundle
 * names, and look at delays, scale, loop count and the number of decodes. The view tests then
 * drive playback through the view's display link, either by ticking it by hand or by moving a
 * virtual clock and giving the main loop a turn. No test depends on real time passing, so frame
 * positions can be compared exactly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/graphics/FakeImageSource.h"
#include "tests/platform/graphics/GifWriter.h"
#include "tests/ui/UIFixtures.h"
#include "ui/AGGIFImage.h"
#include "ui/AGImageView.h"

namespace ui {
namespace {

using pf::Rect;
using testing::mainTurn;

// A source of `n` 2x2 frames, each with the given delays.
std::shared_ptr<pf::FakeImageSource> fakeGif(std::size_t n, std::optional<double> delay,
                                             std::optional<double> unclamped,
                                             std::optional<std::uint32_t> loops = std::nullopt) {
  auto source = std::make_shared<pf::FakeImageSource>();
  for (std::size_t i = 0; i < n; ++i) {
    // The frame index is stored in the blue channel, so frames differ in content: frame 3 has blue
    // 3/255.
    source->addFrame(pf::Bitmap::filled(2, 2, pf::Color(0, 0, i / 255.0, 1)), delay, unclamped);
  }
  source->setLoopCount(loops);
  return source;
}

// Encodes real GIF bytes, so that the tests using it go through actual parsing instead of a fake
// source. Each frame needs width times height indices, here four, and frame i is filled with index
// 1 + i % 3, giving 1, 2, 3, 1 and so on.
std::vector<std::uint8_t> realGif(int frames, int centiseconds) {
  std::vector<pf::testing::GifFrameSpec> specs;
  for (int i = 0; i < frames; ++i) {
    pf::testing::GifFrameSpec f;
    f.width = 2;
    f.height = 2;
    f.indices = std::vector<std::uint8_t>(4, static_cast<std::uint8_t>(1 + i % 3));
    f.delayCentiseconds = centiseconds;
    specs.push_back(f);
  }
  return pf::testing::writeGif(2, 2, specs, 0);
}

// An unclamped delay above 0 is taken first, then the plain delay. With neither, or with a result
// below 0.02 s, the frame lasts 0.1 s. The last two rows pin the limit from both sides: 0.02 is
// kept, while 0.0199 becomes 0.1 even though a delay of 0.5 is present.
TEST(AGGIFImageTest, FrameDelayRules) {
  struct Case {
    std::optional<double> delay;
    std::optional<double> unclamped;
    double expected;
  };
  const Case cases[] = {
      {0.05, 0.0, 0.05},           // unclamped 0 falls back to the delay
      {std::nullopt, std::nullopt, 0.1},  // no delay entries at all
      {0.01, 0.01, 0.1},            // too short
      {std::nullopt, 0.0, 0.1},     // no delay to fall back on
      {0.5, 0.02, 0.02},            // the unclamped delay wins when above 0
      {0.5, 0.0199, 0.1},
  };
  for (const auto& c : cases) {
    auto image = AGGIFImage::initWithCGImageSource(fakeGif(3, c.delay, c.unclamped), 1.0);
    ASSERT_NE(image, nullptr);
    for (double d : image->frameDurations()) EXPECT_DOUBLE_EQ(d, c.expected);
    // The total is the sum over three frames, so the 0.02 row gives 0.06 s. The image's own
    // duration must agree with it.
    EXPECT_DOUBLE_EQ(image->totalDuration(), 3 * c.expected);
    EXPECT_DOUBLE_EQ(image->duration(), 3 * c.expected);
  }
}

// The source counts the images it makes. Five after loading means that each frame was decoded up
// front, and still five after ten lookups means that lookups are served from stored frames.
TEST(AGGIFImageTest, ShortGifDecodesEverythingAtLoadAndNeverQueues) {
  auto source = fakeGif(5, 0.1, 0.1, 3);
  auto image = AGGIFImage::initWithCGImageSource(source, 2.0);
  EXPECT_EQ(image->loopCount(), 3u);
  EXPECT_EQ(source->totalImagesMade(), 5);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_NE(image->getFrameWithIndex(i), nullptr);
    EXPECT_NE(image->getFrameWithIndex(i), nullptr) << "a short GIF keeps every frame";
  }
  EXPECT_EQ(source->totalImagesMade(), 5);
  EXPECT_EQ(image->size(), pf::Size(1, 1)) << "2 x 2 pixels at scale 2";
  EXPECT_EQ(image->scale(), 2.0);
  // Valid indices are 0 to 4; one past the end gives null.
  EXPECT_EQ(image->getFrameWithIndex(5), nullptr);
}

TEST(AGGIFImageTest, FilesAndData) {
  pf::testing::TempDir dir;
  auto gif = realGif(3, 5);
  ASSERT_FALSE(gif.empty());
  for (const char* name : {"anim@2X.gif", "anim@2x.gif", "x@2xy.gif", "plain.gif"}) {
    std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()),
                                                static_cast<std::streamsize>(gif.size()));
    // The factory returns the general image type, so the cast is what tells an animated GIF from a
    // still image.
    auto image = std::dynamic_pointer_cast<const AGGIFImage>(AGGIFImage::imageWithContentsOfFile(path));
    ASSERT_NE(image, nullptr) << name;
    EXPECT_EQ(image->scale(), std::string(name) == "plain.gif" ? 1.0 : 2.0) << name;
    EXPECT_EQ(image->frameCount(), 3u);
    // GIF delays are in hundredths of a second, so 5 becomes 0.05 s.
    EXPECT_DOUBLE_EQ(image->frameDurations()[0], 0.05);
    EXPECT_EQ(image->loopCount(), 0u);
  }
  // One frame, or no GIF at all: an ordinary still image.
  auto still = AGGIFImage::imageWithData(realGif(1, 5));
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<const AGGIFImage>(still), nullptr);
  auto png = pf::Image::withBitmap(pf::Bitmap::filled(3, 3, pf::Color::red()))->pngData();
  auto fromPng = AGGIFImage::imageWithData(png);
  ASSERT_NE(fromPng, nullptr);
  EXPECT_EQ(std::dynamic_pointer_cast<const AGGIFImage>(fromPng), nullptr);
  // Empty data, a missing file and an unknown name each give null, not an empty image.
  EXPECT_EQ(AGGIFImage::imageWithData({}), nullptr);
  EXPECT_EQ(AGGIFImage::imageWithContentsOfFile(dir.file("missing.gif")), nullptr);
  EXPECT_EQ(AGGIFImage::imageNamed("no-such-file.gif"), nullptr);

  // By name, from the bundle's own directory.
  ::setenv("BRENOXA_RESOURCES", dir.path().c_str(), 1);
  // The reset must follow the change of the variable, so that the main bundle is looked up again
  // with the temporary directory.
  pf::Bundle::resetMain();
  auto named = std::dynamic_pointer_cast<const AGGIFImage>(AGGIFImage::imageNamed("anim@2x.gif"));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->scale(), 2.0);
  EXPECT_EQ(AGGIFImage::imageNamed("missing.gif"), nullptr);
  ::unsetenv("BRENOXA_RESOURCES");
  // Reset once more after the variable is gone, or later tests in this process could go on using
  // this test's directory.
  pf::Bundle::resetMain();
}

class AGImageViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    parent = pf::View::make(Rect(0, 0, 100, 100));
    view = pf::View::make<AGImageView>(Rect(0, 0, 10, 10));
    parent->addSubview(view);
  }
  // Declared first and therefore destroyed last, so the view and its parent are released while the
  // virtual clock is still in place.
  pf::ScopedVirtualClock clock;
  pf::ViewPtr parent;
  std::shared_ptr<AGImageView> view;
};

// Ten frames of 0.125 s last 1.25 s. A tick of 3 s is cut to 1 s, which moves 1 / 0.125 = 8 frames
// on and leaves nothing over. The delay is exact in binary, so the remainder can be compared with
// 0.
TEST_F(AGImageViewTest, ASlowTickCountsForOneSecond) {
  auto image = AGGIFImage::initWithCGImageSource(fakeGif(10, 0.125, 0.125), 1.0);
  view->setImage(image);
  EXPECT_EQ(view->image(), image);
  EXPECT_TRUE(view->isAnimating());
  auto link = view->displayLink();
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->tick(3.0));
  EXPECT_EQ(view->currentFrameIndex(), 8u) << "1 s of 0.125 s frames";
  EXPECT_DOUBLE_EQ(view->accumulator(), 0);
  EXPECT_EQ(view->currentFrame(), image->getFrameWithIndex(8));
  // Drawing hands the current frame to the layer as its contents.
  view->displayLayer(*view->layer());
  EXPECT_EQ(view->layer()->contents(), view->currentFrame());
  EXPECT_EQ(view->sizeThatFits(pf::Size()), pf::Size(2, 2));
}

// One pass is 4 x 0.25 = 1 s, so each one-second tick plays a whole pass and lowers the countdown
// by one: 2, 1, 0.
TEST_F(AGImageViewTest, LoopCountTwoStopsOnTheLastFrame) {
  auto image = AGGIFImage::initWithCGImageSource(fakeGif(4, 0.25, 0.25, 2), 1.0);
  view->setImage(image);
  EXPECT_EQ(view->loopCountdown(), 2u);
  auto link = view->displayLink();
  // The loop ends when the link refuses a tick. The bound of 10 keeps the test finite if playback
  // fails to stop.
  for (int i = 0; i < 10 && link->tick(1.0); ++i) {
  }
  EXPECT_FALSE(view->isAnimating());
  EXPECT_EQ(view->currentFrameIndex(), 4u) << "the index stays past the end";
  EXPECT_EQ(view->currentFrame(), image->getFrameWithIndex(3)) << "showing the last frame";
  EXPECT_EQ(view->loopCountdown(), 0u);
  EXPECT_EQ(link->frameCount(), 2u) << "two passes of one second";
}

TEST_F(AGImageViewTest, EndlessWithoutLoopCountAndTheLinkFollowsTheVirtualClock) {
  auto image = AGGIFImage::initWithCGImageSource(fakeGif(3, 0.1, 0.1), 1.0);
  view->setImage(image);
  EXPECT_EQ(view->loopCountdown(), AGImageView::kEndless);
  for (int i = 0; i < 60; ++i) {
    // Each step is slightly longer than a sixtieth of a second, so that rounding cannot leave the
    // link just short of its next due time.
    clock.advance(1.0 / 60.0 + 1e-9);
    mainTurn();
  }
  // About 60 frames are expected; the lower bound leaves some slack. One second covers more than
  // three passes of 0.3 s, so the index must have wrapped to stay below 3.
  EXPECT_GT(view->displayLink()->frameCount(), 50u);
  EXPECT_TRUE(view->isAnimating());
  EXPECT_LT(view->currentFrameIndex(), 3u);

  view->stopAnimating();
  EXPECT_FALSE(view->isAnimating());
  view->startAnimating();
  EXPECT_TRUE(view->isAnimating());

  view->setRunLoopMode("tracking");
  EXPECT_EQ(view->displayLink()->modes(), (std::vector<std::string>{"tracking"}));
}

TEST_F(AGImageViewTest, LinkIsInvalidatedAfterRemovalFromTheSuperview) {
  view->setImage(AGGIFImage::initWithCGImageSource(fakeGif(3, 0.1, 0.1), 1.0));
  // The link is held here because the view lets go of its own pointer, and its validity must still
  // be readable afterwards.
  auto link = view->displayLink();
  ASSERT_TRUE(link->isValid());
  view->removeFromSuperview();
  EXPECT_TRUE(link->isValid()) << "invalidated from the main queue";
  mainTurn();
  EXPECT_FALSE(link->isValid());
  EXPECT_EQ(view->displayLink(), nullptr);
}

TEST_F(AGImageViewTest, StillImagesBehaveAsInAPlainImageView) {
  auto still = pf::Image::withBitmap(pf::Bitmap::filled(3, 3, pf::Color::red()));
  view->setImage(AGGIFImage::initWithCGImageSource(fakeGif(3, 0.1, 0.1), 1.0));
  // Setting a still image over a running animation has to clear the animated image and stop
  // playback, or the next draw could show a GIF frame.
  view->setImage(still);
  EXPECT_EQ(view->image(), still);
  EXPECT_EQ(view->animatedImage(), nullptr);
  EXPECT_FALSE(view->isAnimating());
  view->displayLayer(*view->layer());
  EXPECT_EQ(view->layer()->contents(), still);
  view->setHighlighted(true);
  EXPECT_TRUE(view->isHighlighted());
}

}  // namespace
}  // namespace ui
