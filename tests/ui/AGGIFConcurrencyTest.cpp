// The GIF decode window: frames decoded on the image's serial queue while
// the caller's thread fetches and reads them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/graphics/FakeImageSource.h"
#include "ui/AGGIFImage.h"

namespace ui {
namespace {

std::shared_ptr<pf::FakeImageSource> fakeGif(std::size_t n) {
  auto source = std::make_shared<pf::FakeImageSource>();
  for (std::size_t i = 0; i < n; ++i) {
    // The blue value i / 255.0 differs from frame to frame; the double divisor avoids an integer
    // division that would make it 0.
    source->addFrame(pf::Bitmap::filled(2, 2, pf::Color(0, 0, i / 255.0, 1)), 0.1, 0.1);
  }
  return source;
}

// Waits (30 s real-time guard) until pred() holds.
bool waitFor(const std::function<bool()>& pred) {
  double deadline = pf::Clock::realMonotonic() + 30;
  while (!pred()) {
    // The deadline is checked only after pred() has failed, so a condition that already holds
    // returns at once.
    if (pf::Clock::realMonotonic() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(AGGIFWindowTest, LongGifKeepsASlidingWindowOfDecodedFrames) {
  auto source = fakeGif(30);
  auto image = AGGIFImage::initWithCGImageSource(source, 1.0);
  // Checked without waiting: the first ten frames must be decoded by the time
  // initWithCGImageSource returns.
  for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(image->isFrameDecoded(i), i < 10) << i;
  EXPECT_EQ(source->totalImagesMade(), 10);

  EXPECT_EQ(image->getFrameWithIndex(25), nullptr) << "entry 25 is a placeholder: returned as is";
  ASSERT_TRUE(waitFor([&] {
    return image->isFrameDecoded(26) && image->isFrameDecoded(27) && image->isFrameDecoded(28) &&
           image->isFrameDecoded(29);
  }));
  EXPECT_FALSE(image->isFrameDecoded(25));
  for (std::size_t k = 26; k < 30; ++k) EXPECT_EQ(source->imagesMade(k), 1) << k;
  // The ten frames after 25 are 26-29 and, wrapping round, 0-5. The latter are still decoded from
  // the start, so a count of 1 shows that they were not made again.
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(source->imagesMade(k), 1) << "already decoded";
  EXPECT_EQ(source->imagesMade(25), 0);

  // Fetching a decoded frame returns it and gives its entry back.
  auto frame = image->getFrameWithIndex(27);
  EXPECT_NE(frame, nullptr);
  // No wait is needed: the window after 27 is 28, 29 and 0-7, so the queue has no reason to refill
  // entry 27.
  EXPECT_FALSE(image->isFrameDecoded(27));
  EXPECT_TRUE(image->isFrameDecoded(0)) << "frame 0 always stays";
  EXPECT_NE(image->getFrameWithIndex(0), nullptr);
  EXPECT_TRUE(image->isFrameDecoded(0));
}

TEST(AGGIFWindowTest, FetchesFromSeveralThreadsWhileTheQueueDecodes) {
  auto source = fakeGif(40);
  auto image = AGGIFImage::initWithCGImageSource(source, 1.0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) {
      auto frames = image->frameList();
      // A failed ASSERT here leaves only the lambda; the main thread goes on and still joins.
      ASSERT_EQ(frames.size(), 40u);
      EXPECT_NE(frames[0], nullptr);
    }
  });
  for (int round = 0; round < 20; ++round) {
    // Results are ignored, as a fetch may meet a placeholder. Each round ends at 39, which fixes
    // the final window.
    for (std::size_t i = 0; i < 40; ++i) image->getFrameWithIndex(i);
  }
  stop = true;
  // Joined before the ASSERT below, whose early return would otherwise destroy a joinable thread
  // and terminate the program.
  reader.join();
  // The window ahead of the last fetch (39) wraps to frames 0-9.
  ASSERT_TRUE(waitFor([&] {
    for (std::size_t k = 0; k < 10; ++k) {
      if (!image->isFrameDecoded(k)) return false;
    }
    return true;
  }));
}

}  // namespace
}  // namespace ui
