// Frames played by a running session reach the output's delegate on its
// serial queue at the device's rate in virtual time; late frames are dropped.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/capture/CaptureSession.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"

namespace pf {
namespace {

struct Counter : CaptureVideoDataOutputDelegate {
  std::atomic<int> frames{0};
  std::atomic<bool> onQueue{true};
  std::atomic<bool> block{false};
  dispatch::QueuePtr queue;
  std::vector<PixelBufferRef> seen PF_GUARDED_BY(mutex);
  Mutex mutex;
  void captureOutputDidOutputSampleBuffer(CaptureVideoDataOutput&,
                                          const SampleBufferRef& sample) override {
    if (!dispatch::isCurrent(queue)) onQueue.store(false);
    {
      MutexLock lock(mutex);
      seen.push_back(sample->imageBuffer);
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
  session->addOutput(output);
  session->startRunning();
  for (int i = 1; i <= 4; ++i) {
    clock.advance(0.1);
    // The output counts a frame as in flight until the delegate's block has
    // returned: wait for that too, or the next frame is rightly dropped as late.
    ASSERT_TRUE(waitFor([&] {
      return counter->frames.load() == i && output->framesInFlight() == 0;
    })) << i;
  }
  EXPECT_TRUE(counter->onQueue.load());
  {
    MutexLock lock(counter->mutex);
    EXPECT_EQ(counter->seen, (std::vector<PixelBufferRef>{a, b, a, b}));  // in a loop
  }
  session->stopRunning();
  clock.advance(0.5);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(counter->frames.load(), 4);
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

}  // namespace
}  // namespace pf
