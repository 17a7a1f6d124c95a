// The camera stand-in: 4:2:0 buffers from pictures and files, devices and
// their configuration lock, sessions and their notifications.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"
#include "platform/capture/CaptureVideoPreviewLayer.h"
#include "platform/capture/PixelBuffer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"

namespace pf {
namespace {

// Tests the capture classes from the bottom up: pixel buffers first, then devices, then sessions
// with their inputs, notifications and preview layer. The buffer tests mostly start from a
// one-colour opaque bitmap made here, so that the expected plane bytes can be worked out by hand.
// Device tests change settings on the default device, and one turns the capture facility off for
// the whole class and has to turn it on again. No test plays frames; the session test checks state
// and notifications directly after each call, without pumping a loop.
BitmapRef flat(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> px;
  for (int i = 0; i < w * h; ++i) px.insert(px.end(), {r, g, b, 255});
  // Rows are packed at four bytes a pixel with no padding, so a 33 x 17 picture passes 2244 bytes.
  return Bitmap::fromPixels(w, h, PixelFormat::RGBA8, px.data(), px.size(), w * 4);
}

TEST(PixelBuffer, GeometryOfBiPlanarFramesWithPaddedRows) {
  struct Case {
    int w, h;
    std::size_t lumaRow, chromaPairs, chromaRow, chromaRows;
  };
  // Chroma is halved both ways, rounding up, and rows are padded to 64 bytes. At 33 x 17 a luma
  // row takes 64 bytes, 17 chroma pairs need 34 bytes and also take 64, and 17 rows leave 9 chroma
  // rows. At 640 wide both rows are already a multiple of 64.
  for (const Case& c : {Case{640, 480, 640, 320, 640, 240}, Case{33, 17, 64, 17, 64, 9},
                        Case{1, 1, 64, 1, 64, 1}}) {
    auto buffer = PixelBuffer::fromBitmap(*flat(c.w, c.h, 0, 0, 0));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->pixelFormatType(), kPixelFormat420VideoRange);
    EXPECT_EQ(buffer->planeCount(), 2u);
    EXPECT_EQ(buffer->width(), std::size_t(c.w));
    EXPECT_EQ(buffer->bytesPerRowOfPlane(0), c.lumaRow);
    EXPECT_EQ(buffer->heightOfPlane(0), std::size_t(c.h));
    EXPECT_EQ(buffer->widthOfPlane(1), c.chromaPairs);
    EXPECT_EQ(buffer->bytesPerRowOfPlane(1), c.chromaRow);
    EXPECT_EQ(buffer->heightOfPlane(1), c.chromaRows);
    // Plane lengths count the padding: 33 x 17 gives 64 * 17 = 1088 bytes of luma and 64 * 9 = 576
    // of chroma.
    EXPECT_EQ(buffer->lengthOfPlane(0), c.lumaRow * c.h);
    EXPECT_EQ(buffer->lengthOfPlane(1), c.chromaRow * c.chromaRows);
  }
  // A zero width and a width of 16385 are both refused with a null buffer.
  EXPECT_FALSE(PixelBuffer::create420(0, 10));
  EXPECT_FALSE(PixelBuffer::create420(16385, 10));
}

TEST(PixelBuffer, Bt601VideoAndFullRange) {
  struct Case {
    std::uint8_t r, g, b;
    std::uint32_t format;
    std::uint8_t y, cb, cr;
  };
  // Video range puts black at 16 and white at 235, full range puts white at 255, and greys have
  // both chroma values at 128. Red in video range has luma 16 + 65.5, stored as 81, with Cb 128 -
  // 37.8, stored as 90, and Cr 128 + 112 = 240.
  for (const Case& c : {Case{0, 0, 0, kPixelFormat420VideoRange, 16, 128, 128},
                        Case{255, 255, 255, kPixelFormat420VideoRange, 235, 128, 128},
                        Case{255, 0, 0, kPixelFormat420VideoRange, 81, 90, 240},
                        Case{255, 255, 255, kPixelFormat420FullRange, 255, 128, 128}}) {
    auto buffer = PixelBuffer::fromBitmap(*flat(4, 4, c.r, c.g, c.b), c.format);
    ASSERT_TRUE(buffer->lockBaseAddress(1));
    // One row stride plus one is the pixel at (1, 1). The stride must be used, not the width of 4,
    // because rows are padded.
    EXPECT_EQ(buffer->baseAddressOfPlane(0)[buffer->bytesPerRowOfPlane(0) + 1], c.y);
    // The second plane interleaves Cb and Cr, so bytes 2 and 3 are the second pair of the first
    // chroma row.
    EXPECT_EQ(buffer->baseAddressOfPlane(1)[2], c.cb);
    EXPECT_EQ(buffer->baseAddressOfPlane(1)[3], c.cr);
    buffer->unlockBaseAddress(1);
    // And back, as a preview shows it.
    BitmapRef back = buffer->toBitmap();
    ASSERT_TRUE(back);
    const Pixel p = back->pixelAt(1, 1);
    // Rounding to 8 bits on the way there and back can shift a channel slightly, hence the
    // tolerance of 3.
    EXPECT_NEAR(p.r, c.r, 3);
    EXPECT_NEAR(p.g, c.g, 3);
    EXPECT_NEAR(p.b, c.b, 3);
    EXPECT_EQ(p.a, 255);
  }
  // A buffer whose planes do not hold its size has no picture.
  EXPECT_FALSE(PixelBuffer::withPlanes(8, 8, kPixelFormat420VideoRange, {PixelBuffer::Plane{8, 8, 8, {}}, {}})
                   ->toBitmap());
}

TEST(PixelBuffer, BaseAddressesOnlyWhileLocked) {
  auto buffer = PixelBuffer::create420(8, 8);
  EXPECT_FALSE(buffer->baseAddressOfPlane(0));
  EXPECT_TRUE(buffer->lockBaseAddress(1));
  // Locks are counted: two locks need two unlocks, and a third unlock reports failure.
  EXPECT_TRUE(buffer->lockBaseAddress(1));
  EXPECT_TRUE(buffer->unlockBaseAddress(1));
  EXPECT_TRUE(buffer->baseAddressOfPlane(0));  // still locked once
  // Even while locked, only planes 0 and 1 have an address.
  EXPECT_FALSE(buffer->baseAddressOfPlane(2));
  EXPECT_TRUE(buffer->unlockBaseAddress(1));
  EXPECT_FALSE(buffer->unlockBaseAddress(1));
  EXPECT_FALSE(buffer->baseAddressOfPlane(0));
  // A buffer made without planes has nothing to map, so locking it fails.
  auto empty = PixelBuffer::withPlanes(8, 8, kPixelFormat420VideoRange, {});
  EXPECT_FALSE(empty->lockBaseAddress(1));
}

TEST(PixelBuffer, FromImageFiles) {
  // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/brenoxa-capture-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string png = std::string(dir) + "/white.png";
  auto data = Image::withBitmap(flat(10, 6, 255, 255, 255))->pngData();
  FILE* f = std::fopen(png.c_str(), "wb");
  ASSERT_TRUE(f);
  std::fwrite(data.data(), 1, data.size(), f);
  // Closing flushes the buffered bytes; the file must be complete before it is decoded below.
  std::fclose(f);
  auto buffer = PixelBuffer::fromImageFile(png);
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->width(), 10u);
  EXPECT_EQ(buffer->height(), 6u);
  EXPECT_FALSE(PixelBuffer::fromImageFile(std::string(dir) + "/missing.png"));
  auto device = CaptureDevice::defaultDevice();
  EXPECT_TRUE(device->setImageFiles({png, png}, 15));
  EXPECT_EQ(device->frames().size(), 2u);
  EXPECT_EQ(device->framesPerSecond(), 15);
  // The list is taken as a whole or not at all: one unreadable file makes the call fail, and the
  // two frames set before remain.
  EXPECT_FALSE(device->setImageFiles({png, std::string(dir) + "/missing.png"}));
  EXPECT_EQ(device->frames().size(), 2u);  // unchanged
  // rmdir removes only an empty directory, so the picture goes first.
  std::remove(png.c_str());
  rmdir(dir);
}

TEST(CaptureDevice, ConfigurationNeedsTheLockWhichTestsCanMakeFail) {
  auto device = CaptureDevice::defaultDevice();
  ASSERT_TRUE(device);
  EXPECT_EQ(device->position(), CaptureDevicePosition::Back);
  // Changing a setting without holding the configuration lock throws.
  EXPECT_THROW(device->setTorchMode(CaptureTorchMode::Auto), std::logic_error);
  // Makes the next two attempts fail. Failed attempts count as well, so the third, successful one
  // brings lockAttempts to 3. The error argument is optional, as the second attempt shows.
  device->setLockFailures(2);
  ErrorPtr error;
  EXPECT_FALSE(device->lockForConfiguration(&error));
  EXPECT_TRUE(error);
  EXPECT_FALSE(device->lockForConfiguration());
  EXPECT_TRUE(device->lockForConfiguration());
  EXPECT_EQ(device->lockAttempts(), 3);
  device->setFocusMode(CaptureFocusMode::ContinuousAutoFocus);
  device->setTorchMode(CaptureTorchMode::Auto);
  EXPECT_EQ(device->focusMode(), CaptureFocusMode::ContinuousAutoFocus);
  EXPECT_EQ(device->torchMode(), CaptureTorchMode::Auto);
  device->unlockForConfiguration();
  EXPECT_THROW(device->setFocusMode(CaptureFocusMode::Locked), std::logic_error);
  // The front camera has no torch and a fixed focus.
  auto front = CaptureDevice::devices().at(1);
  EXPECT_FALSE(front->isTorchModeSupported(CaptureTorchMode::On));
  EXPECT_FALSE(front->isFocusModeSupported(CaptureFocusMode::ContinuousAutoFocus));
}

TEST(CaptureDevice, NoCaptureFacility) {
  // This switch belongs to the class, not to one device, so it is turned back on below for the
  // tests that run afterwards.
  CaptureDevice::setCaptureFacilityAvailable(false);
  EXPECT_FALSE(CaptureDevice::defaultDevice());
  EXPECT_TRUE(CaptureDevice::devices().empty());
  ErrorPtr error;
  // A null device gives a null input and fills in the error.
  EXPECT_FALSE(CaptureDeviceInput::create(nullptr, &error));
  EXPECT_TRUE(error);
  CaptureDevice::setCaptureFacilityAvailable(true);
  EXPECT_TRUE(CaptureDeviceInput::create(CaptureDevice::defaultDevice()));
}

TEST(CaptureSession, NotificationsPresetsInputsAndPreview) {
  auto session = CaptureSession::create();
  std::vector<std::string> seen;
  ErrorPtr reported;
  auto& center = NotificationCenter::defaultCenter();
  for (const char* name : {kCaptureSessionDidStartRunningNotification,
                           kCaptureSessionDidStopRunningNotification,
                           kCaptureSessionWasInterruptedNotification,
                           kCaptureSessionInterruptionEndedNotification,
                           kCaptureSessionRuntimeErrorNotification}) {
    // The observer is keyed by the address of seen and limited to this session as sender.
    // Notifications without an error box leave reported as it was.
    center.addObserver(&seen, name, session.get(), [&](const Notification& n) {
      seen.push_back(n.name);
      if (auto box = n.userInfo.get(kCaptureSessionErrorKey).objectAs<CaptureErrorBox>()) {
        reported = box->error;
      }
    });
  }
  auto input = CaptureDeviceInput::create(CaptureDevice::defaultDevice());
  session->beginConfiguration();
  session->addInput(input);
  session->addInput(input);  // once only
  session->commitConfiguration();
  EXPECT_EQ(session->inputs().size(), 1u);
  EXPECT_TRUE(session->canSetSessionPreset(kCaptureSessionPreset640x480));
  EXPECT_FALSE(session->canSetSessionPreset("AVCaptureSessionPreset4K"));
  session->setSessionPreset(kCaptureSessionPreset640x480);
  EXPECT_EQ(session->sessionPreset(), kCaptureSessionPreset640x480);

  session->startRunning();
  // A second start while running posts nothing, so the list below has a single start before the
  // interruption.
  session->startRunning();
  session->interrupt();
  EXPECT_FALSE(session->isRunning());
  session->endInterruption();
  EXPECT_TRUE(session->isRunning());
  session->stopRunning();
  session->startRunning();
  // A failure ends the run by itself: it posts the runtime error but no stop notification.
  session->failWithError(Error::make("AVFoundationErrorDomain", -11819));
  EXPECT_FALSE(session->isRunning());
  // An interruption and its end post only their own two notifications, with no stop or start
  // beside them. The one stop comes from stopRunning, and the second start from the call after it.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      kCaptureSessionDidStartRunningNotification,
                      kCaptureSessionWasInterruptedNotification,
                      kCaptureSessionInterruptionEndedNotification,
                      kCaptureSessionDidStopRunningNotification,
                      kCaptureSessionDidStartRunningNotification,
                      kCaptureSessionRuntimeErrorNotification}));
  ASSERT_TRUE(reported);
  EXPECT_EQ(reported->code(), -11819);
  // The callback refers to the local variables seen and reported, so it is removed while they
  // still exist.
  center.removeObserver(&seen);

  auto preview = CaptureVideoPreviewLayer::create(session);
  preview->setVideoGravity(kLayerVideoGravityResizeAspectFill);
  EXPECT_EQ(preview->session(), session);
  EXPECT_EQ(preview->className(), "AVCaptureVideoPreviewLayer");
}

}  // namespace
}  // namespace pf
