/*
 * Drives a camera reader controller and turns its outcomes into calls on the application's
 * delegate. create() ties the two together; after that the setters and operations act on the
 * controller, and its results come back through the readerController callbacks. A successful read
 * leaves its text in lastReadCode_, which checkScanCode() later sends through a request model,
 * whose answer arrives in the modelDidRequest callbacks. Reads and checks end in the same success
 * and failure calls. Reading a still picture stands apart: it is static, uses its own scanner and
 * touches none of this state.
 */
#include "VsecSecurity/barcode/check/PGSQRCodeReader.h"

#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanImageScanner.h"
#include "VsecSecurity/barcode/PGSScanReaderView.h"
#include "VsecSecurity/tsc/codes/SGDTSC.h"
#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/graphics/BitmapContext.h"

namespace vsec {

namespace {

constexpr std::int32_t kSymbologyInterleaved2of5 = 25;

// A value of another type counts as absent; it is not converted to text.
std::optional<std::string> textOf(const pf::Value& v) {
  if (v.isString()) return v.string();
  return std::nullopt;
}

void disableInterleaved2of5(PGSScanImageScanner& scanner) {
  // The monitor is held only for the configuration change and released on return, so a caller that
  // goes on to scan must lock it again.
  ScanMonitorLock lock(scanner.monitor());
  scanner.setSymbology(kSymbologyInterleaved2of5, PGSScanImageScanner::kConfigEnable, 0);
}

}  // namespace

// The wiring happens here and not in the constructor because the controller is handed a shared
// pointer to the reader, which exists only after make_shared returns. A reader built directly has
// no controller, and its operations do nothing until one is set.
std::shared_ptr<PGSQRCodeReader> PGSQRCodeReader::create() {
  auto reader = std::make_shared<PGSQRCodeReader>();
  auto controller = PGSScanReaderViewController::createCameraReader();
  reader->readerViewController_ = controller;
  controller->setReaderDelegate(reader);
  controller->setShowsScanControls(false);
  disableInterleaved2of5(*controller->scanner());
  return reader;
}

PGSQRCodeReader::~PGSQRCodeReader() {
  // Let go first, so a callback that arrives during the rest of the teardown finds no delegate to
  // tell.
  readerDelegate_.reset();
  readerViewController_.reset();
  cameraOverlayView_.reset();
  // A check still under way reports to nobody.
  if (checkScanCodeModel_) checkScanCodeModel_->cancelRequest();
}

// Only the pointer is replaced. The stored property values, the delegate link and the symbology
// setting made in create() are not applied to the new controller, so the caller has to set up what
// it needs.
void PGSQRCodeReader::setReaderViewController(PGSScanReaderViewControllerPtr controller) {
  PF_DCHECK_ON_MAIN_THREAD();
  readerViewController_ = std::move(controller);
}

// -- forwarded properties --

#define PGS_FORWARD(setter, field, value) \
  field = value;                          \
  if (readerViewController_) readerViewController_->setter(value)

// PGS_FORWARD stores first and forwards second, so the getter already gives the new value while
// the controller's setter runs. Without a controller the value is just stored. The macro expands
// to two statements and names its value twice: keep it in a braced body and pass it a plain
// variable.
void PGSQRCodeReader::setTracksSymbols(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setTracksSymbols, tracksSymbols_, on);
}
void PGSQRCodeReader::setSupportedOrientationsMask(std::uint64_t mask) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setSupportedOrientationsMask, supportedOrientationsMask_, mask);
}
void PGSQRCodeReader::setScanCrop(const pf::Rect& crop) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setScanCrop, scanCrop_, crop);
}
void PGSQRCodeReader::setCameraOverlayView(const pf::ViewPtr& view) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setCameraOverlayView, cameraOverlayView_, view);
}
void PGSQRCodeReader::setCameraViewTransform(const pf::AffineTransform& t) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setCameraViewTransform, cameraViewTransform_, t);
}
void PGSQRCodeReader::setCameraDevice(std::int64_t device) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setCameraDevice, cameraDevice_, device);
}
void PGSQRCodeReader::setCameraFlashMode(std::int64_t mode) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setCameraFlashMode, cameraFlashMode_, mode);
}
void PGSQRCodeReader::setCameraCaptureMode(std::int64_t mode) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setCameraCaptureMode, cameraCaptureMode_, mode);
}
void PGSQRCodeReader::setVideoQuality(std::int64_t quality) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setVideoQuality, videoQuality_, quality);
}
void PGSQRCodeReader::setEnableCache(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setEnableCache, enableCache_, on);
}
void PGSQRCodeReader::setSourceType(std::int64_t type) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setSourceType, sourceType_, type);
}
void PGSQRCodeReader::setAllowsEditing(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setAllowsEditing, allowsEditing_, on);
}
void PGSQRCodeReader::setAllowsImageEditing(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setAllowsImageEditing, allowsImageEditing_, on);
}
void PGSQRCodeReader::setShowsCameraControls(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setShowsCameraControls, showsCameraControls_, on);
}
void PGSQRCodeReader::setShowsHelpOnFail(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setShowsHelpOnFail, showsHelpOnFail_, on);
}
void PGSQRCodeReader::setCameraMode(std::int32_t mode) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setCameraMode, cameraMode_, mode);
}
void PGSQRCodeReader::setTakesPicture(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setTakesPicture, takesPicture_, on);
}
void PGSQRCodeReader::setMaxScanDimension(std::int64_t m) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGS_FORWARD(setMaxScanDimension, maxScanDimension_, m);
}

#undef PGS_FORWARD

// -- operation --

void PGSQRCodeReader::start() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (readerViewController_) readerViewController_->readerView()->start();
}

void PGSQRCodeReader::stop() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (readerViewController_) readerViewController_->readerView()->stop();
}

void PGSQRCodeReader::showCodeReaderView(const pf::ViewControllerPtr& presenter, bool animated,
                                         std::function<void()> completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  // On this early return the completion is dropped without being called, so a caller must not
  // count on it to continue.
  if (!presenter || !readerViewController_) return;
  presenter->presentViewController(readerViewController_, animated, std::move(completion));
}

void PGSQRCodeReader::hidenCodeReaderView(bool animated, std::function<void()> completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (readerViewController_) readerViewController_->dismissViewController(animated, std::move(completion));
}

void PGSQRCodeReader::presentVCFromReader(const pf::ViewControllerPtr& controller, bool animated,
                                          std::function<void()> completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!controller || !readerViewController_) return;
  // Here the wrapped controller is the presenter, the reverse of showCodeReaderView(), where it is
  // the one presented.
  readerViewController_->presentViewController(controller, animated, std::move(completion));
}

void PGSQRCodeReader::showHelpWithReason(const std::string& reason) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (readerViewController_) readerViewController_->showHelpWithReason(reason);
}

void PGSQRCodeReader::takePicture() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (readerViewController_) readerViewController_->takePicture();
}

// -- class operations --

bool PGSQRCodeReader::isSourceTypeAvailable(std::int64_t sourceType) {
  return PGSScanReaderViewController::isSourceTypeAvailable(sourceType);
}

bool PGSQRCodeReader::isCameraDeviceAvailable(std::int64_t cameraDevice) {
  return PGSScanReaderViewController::isCameraDeviceAvailable(cameraDevice);
}

bool PGSQRCodeReader::isFlashAvailableForCameraDevice(std::int64_t cameraDevice) {
  return PGSScanReaderViewController::isFlashAvailableForCameraDevice(cameraDevice);
}

std::vector<std::int64_t> PGSQRCodeReader::availableCaptureModesForCameraDevice(
    std::int64_t cameraDevice) {
  return PGSScanReaderViewController::availableCaptureModesForCameraDevice(cameraDevice);
}

// No symbol gives none, while a symbol without data gives an empty string, because data() answers
// that for null bytes.
std::optional<std::string> PGSQRCodeReader::parserFromInfo(const PGSScanReaderResult& info) {
  auto symbol = info.firstSymbol();
  if (!symbol) return std::nullopt;
  return symbol->data();
}

// Draws the picture into a fixed-size bitmap, wraps that for zbar and scans it with a scanner made
// for this call, so the settings and results of a live camera reader are not involved. Any stage
// that yields nothing ends the call with none.
std::optional<std::string> PGSQRCodeReader::parserFromImage(const pf::ImagePtr& image) {
  if (!image) return std::nullopt;
  // Squeezed into the square whatever its aspect ratio, as the phone draws it.
  auto context = pf::BitmapContext::createImageContext(pf::Size(kStillSide, kStillSide), false, 1.0);
  if (!context) return std::nullopt;
  // Each axis is scaled on its own: a 1280 x 640 picture shrinks to a quarter across and to half
  // down.
  context->drawImage(*image, pf::Rect(0, 0, kStillSide, kStillSide));
  pf::ImagePtr drawn = context->makeImage();
  context.reset();
  pf::BitmapRef bitmap = drawn ? drawn->bitmap() : nullptr;
  if (!bitmap) return std::nullopt;
  auto scanImage = PGSScanImage::withCGImage(*bitmap);
  if (!scanImage) return std::nullopt;
  auto scanner = std::make_shared<PGSScanImageScanner>();
  disableInterleaved2of5(*scanner);
  // Taken after disableInterleaved2of5() has released the same monitor, and held until return so
  // that the scan and the reading of its results are one step. Being declared after the scanner,
  // the lock is released before the scanner pointer goes.
  ScanMonitorLock lock(scanner->monitor());
  const int found = scanner->scanImage(*scanImage);
  scanImage.reset();
  // Only a negative count is a failed scan. Zero passes on and ends at the empty-set test below.
  if (found < 0) return std::nullopt;
  auto results = scanner->results();
  if (!results) return std::nullopt;
  auto it = results->begin();
  if (it == results->end()) return std::nullopt;
  // Only the first symbol counts, even when the picture holds several. Its text is copied into the
  // returned string before the lock and scanner go away.
  return (*it)->data();
}

// -- the server check --

void PGSQRCodeReader::checkScanCode() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!lastReadCode_) {
    sendFailed();
    return;
  }
  // The model is made on the first check and reused afterwards. It acts as its own data source and
  // response policy, while this reader is its delegate; shared_from_this() requires the reader to
  // be owned by a shared_ptr, as create() ensures.
  if (!checkScanCodeModel_) {
    checkScanCodeModel_ = std::make_shared<VOVCheckScanCodeModel>();
    checkScanCodeModel_->setDataSource(checkScanCodeModel_);
    checkScanCodeModel_->setResponseCheckPolicy(checkScanCodeModel_);
    checkScanCodeModel_->setDelegate(shared_from_this());
  }
  // All inputs are set anew before each request, so a reused model picks up context values or a
  // scanned code that changed since the last check.
  checkScanCodeModel_->setHostURL(textOf(SGDTSC::context().get(SGDTSCContextHostURL)));
  checkScanCodeModel_->setDeviceId(VSECDevice::deviceId());
  const pf::Value didContext = SGDDID::context();
  checkScanCodeModel_->setPartnerCode(textOf(didContext.get(VSECSecurityContextPartnerCodeKey)));
  checkScanCodeModel_->setAppId(textOf(didContext.get(VSECSecurityContextAppId)));
  checkScanCodeModel_->setQrCode(lastReadCode_);
  checkScanCodeModel_->sendRequest();
  // Without a service to ask (no host, no signing key) the model sends
  // nothing and never reports: the caller hears of the failure at once.
  if (!checkScanCodeModel_->isLoading()) sendFailed();
}

// The response value is not handed on; the delegate learns only that the check finished. The empty
// text, as opposed to none, is what it receives here.
void PGSQRCodeReader::modelDidRequestFinished(HMHTTPRequestModel&, const pf::Value&) {
  auto d = readerDelegate();
  if (d && d->respondsToCodeReadSuccessedResult()) d->codeReadSuccessed(*this, std::string());
}

void PGSQRCodeReader::modelDidRequestFailed(HMHTTPRequestModel&, const pf::ErrorPtr&) { sendFailed(); }

// Failed reads, failed checks and checks that could not be sent all end here, so the delegate
// cannot tell them apart from the call alone. The locked pointer keeps the delegate alive until
// the call returns.
void PGSQRCodeReader::sendFailed() {
  auto d = readerDelegate();
  if (d && d->respondsToCodeReadFailed()) d->codeReadFailed(*this);
}

// -- the controller's results --

void PGSQRCodeReader::readerControllerDidFinishPicking(pf::ViewController&,
                                                       const PGSScanReaderResult& info) {
  auto text = parserFromInfo(info);
  // Stored before the delegate is told, so the delegate can call checkScanCode() from inside
  // codeReadSuccessed() and have this code checked. A result without a symbol leaves the earlier
  // code in place, and the delegate is still called, with none as the text.
  if (text) lastReadCode_ = text;
  auto d = readerDelegate();
  if (d && d->respondsToCodeReadSuccessedResult()) d->codeReadSuccessed(*this, text);
}

void PGSQRCodeReader::readerControllerDidCancel(pf::ViewController&) {
  auto d = readerDelegate();
  if (d && d->respondsToCodeReadCanceled()) d->codeReadCanceled(*this);
}

// The retry flag is ignored: a failure is reported whether or not the controller will try again.
void PGSQRCodeReader::readerControllerDidFailToRead(pf::ViewController&, bool) { sendFailed(); }

}  // namespace vsec
