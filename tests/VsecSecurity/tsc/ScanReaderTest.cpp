// The scanning screen: its set-up on the camera reader, pictures read and
// checked, the reader's failures, and the end-to-end road — the QR image of
// the code views saved as PNG, played by the camera stand-in, read, checked
// by the security service stand-in, reported and scanning again.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/tsc/codes/SGDTSC.h"
#include "VsecSecurity/tsc/codes/SGDTSCReaderViewController.h"
#include "VsecSecurity/tsc/codes/SGDQRCodeGenerator.h"
#include "VsecSecurity/tsc/codes/VOVImageCodeView.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/uikit/ImagePickerController.h"
#include "platform/uikit/UIKitConstants.h"
#include "tests/VsecSecurity/tsc/ScanServiceFixture.h"

namespace vsec {
namespace {

using namespace scan_test;
using sim::SecurityService;

// Three digits and 20 characters, 23 units in all, so the text parses with type "000" and
// kProperCode as the code proper.
const std::string kScanned = "000" + std::string("PQRSTUVWXY9876543210");
const std::string kProperCode = "PQRSTUVWXY9876543210";

// `picture` drawn over white, stretched into a width x height frame at
// (x, y, side, side), as a picture the camera or the library would give.
pf::ImagePtr onWhite(const pf::ImagePtr& picture, double width, double height, const pf::Rect& at) {
  auto ctx = pf::BitmapContext::createImageContext(pf::Size(width, height), true, 1.0);
  ctx->setFillColor(pf::Color::white());
  // White goes down first to give the code the light margin that QR readers need around it. With
  // no picture the frame stays plain white, which serves as the picture without a code.
  ctx->fillRect(pf::Rect(0, 0, width, height));
  if (picture) ctx->drawImage(*picture, at);
  return ctx->makeImage();
}

// The QR image the code views show for `text`.
pf::ImagePtr codeViewQRImage(const std::string& text) {
  auto view = pf::View::make<VOVImageCodeView>(pf::Rect(0, 0, 300, 300), nullptr, pf::Size(256, 256), false, true);
  view->fillQRImage(text);
  return view->imgvCode()->image();
}

// One call of the completion block. A test may collect several, in the order they came.
struct Result {
  pf::ErrorPtr error;
  SGDTSCCodePtr code;
};

// Holds one screen per test and gathers its answers in results_, on top of the service and the
// clock of the base fixture.
class ScanReaderTest : public ScanServiceTest {
 protected:
  void SetUp() override {
    ScanServiceTest::SetUp();
    screen_ = SGDTSC::loadCodeReaderViewController();
    // The block holds the result list itself, not the fixture, so an answer may still be stored
    // after the screen is gone.
    screen_->setCompletionBlock([results = results_](pf::ErrorPtr error, SGDTSCCodePtr code) {
      EXPECT_TRUE((error == nullptr) != (code == nullptr)) << "exactly one of error and code";
      results->push_back({error, code});
    });
  }
  void TearDown() override {
    // Some tests never load the view and one lets the screen go itself, so both are checked before
    // stopping.
    if (screen_ && screen_->isViewLoaded()) screen_->stopScan();
    screen_.reset();
    // The default device is reached through a static call and is not owned by the fixture, so
    // frames one test gave it are removed before the next.
    if (auto back = pf::CaptureDevice::defaultDevice()) back->setFrames({});
    ScanServiceTest::TearDown();
  }
  // `n` is the total since the test began, not the number of new answers: after one answer,
  // waiting for the next means waitResults(2).
  bool waitResults(std::size_t n) {
    return pumpUntil([&] { return results_->size() >= n; });
  }

  std::shared_ptr<SGDTSCReaderViewController> screen_;
  std::shared_ptr<std::vector<Result>> results_ = std::make_shared<std::vector<Result>>();
};

TEST_F(ScanReaderTest, SetsUpTheCameraReader) {
  EXPECT_EQ(screen_->edgesForExtendedLayout(), 15u);
  EXPECT_EQ(screen_->modalPresentationStyle(), 0);
  const auto& reader = screen_->readerViewController();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->readerDelegate().get(), static_cast<PGSScanReaderDelegate*>(screen_.get()));
  EXPECT_FALSE(reader->showsScanControls());
  EXPECT_EQ(reader->cameraMode(), 1);
  // Starting at -1 keeps a setting that was not written from passing as 0 (off) or 1 (on).
  int i25 = -1, qr = -1;
  {
    // The scanner's settings are read while holding its monitor, and the inner block gives the
    // monitor back before the test goes on to use the reader.
    ScanMonitorLock lock(reader->scanner()->monitor());
    zbar_image_scanner_get_config(reader->scanner()->zbarScanner(), zbar::ZBAR_I25, zbar::ZBAR_CFG_ENABLE, &i25);
    zbar_image_scanner_get_config(reader->scanner()->zbarScanner(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, &qr);
  }
  // Interleaved 2 of 5 is switched off while QR codes stay on.
  EXPECT_EQ(i25, 0);
  EXPECT_EQ(qr, 1);

  screen_->view()->setFrame(pf::Rect(0, 0, 375, 667));
  EXPECT_EQ(screen_->view()->backgroundColor(), std::optional<pf::Color>(pf::Color::white()));
  const pf::ViewPtr& readerView = reader->view();
  EXPECT_EQ(readerView->superview(), screen_->view().get());
  EXPECT_EQ(readerView->frame(), pf::Rect(0, 0, 375, 667));
  EXPECT_EQ(readerView->autoresizingMask(), pf::Autoresizing::FlexibleWidth | pf::Autoresizing::FlexibleHeight);

  // The camera settings are the reader's own; the transform is only kept.
  screen_->setScanCrop(pf::Rect(0.1, 0.2, 0.5, 0.6));
  screen_->setCameraFlashMode(1);
  screen_->setCameraDevice(1);
  auto overlay = pf::View::make();
  screen_->setCameraOverlayView(overlay);
  screen_->setCameraViewTransform(pf::AffineTransform::makeScale(2, 2));
  EXPECT_EQ(reader->scanCrop(), pf::Rect(0.1, 0.2, 0.5, 0.6));
  EXPECT_EQ(reader->cameraFlashMode(), 1);
  EXPECT_EQ(reader->cameraDevice(), 1);
  EXPECT_EQ(reader->cameraOverlayView(), overlay);
  EXPECT_EQ(screen_->cameraOverlayView(), overlay);
  EXPECT_EQ(reader->cameraViewTransform(), pf::AffineTransform());
  EXPECT_EQ(screen_->cameraViewTransform(), pf::AffineTransform::makeScale(2, 2));
}

// Where the machine has no camera the screen still drives a camera reader
// (the still-picture reader has no reader view to start), and pictures
// still read.
TEST_F(ScanReaderTest, WithoutCameraTheScreenStillWorks) {
  // Switched off before the new screen is created; the fixture's own screen was made while the
  // camera was still there and would not show this case.
  pf::CaptureDevice::setCaptureFacilityAvailable(false);
  auto screen = SGDTSCReaderViewController::create();
  // Both screens report into the same results_, so waitResults works for this one too.
  screen->setCompletionBlock(screen_->completionBlock());
  ASSERT_TRUE(screen->readerViewController());
  screen->view()->setFrame(pf::Rect(0, 0, 320, 480));
  // Without a camera no frames are expected; starting and stopping must simply go through.
  screen->startScan();
  screen->stopScan();
  service_->scan().setVerdict(kProperCode, {pf::Value(1), pf::Value(1), std::string("LOW")});
  screen->parserFromImage(onWhite(SGDQRCodeGenerator::qrImageForString(kScanned, 300), 320, 320,
                                  pf::Rect(10, 10, 300, 300)));
  ASSERT_TRUE(waitResults(1));
  ASSERT_TRUE((*results_)[0].code);
  EXPECT_EQ((*results_)[0].code->securityLevel(), 1);
  pf::CaptureDevice::setCaptureFacilityAvailable(true);
}

TEST_F(ScanReaderTest, CameraAnswersAreThePickers) {
  // Compared with the reader's own answer instead of a fixed value, since the screen is expected
  // to pass that on.
  EXPECT_EQ(SGDTSCReaderViewController::isCameraDeviceAvailable(0),
            PGSScanReaderViewController::isCameraDeviceAvailable(0));
  pf::ImagePickerController::setSourceTypeAvailable(pf::ImagePickerSourceType::Camera, false);
  EXPECT_FALSE(SGDTSCReaderViewController::isCameraDeviceAvailable(0));
  EXPECT_FALSE(SGDTSCReaderViewController::isFlashAvailableForCameraDevice(0));
}

// Pictures are stretched into 320 x 320 before they are read: a landscape
// picture's code still reads; a picture without a code sends a check
// without one, which the service refuses.
TEST_F(ScanReaderTest, PicturesAreReadAndChecked) {
  service_->scan().setVerdict(kProperCode, {pf::Value(1), pf::Value(3), std::string("MEDIUM")});
  auto qr = SGDQRCodeGenerator::qrImageForString(kScanned, 300);
  ASSERT_TRUE(qr);
  // The stretch is uneven: 900 x 600 becomes 320 x 320, so the 300 x 300 code shrinks to about 107
  // x 160 and must still be read from that shape.
  screen_->parserFromImage(onWhite(qr, 900, 600, pf::Rect(300, 150, 300, 300)));
  ASSERT_TRUE(waitResults(1));
  ASSERT_FALSE((*results_)[0].error);
  EXPECT_EQ((*results_)[0].code->bussinessType(), "000");
  EXPECT_EQ((*results_)[0].code->codeValidity(), 3);
  EXPECT_EQ((*results_)[0].code->securityLevel(), 2);
  EXPECT_FALSE(screen_->checkScanKit()) << "the check is dropped after its answer";

  screen_->parserFromImage(onWhite(nullptr, 640, 480, pf::Rect()));
  ASSERT_TRUE(waitResults(2));
  EXPECT_TRUE((*results_)[1].error);
  const auto sent = received(SecurityService::kCheckScanCodePath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(fieldOf(sent[0], "qrCode"), kProperCode + kNowText);
  // The picture without a code was still sent as a check, only without the field, which is why two
  // requests are counted above.
  EXPECT_FALSE(hasField(sent[1], "qrCode"));
}

TEST_F(ScanReaderTest, ReaderFailureAndLocalParse) {
  // These four calls are each answered before they return: the results are counted below without
  // turning the run loop.
  screen_->readerControllerDidFailToRead(*screen_->readerViewController(), true);
  screen_->scanResult(kScanned);
  // Too short to parse, so it ends as an error just like the missing text after it.
  screen_->scanResult(std::string("12"));
  screen_->scanResult(std::nullopt);
  ASSERT_EQ(results_->size(), 4u);
  EXPECT_EQ((*results_)[0].error->localizedDescription(), "reader_scanedFailed");
  EXPECT_EQ((*results_)[0].error->code(), 101);
  ASSERT_TRUE((*results_)[1].code);
  EXPECT_EQ((*results_)[1].code->realCode(), kProperCode + kNowText);
  EXPECT_TRUE((*results_)[2].error);
  EXPECT_TRUE((*results_)[3].error);
  EXPECT_TRUE(received(SecurityService::kCheckScanCodePath).empty()) << "a local parse asks no one";
}

// A screen that goes away during a check takes the check with it: no
// answer reaches anyone and nothing dangles.
TEST_F(ScanReaderTest, ScreenGoneBeforeTheAnswer) {
  screen_->checkScanCode(kScanned);
  // Watches the screen without keeping it alive. It expires on the reset below only if the pending
  // check holds no owning reference to the screen.
  std::weak_ptr<SGDTSCReaderViewController> weak = screen_;
  screen_.reset();
  EXPECT_TRUE(weak.expired());
  // Gives the answer a full second to arrive. results_ is still held by the fixture, so a late one
  // would be seen.
  pf::RunLoop::main().runUntil([] { return false; }, 1.0);
  EXPECT_TRUE(results_->empty());
}

TEST_F(ScanReaderTest, CameraReadIsCheckedAndScanningRestarts) {
  pf::testing::TempDir dir;
  const std::string png = dir.path() + "/code-view.png";
  // The code sits in the middle of the frame: (640 - 300) / 2 = 170 and (480 - 300) / 2 = 90.
  auto frame = onWhite(codeViewQRImage(kScanned), 640, 480, pf::Rect(170, 90, 300, 300));
  const pf::ImageData data = pf::encodePNG(*frame->bitmap());
  ASSERT_FALSE(data.empty());
  std::ofstream(png, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                             static_cast<std::streamsize>(data.size()));
  auto back = pf::CaptureDevice::defaultDevice();
  ASSERT_TRUE(back);
  ASSERT_TRUE(back->setImageFiles({png}, 30));
  service_->scan().setVerdict(kProperCode, {pf::Value(1), pf::Value(2), std::string("HIGH")});

  screen_->view()->setFrame(pf::Rect(0, 0, 480, 640));
  const PGSScanReaderViewPtr& readerView = screen_->readerViewController()->readerView();
  screen_->startScan();
  EXPECT_TRUE(readerView->started());
  // Frames play on virtual time; two answers show that scanning restarted
  // after the first.
  const double deadline = pf::Clock::realMonotonic() + 60;
  bool stoppedDuringCheck = false;
  while (results_->size() < 2 && pf::Clock::realMonotonic() < deadline) {
    // One step of 1/30 second matches the 30 given to setImageFiles; the short run loop turn after
    // it lets the frame and any answer be handled.
    clock_.advance(1.0 / 30);
    pf::RunLoop::main().runUntil([] { return false; }, 0.01);
    // Sampled once per step: a check is pending while the reader is stopped. Seeing this at least
    // once is enough.
    if (screen_->checkScanKit() && !readerView->started()) stoppedDuringCheck = true;
  }
  ASSERT_EQ(results_->size(), 2u);
  EXPECT_TRUE(stoppedDuringCheck);
  for (const Result& r : *results_) {
    ASSERT_FALSE(r.error) << r.error->description();
    EXPECT_EQ(r.code->bussinessType(), "000");
    // Only the code proper is compared. The loop has moved the clock on, so the time behind it
    // need no longer be kNowText.
    EXPECT_EQ(r.code->realCode().substr(0, kProperCode.size()), kProperCode);
    EXPECT_EQ(r.code->codeType(), 1);
    EXPECT_EQ(r.code->codeValidity(), 2);
    EXPECT_EQ(r.code->securityLevel(), 3);
  }
  EXPECT_TRUE(readerView->started()) << "scanning again after the answer";
  const auto sent = received(SecurityService::kCheckScanCodePath);
  // At least two, not exactly two: scanning goes on after the second answer and may already have
  // sent another check.
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(fieldOf(sent[0], "qrCode").substr(0, kProperCode.size()), kProperCode);
  screen_->stopScan();
}

}  // namespace
}  // namespace vsec
