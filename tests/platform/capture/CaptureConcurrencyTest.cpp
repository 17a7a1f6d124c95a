// Frames played by a running session reach the output's delegate on its
// serial queue at the device's rate in virtual time; late frames are dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/capture/CaptureSession.h"
#include "platform/capture/CaptureVideoPreviewLayer.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/uikit/LayerRenderer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

struct Counter : CaptureVideoDataOutputDelegate {
  std::atomic<int> frames{0};
  std::atomic<bool> onQueue{true};
  std::atomic<bool> block{false};
  dispatch::QueuePtr queue;
  std::vector<PixelBufferRef> seen PF_GUARDED_BY(mutex);
  std::vector<double> times PF_GUARDED_BY(mutex);  // virtual time of each delivery
  Mutex mutex;
  void captureOutputDidOutputSampleBuffer(CaptureVideoDataOutput&,
                                          const SampleBufferRef& sample) override {
    if (!dispatch::isCurrent(queue)) onQueue.store(false);
    {
      MutexLock lock(mutex);
      seen.push_back(sample->imageBuffer);
      times.push_back(Clock::monotonic());
    }
    while (block.load()) std::this_thread::yield();
    frames.fetch_add(1);
  }
};

bool waitFor(const std::function<bool()>& pred) {
  const double end = Clock::realMonotonic() + 30;
  while (!pred()) {
    if (Clock::realMonotonic() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(CaptureFrames, RunningSessionPlaysFramesAtItsRateOnTheQueue) {
  ScopedVirtualClock clock;
  auto device = CaptureDevice::defaultDevice();
  auto a = PixelBuffer::create420(8, 8), b = PixelBuffer::create420(8, 8);
  device->setFrames({a, b}, 10);
  auto session = CaptureSession::create();
  session->addInput(CaptureDeviceInput::create(device));
  auto output = CaptureVideoDataOutput::create();
  auto counter = std::make_shared<Counter>();
  counter->queue = dispatch::createSerialQueue("frames");
  output->setSampleBufferDelegate(counter, counter->queue);
  // Late frames are kept here (dropping them has its own test below): how
  // late a frame is depends on thread timing this test does not control.
  output->setAlwaysDiscardsLateVideoFrames(false);
  session->addOutput(output);
  const double start = Clock::monotonic();
  session->startRunning();
  // Virtual time moves in small steps, and only while no frame is on its way:
  // the session schedules each frame relative to the time it reads, so an
  // advance racing with that read may make a frame a step late, never early.
  const double end = Clock::realMonotonic() + 30;
  while (counter->frames.load() < 4) {
    ASSERT_LT(Clock::realMonotonic(), end) << counter->frames.load() << " frames came";
    if (output->framesInFlight() == 0 && testing::deadlineArmedWithin(0.1)) clock.advance(0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  session->stopRunning();
  EXPECT_TRUE(counter->onQueue.load());
  {
    MutexLock lock(counter->mutex);
    ASSERT_GE(counter->seen.size(), 4u);
    EXPECT_EQ(std::vector<PixelBufferRef>(counter->seen.begin(), counter->seen.begin() + 4),
              (std::vector<PixelBufferRef>{a, b, a, b}));  // in a loop
    for (std::size_t k = 0; k < counter->times.size(); ++k) {
      EXPECT_GE(counter->times[k] - start, 0.1 * static_cast<double>(k + 1) - 1e-6)
          << "frame " << k + 1 << " came before its time";
    }
  }
  // A stopped session plays nothing more, however far time moves: the frame
  // it had scheduled falls due and is dropped (a session still playing would
  // deliver it, and the ones after it at once, time being far ahead).
  ASSERT_TRUE(waitFor([&] { return output->framesInFlight() == 0; }));
  const int played = counter->frames.load();
  clock.advance(0.5);
  ASSERT_TRUE(waitFor([&] {
    for (double due : Clock::pendingDeadlines()) {
      if (due <= Clock::monotonic()) return false;
    }
    return true;
  }));
  dispatch::sync(counter->queue, [] {});
  EXPECT_EQ(counter->frames.load(), played);
}

TEST(CaptureFrames, LateFramesAreDroppedWhileTheDelegateIsBusy) {
  auto output = CaptureVideoDataOutput::create();
  auto counter = std::make_shared<Counter>();
  counter->queue = dispatch::createSerialQueue("busy");
  output->setSampleBufferDelegate(counter, counter->queue);
  counter->block.store(true);
  auto frame = PixelBuffer::create420(4, 4);
  EXPECT_TRUE(output->deliverPixelBuffer(frame));
  EXPECT_FALSE(output->deliverPixelBuffer(frame));
  EXPECT_FALSE(output->deliverPixelBuffer(frame));
  EXPECT_EQ(output->droppedFrames(), 2u);
  counter->block.store(false);
  ASSERT_TRUE(waitFor([&] { return output->framesInFlight() == 0; }));
  // Keeping late frames queues them all.
  output->setAlwaysDiscardsLateVideoFrames(false);
  counter->block.store(true);
  EXPECT_TRUE(output->deliverPixelBuffer(frame));
  EXPECT_TRUE(output->deliverPixelBuffer(frame));
  counter->block.store(false);
  ASSERT_TRUE(waitFor([&] { return counter->frames.load() == 3; }));
  // Without a delegate nothing is delivered.
  output->setSampleBufferDelegate({}, counter->queue);
  EXPECT_FALSE(output->deliverPixelBuffer(frame));
}

// The preview layer shows the frame the camera played last, placed by its
// gravity: the whole frame inside the layer, or the layer filled.
TEST(CaptureFrames, ThePreviewShowsTheFrameTheCameraPlayedLast) {
  ScopedVirtualClock clock;
  auto device = CaptureDevice::defaultDevice();
  device->setFrames({PixelBuffer::fromBitmap(*Bitmap::filled(8, 4, Color::red()))}, 10);
  auto session = CaptureSession::create();
  session->addInput(CaptureDeviceInput::create(device));
  auto preview = CaptureVideoPreviewLayer::create(session);
  preview->setFrame(Rect(0, 0, 40, 40));
  auto draw = [&] {
    auto ctx = BitmapContext::createImageContext(Size(40, 40), false, 1);
    renderLayerInOwnSpace(*ctx, *preview);
    return ctx->makeImage()->bitmap();
  };
  EXPECT_EQ(draw()->pixelAt(20, 20).a, 0);  // nothing played yet
  session->startRunning();
  const double end = Clock::realMonotonic() + 30;
  while (!session->currentFrame()) {
    ASSERT_LT(Clock::realMonotonic(), end) << "no frame was played";
    if (testing::deadlineArmedWithin(0.1)) clock.advance(0.01);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  session->stopRunning();
  auto isRed = [](Pixel p) { return p.r > 240 && p.g < 20 && p.b < 20 && p.a == 255; };
  BitmapRef fitted = draw();
  EXPECT_TRUE(isRed(fitted->pixelAt(20, 20)));
  EXPECT_TRUE(isRed(fitted->pixelAt(1, 11)));
  EXPECT_EQ(fitted->pixelAt(20, 5).a, 0);  // above the 40 x 20 frame
  preview->setVideoGravity(kLayerVideoGravityResizeAspectFill);
  EXPECT_TRUE(isRed(draw()->pixelAt(20, 5)));
}

}  // namespace
}  // namespace pf
