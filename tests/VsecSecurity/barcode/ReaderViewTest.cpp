// The live reader view: creation rule and defaults, zoom and pinch
// densities, layout maths, tracking choice, delivery orientation, the
// frame-rate tab, the camera lock across interruptions and errors, and
// frames from PNG files reaching the delegate end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "ScanFixtures.h"
#include "VsecSecurity/barcode/PGSScanCaptureReader.h"
#include "VsecSecurity/barcode/PGSScanReaderView.h"
#include "VsecSecurity/barcode/PGSScanReaderViewImpl.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/Device.h"

namespace vsec {
namespace {

using testing::Placement;

// Adds nothing but a name, so a test can tell whether a subclass is created as itself or replaced
// by the live view.
struct PlainReaderView : PGSScanReaderView {
  std::string className() const override { return "PlainReaderView"; }
};

// Records the calls of the view. Each read adds one entry to the texts and one to the pictures, so
// the same index in both lists belongs to the same delivery; the end-to-end test uses this to find
// the picture of a given text.
struct ViewDelegate : ScanReaderViewDelegate {
  std::vector<std::vector<std::string>> reads;
  std::vector<pf::ImagePtr> pictures;
  int starts = 0;
  std::vector<pf::ErrorPtr> stops;
  int stopCalls = 0;
  void readerViewDidReadSymbols(PGSScanReaderView&, const PGSScanSymbolSetPtr& symbols,
                                const pf::ImagePtr& image) override {
    std::vector<std::string> texts;
    // A delivery without a symbol set still adds an empty list, which keeps the two lists in step.
    if (symbols) {
      for (auto it = symbols->begin(); it != symbols->end(); ++it) texts.push_back((*it)->data());
    }
    reads.push_back(texts);
    pictures.push_back(image);
  }
  void readerViewDidStart(PGSScanReaderView&) override { ++starts; }
  void readerViewDidStopWithError(PGSScanReaderView&, const pf::ErrorPtr& e) override {
    ++stopCalls;
    stops.push_back(e);
  }
};

// Asks zbar itself rather than the wrapper, so the tests see what the scanner really works with.
// ZBAR_PARTIAL stands for no particular symbology, matching the 0 that the pinch test passes to
// setSymbology. The value starts at -1, which no test expects, so a query that sets nothing shows
// up as a mismatch.
int scannerDensity(const PGSScanImageScannerPtr& scanner, int config) {
  int value = -1;
  zbar_image_scanner_get_config(scanner->zbarScanner(), ZBAR_PARTIAL,
                                static_cast<zbar_config_t>(config), &value);
  return value;
}

// Null if the factory gave something other than the live view, which the defaults test checks
// first.
std::shared_ptr<PGSScanReaderViewImpl> newLiveView() {
  return std::dynamic_pointer_cast<PGSScanReaderViewImpl>(PGSScanReaderView::create());
}

// Always uses up the given time. Tests that wait for a particular result call runUntil with their
// own condition and a longer limit.
void pumpMainLoop(double seconds = 0.02) { pf::RunLoop::main().runUntil([] { return false; }, seconds); }

// The tolerance leaves room for expected values written as rounded repeating fractions, such as
// 0.1444444.
void expectRect(const pf::Rect& r, double x, double y, double w, double h) {
  EXPECT_NEAR(r.origin.x, x, 1e-4);
  EXPECT_NEAR(r.origin.y, y, 1e-4);
  EXPECT_NEAR(r.size.width, w, 1e-4);
  EXPECT_NEAR(r.size.height, h, 1e-4);
}

TEST(ReaderView, AllocOnTheClusterGivesTheLiveViewSubclassesThemselves) {
  // Allocating the base class yields the implementation class, while naming a subclass yields
  // exactly that subclass.
  EXPECT_EQ(PGSScanReaderView::alloc()->className(), "PGSScanReaderViewImpl");
  EXPECT_EQ(PGSScanReaderView::alloc<PlainReaderView>()->className(), "PlainReaderView");
  auto plain = PGSScanReaderView::create<PlainReaderView>();
  EXPECT_FALSE(plain->captureReader());
  EXPECT_FALSE(plain->overlay());  // only the live view builds its layers
}

TEST(ReaderView, NewViewDefaults) {
  auto view = newLiveView();
  ASSERT_TRUE(view);
  EXPECT_DOUBLE_EQ(view->zoom(), 1.25);
  EXPECT_DOUBLE_EQ(view->maxZoom(), 2.0);
  EXPECT_EQ(view->trackingColor(), pf::Color(0, 1, 0, 1));
  EXPECT_EQ(view->tracking()->borderColor(), pf::Color(0, 1, 0, 1));
  EXPECT_EQ(view->torchMode(), 2);
  EXPECT_TRUE(view->tracksSymbols());
  EXPECT_FALSE(view->showsFPS());
  EXPECT_TRUE(view->fpsView()->isHidden());
  EXPECT_EQ(view->frame(), pf::Rect(0, 0, 320, 426));
  // The starting zoom of 1.25 lies below 1.5, so both densities start at 3.
  EXPECT_EQ(scannerDensity(view->scanner(), PGSScanImageScanner::kConfigXDensity), 3);
  EXPECT_EQ(scannerDensity(view->scanner(), PGSScanImageScanner::kConfigYDensity), 3);
  EXPECT_EQ(view->preview()->className(), "AVCaptureVideoPreviewLayer");
  EXPECT_EQ(view->session()->sessionPreset(), "AVCaptureSessionPreset640x480");
  EXPECT_EQ(view->session()->inputs().size(), 1u);
  EXPECT_EQ(view->session()->outputs().size(), 1u);
  view->setTrackingColor(std::nullopt);  // ignored
  EXPECT_EQ(view->trackingColor(), pf::Color(0, 1, 0, 1));
}

TEST(ReaderView, ZoomIsClampedAndAnUnchangedZoomAsksNoLayout) {
  auto view = newLiveView();
  struct Case {
    double in, out;
  };
  // The range is 1.0 to the default maximum of 2.0. The last row leaves the zoom at 1.7, which the
  // layout checks below build on.
  for (const Case& c : {Case{0.5, 1.0}, Case{3.0, 2.0}, Case{1.7, 1.7}}) {
    view->setZoom(c.in);
    EXPECT_DOUBLE_EQ(view->zoom(), c.out) << c.in;
  }
  // Clears any layout request left by the zoom changes above; otherwise the next check could not
  // tell whether setting 1.7 again asked for one.
  view->layoutIfNeeded();
  view->setZoom(1.7);
  EXPECT_FALSE(view->needsLayout());
  view->setZoom(1.8);
  EXPECT_TRUE(view->needsLayout());
}

TEST(ReaderView, PinchAcrossOneAndAHalfChangesTheDensities) {
  auto view = newLiveView();
  auto scanner = view->scanner();
  auto& pinch = *view->pinch();
  pinch.simulatePinch(pf::GestureState::Began, 1.0);
  // The pinch scale multiplies the zoom held when the gesture began: 1.25 * (1.6 / 1.25) = 1.6.
  // Passing 1.5 on the way up switches both densities from 3 to 2.
  pinch.simulatePinch(pf::GestureState::Changed, 1.6 / 1.25);
  EXPECT_NEAR(view->zoom(), 1.6, 1e-9);
  EXPECT_EQ(scannerDensity(scanner, PGSScanImageScanner::kConfigXDensity), 2);
  EXPECT_EQ(scannerDensity(scanner, PGSScanImageScanner::kConfigYDensity), 2);
  // Still relative to the start of the gesture, giving 1.4. If it were applied to the current 1.6
  // the zoom would be 1.792, 1.5 would not be crossed and the density would stay at 2.
  pinch.simulatePinch(pf::GestureState::Changed, 1.4 / 1.25);
  EXPECT_EQ(scannerDensity(scanner, PGSScanImageScanner::kConfigXDensity), 3);
  // Ends the gesture at 1.6, from which the next one starts.
  pinch.simulatePinch(pf::GestureState::Ended, 1.6 / 1.25);
  // Within 1.5..2.0 the densities are left alone.
  {
    // The scanner's monitor is held while its settings change, and the braces release it before
    // the next pinch.
    ScanMonitorLock lock(scanner->monitor());
    // Neither side of the 1.5 limit uses 5, so finding it again after the pinch proves that
    // nothing was written.
    scanner->setSymbology(0, PGSScanImageScanner::kConfigXDensity, 5);
  }
  pinch.simulatePinch(pf::GestureState::Began, 1.0);
  pinch.simulatePinch(pf::GestureState::Changed, 1.9 / 1.6);
  EXPECT_NEAR(view->zoom(), 1.9, 1e-9);
  EXPECT_EQ(scannerDensity(scanner, PGSScanImageScanner::kConfigXDensity), 5);
  // A disabled recognizer does nothing.
  view->setAllowsPinchZoom(false);
  EXPECT_FALSE(pinch.simulatePinch(pf::GestureState::Began, 1.0));
}

TEST(ReaderView, LayoutOfAFrameInAPortraitView) {
  auto view = newLiveView();
  view->setFrame(pf::Rect(0, 0, 320, 480));
  view->setImageSize(pf::Size(640, 480));
  view->layoutIfNeeded();
  // The 640x480 frame lies turned in the portrait view, as 480x640. Filling 320x480 takes max(320
  // / 480, 480 / 640) = 0.75 points per pixel, and the zoom of 1.25 makes that 0.9375. The image
  // scale is the inverse, 1.0666667 pixels per point.
  EXPECT_NEAR(view->imageScale(), 1.0666667, 1e-6);
  // The preview of 450x600 points shows 480 / 600 = 0.8 of the frame's long side and 320 / 450 =
  // 0.7111111 of its short side, both centred: (1 - 0.8) / 2 = 0.1 and (1 - 0.7111111) / 2 =
  // 0.1444444.
  expectRect(view->effectiveCrop(), 0.1, 0.1444444, 0.8, 0.7111111);
  EXPECT_NEAR(view->preview()->bounds().size.width, 450, 1e-6);
  EXPECT_NEAR(view->preview()->bounds().size.height, 600, 1e-6);
  EXPECT_EQ(view->preview()->position(), pf::Point(160, 240));
  // The overlay works in frame pixels, not in view points, so symbol positions can be used in it
  // directly. This is also why the border below is 1.0666667 wide: that is one point on the
  // screen.
  EXPECT_EQ(view->overlay()->bounds(), pf::Rect(0, 0, 640, 480));
  EXPECT_NEAR(view->tracking()->borderWidth(), 1.0666667, 1e-6);
  // Placed 80 points from the right edge and 32 from the bottom; the tab reaches 12 points past
  // both edges.
  EXPECT_EQ(view->fpsView()->frame(), pf::Rect(240, 448, 92, 44));
  // The capture reader scans what layout found.
  expectRect(view->captureReader()->scanCrop(), 0.1, 0.1444444, 0.8, 0.7111111);
  // A crop wholly outside the visible part scans the zoomed crop itself.
  view->setScanCrop(pf::Rect(0, 0, 1, 0.05));
  view->layoutIfNeeded();
  // Zooming shrinks the crop around the centre: y = 0.5 - 0.5 / 1.25 = 0.1 and height = 0.05 /
  // 1.25 = 0.04. It ends at 0.14, before the visible part begins at 0.1444444, so the two do not
  // meet and the zoomed crop is used uncut.
  expectRect(view->effectiveCrop(), 0.1, 0.1, 0.8, 0.04);
  // The tracking rectangle rests, invisible, on the scanned region.
  expectRect(view->tracking()->frame(), 64, 48, 512, 19.2);
  EXPECT_EQ(view->tracking()->opacity(), 0);
}

TEST(ReaderView, TrackedSymbolFollowsTheChoiceRule) {
  auto qr = testing::qrMatrix("TRACK-ME");
  auto bar = testing::code128Matrix("BAR-1");
  // Code 128 on the left, QR on the right.
  auto picture = testing::pictureWith(640, 480, bar.get(), {10, 50, 2, 100, 10});
  std::vector<std::uint8_t> grey = picture->grayBytes();
  auto withQr = testing::pictureWith(640, 480, qr.get(), {400, 200, 5, 0, 4});
  auto qrGrey = withQr->grayBytes();
  // A generated picture holds one code, so the QR code's corner of the second picture is copied
  // over the first. Both are grey with rows of 640 bytes, which makes the index y * 640 + x valid
  // for both.
  for (int y = 200; y < 480; ++y) {
    for (int x = 400; x < 640; ++x) grey[y * 640 + x] = qrGrey[y * 640 + x];
  }
  auto both = pf::Bitmap::fromPixels(640, 480, pf::PixelFormat::Gray8, grey.data(), grey.size(), 640);
  // A scanner of its own supplies the symbols; the view only gets the finished set and no frame
  // passes through it.
  PGSScanImageScanner scanner;
  auto image = PGSScanImage::withCGImage(*both);
  ASSERT_EQ(scanner.scanImage(*image), 2);
  auto set = scanner.results();
  auto all = set->allSymbols();
  ASSERT_EQ(all.size(), 2u);
  // zbar lists the QR code first; the bar code after it has the higher
  // quality, so it takes the QR code's place (only a QR code coming later
  // would win whatever the qualities).
  ASSERT_EQ(all[0]->type(), PGSScanSymbol::kSymbologyQRCode);
  ASSERT_GT(all[1]->quality(), all[0]->quality());

  auto view = newLiveView();
  view->didTrackSymbols(set);
  auto group = std::dynamic_pointer_cast<pf::AnimationGroup>(view->tracking()->animationForKey("tracking"));
  ASSERT_TRUE(group);
  ASSERT_EQ(group->animations.size(), 4u);
  auto position = std::dynamic_pointer_cast<pf::BasicAnimation>(group->animations[1]);
  ASSERT_EQ(position->keyPath, "position");
  // The rectangle grows by 24 pixels on each side. Its centre stays that of the symbol, so the
  // position checks depend only on which symbol was chosen.
  const pf::Rect r = all[1]->bounds().insetBy(-24, -24);
  const pf::Point p = view->tracking()->position();
  // The rectangle moves three quarters of the way to the symbol: from 320 towards 100 it would go
  // to (320 + 3 * 100) / 4 = 155. The layer's own position is read after the call and still gives
  // the starting point, so only the animation has moved.
  EXPECT_NEAR(position->toValue.at(0).doubleValue(), (p.x + 3 * r.midX()) / 4, 1e-9);
  EXPECT_NEAR(position->toValue.at(1).doubleValue(), (p.y + 3 * r.midY()) / 4, 1e-9);
  EXPECT_DOUBLE_EQ(group->duration, 1.0);
  EXPECT_DOUBLE_EQ(group->animations[3]->beginTime, 0.5);
  // Tracking off: nothing moves.
  view->tracking()->removeAllAnimations();
  view->setTracksSymbols(false);
  view->didTrackSymbols(set);
  EXPECT_FALSE(view->tracking()->animationForKey("tracking"));
}

TEST(ReaderView, DeliveredPictureOrientationFollowsTheDevice) {
  auto view = newLiveView();
  auto delegate = std::make_shared<ViewDelegate>();
  view->setReaderDelegate(delegate);
  struct Case {
    int device;
    std::int64_t interface;
    pf::ImageOrientation picture;
  };
  // With the interface held at 1, devices 1 to 4 give Right, Left, Up and Down. In UIKit's
  // numbering 0 is unknown and 5 is face up, neither of which names an upright side; there the
  // interface value goes with the result, 4 with Up and 3 with Down.
  for (const Case& c : {Case{5, 4, pf::ImageOrientation::Up}, Case{1, 1, pf::ImageOrientation::Right},
                        Case{2, 1, pf::ImageOrientation::Left}, Case{3, 1, pf::ImageOrientation::Up},
                        Case{4, 1, pf::ImageOrientation::Down},
                        Case{0, 3, pf::ImageOrientation::Down}}) {
    pf::Device::current().setOrientation(c.device);
    view->willRotateToInterfaceOrientation(c.interface, 0);
    // A small frame built by hand goes straight to the view's callback, so neither a camera nor a
    // scan is needed.
    auto image = PGSScanCVImage::create();
    image->setFormat(PGSScanImage::fourcc("CV2P"));
    image->setSize(pf::Size(8, 8));
    image->setPixelBuffer(pf::PixelBuffer::create420(8, 8));
    view->captureReaderDidReadNewSymbolsFromImage(*view->captureReader(), image);
    ASSERT_TRUE(delegate->pictures.back());
    EXPECT_EQ(delegate->pictures.back()->orientation(), c.picture) << c.device << "/" << c.interface;
  }
  // The device object is shared, so the orientation is put back for the tests that follow.
  pf::Device::current().setOrientation(1);
}

TEST(ReaderView, FrameRateTabObservesOnceAndShowsTheRate) {
  pf::ScopedVirtualClock clock;
  auto view = newLiveView();
  auto reader = view->captureReader();
  view->setShowsFPS(true);
  // The repeated call must not add a second observer, or one removal would leave one behind; the
  // count after hiding the tab has to be 0.
  view->setShowsFPS(true);
  EXPECT_EQ(reader->observerCount("framesPerSecond"), 1u);
  EXPECT_FALSE(view->fpsView()->isHidden());
  view->start();
  EXPECT_EQ(view->fpsLabel()->text(), "--- fps ");
  auto noise = pf::PixelBuffer::fromBitmap(*testing::pictureWith(64, 48, nullptr, {}));
  auto sample = std::make_shared<pf::SampleBuffer>();
  sample->imageBuffer = noise;
  // The 32 frames are spaced 1/30 s apart in virtual time, a little over one second in all, so the
  // measured rate does not depend on the speed of the machine.
  for (int i = 0; i < 32; ++i) {
    clock.advance(1.0 / 30);
    reader->captureOutputDidOutputSampleBuffer(*reader->captureOutput(), sample);
    pumpMainLoop(0.005);
  }
  // Waits for the placeholder to go and returns as soon as it does, so the limit of 30 is used up
  // only on failure.
  pf::RunLoop::main().runUntil([&] { return view->fpsLabel()->text() != "--- fps "; }, 30);
  EXPECT_EQ(view->fpsLabel()->text(), "30.00fps ");
  view->setShowsFPS(false);
  EXPECT_EQ(reader->observerCount("framesPerSecond"), 0u);
  view->stop();
}

TEST(ReaderView, CameraLockIsRetriedAndReappliedAfterAnInterruption) {
  pf::ScopedVirtualClock clock;
  auto view = newLiveView();
  auto delegate = std::make_shared<ViewDelegate>();
  view->setReaderDelegate(delegate);
  auto device = view->device();
  ASSERT_TRUE(device);
  // The first two attempts fail, the one made by start and the one after 0.5 s; the third, at 1.0
  // s, succeeds. Meanwhile the view already runs and has told its delegate, since starting does
  // not wait for the lock.
  device->setLockFailures(2);
  view->start();
  EXPECT_TRUE(view->running());
  EXPECT_EQ(delegate->starts, 1);
  EXPECT_FALSE(view->locked());
  for (int i = 0; i < 2; ++i) {
    clock.advance(0.5);
    pumpMainLoop();
  }
  pf::RunLoop::main().runUntil([&] { return view->locked(); }, 30);
  EXPECT_TRUE(view->locked());
  EXPECT_EQ(device->lockAttempts(), 3);
  EXPECT_EQ(device->focusMode(), pf::CaptureFocusMode::ContinuousAutoFocus);
  EXPECT_EQ(device->torchMode(), pf::CaptureTorchMode::Auto);

  view->session()->interrupt();
  EXPECT_FALSE(view->running());
  EXPECT_FALSE(view->locked());
  EXPECT_FALSE(device->isLockedForConfiguration());
  EXPECT_EQ(delegate->stopCalls, 1);
  view->setTorchMode(1);  // not running: applied at the next lock
  view->session()->endInterruption();
  // The lock is taken again as soon as the interruption ends, with no clock step, and brings the
  // torch mode chosen in between.
  EXPECT_TRUE(view->locked());
  EXPECT_EQ(device->torchMode(), pf::CaptureTorchMode::On);
  EXPECT_EQ(delegate->starts, 2);

  // A runtime error ends the started state and reaches the delegate.
  view->session()->failWithError(pf::Error::make("AVFoundationErrorDomain", -11819));
  EXPECT_FALSE(view->started());
  EXPECT_FALSE(view->running());
  EXPECT_FALSE(device->isLockedForConfiguration());
  // Both the interruption and the error count as stops; only the second entry is required to carry
  // an error.
  ASSERT_EQ(delegate->stops.size(), 2u);
  ASSERT_TRUE(delegate->stops[1]);
  EXPECT_EQ(delegate->stops[1]->code(), -11819);
  EXPECT_FALSE(view->captureReader()->enableReader() && view->started());
}

TEST(ReaderView, StopWhileTheLockIsPendingCancelsTheRetries) {
  pf::ScopedVirtualClock clock;
  auto view = newLiveView();
  auto device = view->device();
  device->setLockFailures(-1);
  view->start();
  view->stop();
  EXPECT_FALSE(view->running());
  // Counted after stop, so attempts made while starting do not matter. The two seconds that follow
  // would cover four retries at half-second steps.
  const int attempts = device->lockAttempts();
  clock.advance(2.0);
  pumpMainLoop(0.1);
  EXPECT_EQ(device->lockAttempts(), attempts);
}

TEST(ReaderView, FramesFromPngFilesReachTheDelegateEndToEnd) {
  pf::ScopedVirtualClock clock;
  const std::string dir = testing::makeTempDir();
  ASSERT_FALSE(dir.empty());
  auto qrPicture = testing::pictureWith(640, 480, testing::qrMatrix("END-TO-END QR").get(),
                                        {220, 130, 5, 0, 4}, 11);
  auto barPicture = testing::pictureWith(640, 480, testing::code128Matrix("E2E-128").get(),
                                         {60, 150, 3, 160, 10}, 12);
  ASSERT_TRUE(testing::writePNG(qrPicture, dir + "/qr.png"));
  ASSERT_TRUE(testing::writePNG(barPicture, dir + "/bar.png"));

  auto view = newLiveView();
  auto delegate = std::make_shared<ViewDelegate>();
  view->setReaderDelegate(delegate);
  ASSERT_TRUE(view->device()->setImageFiles({dir + "/qr.png", dir + "/bar.png"}, 30));
  // The turned frame fills this view exactly, so at the default zoom the scanned part is the
  // middle 0.8 of each side: x from 64 to 576 and y from 48 to 432 in frame pixels.
  view->setFrame(pf::Rect(0, 0, 480, 640));
  view->start();
  std::set<std::string> texts;
  pf::ImagePtr qrShot;
  // The limit uses real time because the virtual clock moves only with the steps of the loop and
  // would not notice slow decoding.
  const double deadline = pf::Clock::realMonotonic() + 60;
  while (texts.size() < 2 && pf::Clock::realMonotonic() < deadline) {
    clock.advance(1.0 / 30);
    pumpMainLoop(0.01);
    // Every pass goes through all reads from the start. That is harmless, as the set drops
    // repeated texts and the QR picture is just taken again from a later match.
    for (std::size_t i = 0; i < delegate->reads.size(); ++i) {
      for (const auto& t : delegate->reads[i]) {
        texts.insert(t);
        if (t == "END-TO-END QR") qrShot = delegate->pictures[i];
      }
    }
  }
  view->stop();
  EXPECT_EQ(texts, (std::set<std::string>{"END-TO-END QR", "E2E-128"}));
  ASSERT_TRUE(qrShot);
  EXPECT_EQ(view->imageSize(), pf::Size(640, 480));
  // The picture is the frame, within 2 per channel after 4:2:0.
  auto shot = qrShot->bitmap();
  ASSERT_TRUE(shot);
  int worst = 0;
  // Checks a grid of 69 by 128 pixels. Both steps are odd, so the samples fall on even and odd
  // rows and columns and reach every place within the 2x2 blocks that share colour in 4:2:0.
  for (int y = 0; y < 480; y += 7) {
    for (int x = 0; x < 640; x += 5) {
      pf::Pixel a = qrPicture->pixelAt(x, y), b = shot->pixelAt(x, y);
      worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
    }
  }
  EXPECT_LE(worst, 2);
  std::remove((dir + "/qr.png").c_str());
  std::remove((dir + "/bar.png").c_str());
  // rmdir removes only empty directories, so the two files have to go first.
  rmdir(dir.c_str());
}

TEST(ReaderView, ScanImageDeliversAPickedPictureLikeAFrame) {
  auto view = newLiveView();
  auto delegate = std::make_shared<ViewDelegate>();
  view->setReaderDelegate(delegate);
  auto picture = pf::Image::withBitmap(testing::pictureWith(
      640, 480, testing::qrMatrix("PICKED").get(), {100, 100, 5, 0, 4}));
  // Returns the number of symbols found, and the delegate has been called by the time it returns,
  // without any pumping.
  EXPECT_EQ(view->scanImage(picture), 1);
  ASSERT_EQ(delegate->reads.size(), 1u);
  EXPECT_EQ(delegate->reads[0], std::vector<std::string>{"PICKED"});
  EXPECT_EQ(delegate->pictures[0], picture);
  EXPECT_EQ(view->scanImage(pf::Image::withBitmap(testing::pictureWith(64, 64, nullptr, {}))), 0);
  // A picture without a code returns 0 and makes no call at all, not even one with an empty set.
  EXPECT_EQ(delegate->reads.size(), 1u);
}

}  // namespace
}  // namespace vsec
