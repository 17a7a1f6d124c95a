/*
 * Checks how image data is opened as a source of frames, using GIFs built in memory by writeGif().
 * One group of cases compares composed canvases, where a frame's picture depends on the frames
 * before it and on their disposal modes. Others read delays and loop counts, request frames from
 * several threads, and feed in still formats and damaged data. The last one covers
 * FakeImageSource, whose frames, delays and counters a test sets or reads directly.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/graphics/FakeImageSource.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageSource.h"
#include "tests/platform/graphics/GifWriter.h"
#include "tests/platform/graphics/Pixels.h"

namespace pf {
namespace {

using testing::GifFrameSpec;

using testing::kRed;
using testing::kGreen;
using testing::kBlue;
using testing::kNone;

// A 4x4 canvas: frame 0 all red; frame 1 a green 2x2 square at the top left
// whose pixel (1,1) is transparent, with the given disposal; frame 2 one
// blue pixel at (3,3) and no control block.
ImageData threeFrameGif(int secondDisposal, std::optional<int> loops = 3) {
  // The last three values are disposal, delay in hundredths of a second, and transparent index.
  // The 5 and 1 used for the first two frames are what the delay test reads back.
  GifFrameSpec f0{0, 0, 4, 4, std::vector<std::uint8_t>(16, 1), true, 1, 5, -1};
  GifFrameSpec f1{0, 0, 2, 2, {2, 2, 2, 0}, true, secondDisposal, 1, 0};
  GifFrameSpec f2{3, 3, 1, 1, {3}, false, 0, 0, -1};
  return testing::writeGif(4, 4, {f0, f1, f2}, loops);
}

TEST(ImageSourceTest, GifFramesAreComposedPerDisposalMode) {
  struct Case {
    int disposal;
    Pixel topLeftInLastFrame;
  };
  // Only frame 1's disposal varies. It takes effect after frame 1 has been shown, so its result is
  // visible in frame 2 and not in frame 1 itself.
  const Case cases[] = {
      {0, kGreen},  // unspecified: the frame stays
      {1, kGreen},  // do not dispose
      {2, kNone},   // restore to background: transparent
      {3, kRed},    // restore to previous: the red of frame 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposal);
    ImageSourcePtr source = ImageSource::createWithData(threeFrameGif(c.disposal));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->type(), kUTTypeGIF);
    ASSERT_EQ(source->count(), 3u);

    BitmapRef f0 = source->createImageAtIndex(0);
    BitmapRef f1 = source->createImageAtIndex(1);
    BitmapRef f2 = source->createImageAtIndex(2);
    ASSERT_TRUE(f0 && f1 && f2);
    EXPECT_EQ(f0->size(), Size(4, 4));
    EXPECT_EQ(f0->pixelAt(0, 0), kRed);
    EXPECT_EQ(f1->pixelAt(0, 0), kGreen);
    EXPECT_EQ(f1->pixelAt(1, 1), kRed);  // transparent index shows the canvas
    EXPECT_EQ(f1->pixelAt(3, 3), kRed);

    EXPECT_EQ(f2->pixelAt(0, 0), c.topLeftInLastFrame);
    // Frame 1 left this pixel untouched, so the red of frame 0 stays in the other modes. Mode 2
    // clears the frame's whole 2x2 rectangle, including pixels the frame did not paint.
    EXPECT_EQ(f2->pixelAt(1, 1), c.disposal == 2 ? kNone : kRed);
    // This pixel lies outside frame 1's rectangle, so no disposal mode may change it.
    EXPECT_EQ(f2->pixelAt(2, 2), kRed);
    EXPECT_EQ(f2->pixelAt(3, 3), kBlue);

    // Out of order and again: the cached canvas gives the same pictures.
    EXPECT_EQ(source->createImageAtIndex(0)->rgbaBytes(), f0->rgbaBytes());
    EXPECT_EQ(source->createImageAtIndex(2)->rgbaBytes(), f2->rgbaBytes());
    // Going back from frame 2 to frame 1 cannot continue from the later canvas, as disposal has
    // already altered it; the result must still equal the first one.
    EXPECT_EQ(source->createImageAtIndex(1)->rgbaBytes(), f1->rgbaBytes());
    // Valid indices are 0 to 2; one past the end gives null.
    EXPECT_EQ(source->createImageAtIndex(3), nullptr);
  }
}

TEST(ImageSourceTest, GifDelaysAndLoopCount) {
  ImageSourcePtr source = ImageSource::createWithData(threeFrameGif(1, 3));
  ASSERT_NE(source, nullptr);
  ImageSourceProperties file = source->properties();
  EXPECT_TRUE(file.gifPresent);
  EXPECT_EQ(file.gifLoopCount, std::optional<std::uint32_t>(3));

  // 5 cs stays 0.05 s; 1 cs is 0.01 s unclamped and 0.1 s clamped.
  ImageFrameProperties p0 = source->propertiesAtIndex(0);
  ASSERT_TRUE(p0.gif);
  EXPECT_EQ(p0.pixelWidth, 4);
  EXPECT_DOUBLE_EQ(*p0.gif->unclampedDelayTime, 0.05);
  EXPECT_DOUBLE_EQ(*p0.gif->delayTime, 0.05);
  ImageFrameProperties p1 = source->propertiesAtIndex(1);
  EXPECT_DOUBLE_EQ(*p1.gif->unclampedDelayTime, 0.01);
  EXPECT_DOUBLE_EQ(*p1.gif->delayTime, 0.1);
  // No control block: a GIF entry without delays.
  ImageFrameProperties p2 = source->propertiesAtIndex(2);
  ASSERT_TRUE(p2.gif);
  EXPECT_FALSE(p2.gif->unclampedDelayTime);
  EXPECT_FALSE(p2.gif->delayTime);
  // An index out of range gives properties without a GIF entry, so callers must test gif before
  // reading a delay.
  EXPECT_FALSE(source->propertiesAtIndex(7).gif);

  // Loop count 0 (endless) is present; no NETSCAPE block is absent.
  EXPECT_EQ(ImageSource::createWithData(threeFrameGif(1, 0))->properties().gifLoopCount,
            std::optional<std::uint32_t>(0));
  EXPECT_FALSE(ImageSource::createWithData(threeFrameGif(1, std::nullopt))->properties().gifLoopCount);
}

TEST(ImageSourceTest, ZeroDelayIsClampedAndFramesCanBeMadeFromManyThreads) {
  // The delays are 0, 11 and 2 hundredths. Disposal modes 2 and 3 on the later frames make the
  // canvas depend on the order in which frames are composed.
  GifFrameSpec a{0, 0, 2, 2, {1, 1, 1, 1}, true, 1, 0, -1};
  GifFrameSpec b{0, 0, 1, 1, {2}, true, 2, 11, -1};
  GifFrameSpec c{1, 1, 1, 1, {3}, true, 3, 2, -1};
  ImageSourcePtr source = ImageSource::createWithData(testing::writeGif(2, 2, {a, b, c}, std::nullopt));
  ASSERT_NE(source, nullptr);
  EXPECT_DOUBLE_EQ(*source->propertiesAtIndex(0).gif->unclampedDelayTime, 0.0);
  EXPECT_DOUBLE_EQ(*source->propertiesAtIndex(0).gif->delayTime, 0.1);
  EXPECT_DOUBLE_EQ(*source->propertiesAtIndex(1).gif->delayTime, 0.11);
  // 2 hundredths is kept as it is, while 0 here and 1 in the test above are raised to 0.1 s.
  EXPECT_DOUBLE_EQ(*source->propertiesAtIndex(2).gif->delayTime, 0.02);

  std::vector<std::vector<std::uint8_t>> expected;
  // The reference pictures are made on one thread first, so a mismatch below can only come from
  // later requests.
  for (std::size_t i = 0; i < 3; ++i) expected.push_back(source->createImageAtIndex(i)->rgbaBytes());
  std::vector<std::thread> threads;
  std::atomic<int> mismatches{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. The rest is
    // captured by reference, which holds because the threads are joined before those variables go
    // away.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 60; ++k) {
        // Adding t staggers the threads: at k = 0 they ask for frames 0, 1, 2 and 0, so requests
        // for different frames can overlap on the shared source.
        std::size_t i = static_cast<std::size_t>((k + t) % 3);
        if (source->createImageAtIndex(i)->rgbaBytes() != expected[i]) ++mismatches;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ImageSourceTest, StillFormatsAndBadData) {
  BitmapRef px = Bitmap::filled(3, 2, Color::blue());
  ImageSourcePtr png = ImageSource::createWithData(encodePNG(*px));
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->type(), kUTTypePNG);
  EXPECT_EQ(png->count(), 1u);
  EXPECT_FALSE(png->properties().gifPresent);
  EXPECT_FALSE(png->propertiesAtIndex(0).gif);
  EXPECT_EQ(png->propertiesAtIndex(0).pixelWidth, 3);
  EXPECT_TRUE(typeConformsTo(png->type(), kUTTypeImage));
  EXPECT_FALSE(typeConformsTo(png->type(), kUTTypeGIF));

  EXPECT_EQ(ImageSource::createWithData({}), nullptr);
  // A valid signature with only two bytes after it is no complete screen header, so there is no
  // source at all.
  EXPECT_EQ(ImageSource::createWithData({'G', 'I', 'F', '8', '9', 'a', 1, 2}), nullptr);
  // Only the trailer missing: every frame is still there.
  ImageData noTrailer = threeFrameGif(1);
  // The trailer is the single byte written when the file is closed, so dropping one byte leaves
  // all frame data intact.
  noTrailer.pop_back();
  ASSERT_NE(ImageSource::createWithData(noTrailer), nullptr);
  EXPECT_EQ(ImageSource::createWithData(noTrailer)->count(), 3u);
  // A canvas of 65535 x 65535 is refused before anything is allocated.
  ImageData huge = threeFrameGif(1);
  // Bytes 6 to 9 follow the six-byte signature and hold the canvas width and height, two bytes
  // each.
  huge[6] = huge[7] = huge[8] = huge[9] = 0xFF;
  EXPECT_EQ(ImageSource::createWithData(huge), nullptr);

  ImageData truncated = threeFrameGif(1);
  truncated.resize(truncated.size() / 3);
  ImageSourcePtr partial = ImageSource::createWithData(truncated);
  // The cut may fall before or inside the first frame, so a null source is accepted too. If there
  // is a source, it must have a frame 0 that can be made.
  if (partial) {
    // What survives is whole frames only.
    EXPECT_LT(partial->count(), 3u);
    EXPECT_NE(partial->createImageAtIndex(0), nullptr);
  }

  // The first frame is what a still image of GIF data shows.
  ImagePtr still = Image::withData(threeFrameGif(2));
  ASSERT_NE(still, nullptr);
  EXPECT_EQ(still->bitmap()->pixelAt(0, 0), kRed);
  // The data has three frames, yet withData() makes a plain image with no animation frames.
  EXPECT_TRUE(still->images().empty());
}

TEST(ImageSourceTest, FakeSourceSetsDelaysIndependentlyAndCountsFrames) {
  FakeImageSource fake;
  // The first delay is the clamped one, the second the unclamped. A GIF file with a zero delay
  // would report 0.1 for the former, so only the fake can produce this pair.
  fake.addFrame(Bitmap::filled(2, 2, Color::red()), 0.05, 0.0);
  // A frame may be added without a bitmap or delays. It still counts as a frame, and asking for it
  // below gives a picture, not null.
  fake.addFrame(nullptr, std::nullopt, std::nullopt);
  fake.setLoopCount(2);
  EXPECT_EQ(fake.count(), 2u);
  EXPECT_EQ(fake.properties().gifLoopCount, std::optional<std::uint32_t>(2));
  EXPECT_DOUBLE_EQ(*fake.propertiesAtIndex(0).gif->delayTime, 0.05);
  EXPECT_DOUBLE_EQ(*fake.propertiesAtIndex(0).gif->unclampedDelayTime, 0.0);
  EXPECT_FALSE(fake.propertiesAtIndex(1).gif->delayTime);

  EXPECT_EQ(fake.totalImagesMade(), 0);
  EXPECT_EQ(fake.createImageAtIndex(0)->pixelAt(1, 1), kRed);
  fake.createImageAtIndex(0);
  EXPECT_NE(fake.createImageAtIndex(1), nullptr);
  EXPECT_EQ(fake.createImageAtIndex(5), nullptr);
  EXPECT_EQ(fake.imagesMade(0), 2);
  EXPECT_EQ(fake.imagesMade(1), 1);
  // Two requests for frame 0 and one for frame 1 make 3; the request for index 5 is not counted.
  EXPECT_EQ(fake.totalImagesMade(), 3);

  FakeImageSource png(kUTTypePNG);
  // gifPresent follows the type given to the constructor.
  EXPECT_FALSE(png.properties().gifPresent);
}

}  // namespace
}  // namespace pf
