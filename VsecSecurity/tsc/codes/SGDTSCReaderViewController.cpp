/*
 * Runs a scan-and-check cycle around an embedded camera reader. A camera read or a still picture
 * is reduced to one optional text, which goes to the check kit; the kit's answer comes back
 * through didCheckScanCodeFinished, which reports it and restarts the reader view. scanResult
 * takes a shorter path, parsing locally without the kit. The methods that drive the reader use
 * readerViewController_ untested, so init has to come first, as create ensures.
 */
#include "VsecSecurity/tsc/codes/SGDTSCReaderViewController.h"

#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Color.h"
#include "platform/uikit/UIKitConstants.h"

namespace vsec {
namespace {

// zbar's interleaved 2 of 5: transaction codes are QR or Code 128, and a
// 2 of 5 reading of a bar code's stripes would only give a wrong text.
constexpr std::int32_t kSymbologyI25 = 25;

}  // namespace

// init passes self to the reader as its delegate, so it runs after make has given the object an
// owner, not in a constructor.
std::shared_ptr<SGDTSCReaderViewController> SGDTSCReaderViewController::create() {
  auto controller = pf::ViewController::make<SGDTSCReaderViewController>();
  controller->init();
  return controller;
}

bool SGDTSCReaderViewController::isCameraDeviceAvailable(std::int64_t cameraDevice) {
  return PGSScanReaderViewController::isCameraDeviceAvailable(cameraDevice);
}

bool SGDTSCReaderViewController::isFlashAvailableForCameraDevice(std::int64_t cameraDevice) {
  return PGSScanReaderViewController::isFlashAvailableForCameraDevice(cameraDevice);
}

void SGDTSCReaderViewController::init() {
  PF_DCHECK_ON_MAIN_THREAD();
  // The camera reader even where the machine has no camera: this screen
  // drives its reader view directly, which the still-picture reader has not.
  readerViewController_ = PGSScanReaderViewController::createCameraReader();
  readerViewController_->setReaderDelegate(self<SGDTSCReaderViewController>());
  {
    // The scanner belongs to the reader, so its settings change under its monitor; the inner block
    // releases the lock before the remaining reader setup.
    ScanMonitorLock lock(readerViewController_->scanner()->monitor());
    readerViewController_->scanner()->setSymbology(kSymbologyI25, PGSScanImageScanner::kConfigEnable, 0);
  }
  readerViewController_->setShowsScanControls(false);
  readerViewController_->setCameraMode(1);
}

void SGDTSCReaderViewController::viewDidLoad() {
  pf::ViewController::viewDidLoad();
  const pf::ViewPtr& root = view();
  root->setBackgroundColor(pf::Color::white());
  const pf::ViewPtr& readerView = readerViewController_->view();
  // Bounds, not frame: the subview is placed in the root's own coordinates, so an offset of the
  // root is not applied twice.
  readerView->setFrame(root->bounds());
  readerView->setAutoresizingMask(pf::Autoresizing::FlexibleWidth | pf::Autoresizing::FlexibleHeight);
  root->addSubview(readerView);
}

void SGDTSCReaderViewController::startScan() {
  PF_DCHECK_ON_MAIN_THREAD();
  readerViewController_->readerView()->start();
}

void SGDTSCReaderViewController::stopScan() {
  PF_DCHECK_ON_MAIN_THREAD();
  readerViewController_->readerView()->stop();
}

void SGDTSCReaderViewController::checkScanCode(std::optional<std::string> text) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The member keeps the kit alive until its answer arrives; a further text before then goes to
  // the same kit.
  if (!checkScanKit_) checkScanKit_ = VsecCheckScanCodePrivate::create();
  // The screen owns the kit, so the block holds the screen weakly: no ownership cycle, and an
  // answer after the screen is gone is dropped.
  std::weak_ptr<SGDTSCReaderViewController> weakSelf = self<SGDTSCReaderViewController>();
  checkScanKit_->checkScanCode(std::move(text), [weakSelf](pf::ErrorPtr error, SGDTSCCodePtr code) {
    if (auto screen = weakSelf.lock()) screen->didCheckScanCodeFinished(error, code);
  });
}

std::optional<std::string> SGDTSCReaderViewController::parserFromInfo(const PGSScanReaderResult& info) const {
  if (PGSScanSymbolPtr symbol = info.firstSymbol()) return symbol->data();
  return std::nullopt;
}

// Every failure on the way (null picture, no context, no bitmap, no symbol) leaves the text empty
// and still ends in checkScanCode, so there is one exit.
void SGDTSCReaderViewController::parserFromImage(const pf::ImagePtr& picture) {
  PF_DCHECK_ON_MAIN_THREAD();
  std::optional<std::string> text;
  pf::ImagePtr square;
  if (picture) {
    auto context = pf::BitmapContext::createImageContext(pf::Size(kPictureSide, kPictureSide), false, 1.0);
    if (context) {
      // Proportions are not kept: a 640 x 480 picture is halved in width but only cut to two
      // thirds in height.
      context->drawImage(*picture, pf::Rect(0, 0, kPictureSide, kPictureSide));
      square = context->makeImage();
    }
  }
  pf::BitmapRef bitmap = square ? square->bitmap() : nullptr;
  if (PGSScanImagePtr image = bitmap ? PGSScanImage::withCGImage(*bitmap) : nullptr) {
    PGSScanImageScanner scanner;
    // Declared after the scanner, so it is released before the scanner is destroyed; the results
    // are read under it too.
    ScanMonitorLock lock(scanner.monitor());
    scanner.setSymbology(kSymbologyI25, PGSScanImageScanner::kConfigEnable, 0);
    // Zero passes as well and simply finds no symbol below; only a negative result skips the
    // reading.
    if (scanner.scanImage(*image) >= 0) {
      if (PGSScanSymbolSetPtr results = scanner.results()) {
        for (const PGSScanSymbolPtr& symbol : *results) {
          text = symbol->data();
          break;
        }
      }
    }
  }
  checkScanCode(std::move(text));
}

// Leaves scanning as it is. A 23-unit text starting with "123" reports a code of business type
// "123"; 22 units report the failure.
void SGDTSCReaderViewController::scanResult(const std::optional<std::string>& text) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (SGDTSCCodePtr code = SGDTSCParseScannedCode(text)) {
    report(nullptr, code);
  } else {
    report(SGDTSCScanFailedError(), nullptr);
  }
}

// The block runs before the restart, so a stopScan made inside it is overridden by startScan here.
void SGDTSCReaderViewController::didCheckScanCodeFinished(const pf::ErrorPtr& error, const SGDTSCCodePtr& code) {
  PF_DCHECK_ON_MAIN_THREAD();
  report(error, code);
  checkScanKit_.reset();
  startScan();
}

void SGDTSCReaderViewController::readerControllerDidFinishPicking(pf::ViewController&,
                                                                  const PGSScanReaderResult& info) {
  // Stopped before the check so that the camera does not deliver more reads while this one is
  // being checked.
  stopScan();
  checkScanCode(parserFromInfo(info));
}

void SGDTSCReaderViewController::readerControllerDidFailToRead(pf::ViewController&, bool) {
  report(SGDTSCScanFailedError(), nullptr);
}

pf::Rect SGDTSCReaderViewController::scanCrop() const { return readerViewController_->scanCrop(); }
void SGDTSCReaderViewController::setScanCrop(const pf::Rect& crop) {
  PF_DCHECK_ON_MAIN_THREAD();
  readerViewController_->setScanCrop(crop);
}
pf::ViewPtr SGDTSCReaderViewController::cameraOverlayView() const {
  return readerViewController_->cameraOverlayView();
}
void SGDTSCReaderViewController::setCameraOverlayView(const pf::ViewPtr& view) {
  PF_DCHECK_ON_MAIN_THREAD();
  readerViewController_->setCameraOverlayView(view);
}
std::int64_t SGDTSCReaderViewController::cameraDevice() const { return readerViewController_->cameraDevice(); }
void SGDTSCReaderViewController::setCameraDevice(std::int64_t device) {
  PF_DCHECK_ON_MAIN_THREAD();
  readerViewController_->setCameraDevice(device);
}
std::int64_t SGDTSCReaderViewController::cameraFlashMode() const {
  return readerViewController_->cameraFlashMode();
}
void SGDTSCReaderViewController::setCameraFlashMode(std::int64_t mode) {
  PF_DCHECK_ON_MAIN_THREAD();
  readerViewController_->setCameraFlashMode(mode);
}

void SGDTSCReaderViewController::report(const pf::ErrorPtr& error, const SGDTSCCodePtr& code) {
  // Calls a copy, so the block may replace or clear completionBlock_ while it runs; with none set,
  // the outcome is dropped.
  if (CompletionBlock block = completionBlock_) block(error, code);
}

}  // namespace vsec
