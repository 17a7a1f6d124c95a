#include "VsecSecurity/barcode/PGSScanReaderViewImpl.h"

#include <cstdio>
#include <exception>

#include "platform/capture/CaptureVideoPreviewLayer.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Device.h"

namespace vsec {

std::shared_ptr<PGSScanReaderView> PGSScanReaderView::allocLive() {
  return std::make_shared<PGSScanReaderViewImpl>();
}

PGSScanReaderViewImpl::PGSScanReaderViewImpl() = default;

PGSScanReaderViewImpl::~PGSScanReaderViewImpl() {
  pf::NotificationCenter::defaultCenter().removeObserver(this);
  if (lockRetry_) pf::RunLoop::main().cancelPerform(lockRetry_);
  if (captureReader_) {
    if (fpsObservation_) captureReader_->removeObserver(fpsObservation_);
    if (sizeObservation_) captureReader_->removeObserver(sizeObservation_);
    captureReader_->setCaptureDelegate({});
  }
}

void PGSScanReaderViewImpl::initWithImageScannerParts(const PGSScanImageScannerPtr& scanner) {
  PGSScanReaderView::initWithImageScannerParts(scanner);
  session_ = pf::CaptureSession::create();
  std::weak_ptr<PGSScanReaderViewImpl> weak = self<PGSScanReaderViewImpl>();
  auto& center = pf::NotificationCenter::defaultCenter();
  auto onStart = [weak](const pf::Notification&) {
    if (auto v = weak.lock()) v->onVideoStart();
  };
  auto onStop = [weak](const pf::Notification&) {
    if (auto v = weak.lock()) v->onVideoStop();
  };
  center.addObserver(this, pf::kCaptureSessionRuntimeErrorNotification, session_.get(),
                     [weak](const pf::Notification& n) {
                       if (auto v = weak.lock()) v->onVideoError(n);
                     });
  center.addObserver(this, pf::kCaptureSessionDidStartRunningNotification, session_.get(), onStart);
  center.addObserver(this, pf::kCaptureSessionDidStopRunningNotification, session_.get(), onStop);
  center.addObserver(this, pf::kCaptureSessionWasInterruptedNotification, session_.get(), onStop);
  center.addObserver(this, pf::kCaptureSessionInterruptionEndedNotification, session_.get(),
                     onStart);
  setDevice(pf::CaptureDevice::defaultDevice());
  captureReader_ = PGSScanCaptureReader::create(scanner);
  captureReader_->setCaptureDelegate(self<PGSScanReaderViewImpl>());
  session_->addOutput(captureReader_->captureOutput());
  if (session_->canSetSessionPreset(pf::kCaptureSessionPreset640x480)) {
    session_->setSessionPreset(pf::kCaptureSessionPreset640x480);
  }
  sizeObservation_ = captureReader_->addObserver("size", [weak] {
    if (auto v = weak.lock()) v->setImageSize(v->captureReader_->size());
  });
  initSubviews();
}

void PGSScanReaderViewImpl::initSubviews() {
  auto preview = pf::CaptureVideoPreviewLayer::create(session_);
  preview->setBounds(pf::Rect(0, 0, bounds().size.width, bounds().size.height));
  preview->setPosition(pf::Point(bounds().size.width / 2, bounds().size.height / 2));
  preview->setVideoGravity(pf::kLayerVideoGravityResizeAspectFill);
  layer()->addSublayer(preview);
  preview_ = preview;
  PGSScanReaderView::initSubviews();
}

PGSScanImageScannerPtr PGSScanReaderViewImpl::scanner() const {
  return captureReader_ ? captureReader_->scanner() : nullptr;
}

bool PGSScanReaderViewImpl::enableCache() const {
  return captureReader_ && captureReader_->enableCache();
}

void PGSScanReaderViewImpl::setEnableCache(bool on) {
  if (captureReader_) captureReader_->setEnableCache(on);
}

void PGSScanReaderViewImpl::setDevice(const pf::CaptureDevicePtr& device) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto oldInput = input_;
  device_ = device;
  input_ = device ? pf::CaptureDeviceInput::create(device) : nullptr;
  session_->beginConfiguration();
  if (oldInput) session_->removeInput(oldInput);
  if (input_) session_->addInput(input_);
  session_->commitConfiguration();
}

void PGSScanReaderViewImpl::start() {
  if (started_) return;
  PGSScanReaderView::start();
  session_->startRunning();
  captureReader_->setEnableReader(true);
}

void PGSScanReaderViewImpl::stop() {
  if (!started_) return;
  PGSScanReaderView::stop();
  captureReader_->setEnableReader(false);
  session_->stopRunning();
}

void PGSScanReaderViewImpl::flushCache() { captureReader_->flushCache(); }

void PGSScanReaderViewImpl::setTorchMode(std::int64_t mode) {
  PGSScanReaderView::setTorchMode(mode);
  if (!running_ || !device_) return;
  auto torch = static_cast<pf::CaptureTorchMode>(mode);
  if (!device_->isTorchModeSupported(torch)) return;
  try {
    device_->setTorchMode(torch);
  } catch (const std::exception&) {
    // Not locked yet: configureDevice applies the mode once it is.
  }
}

void PGSScanReaderViewImpl::setShowsFPS(bool on) {
  if (on == showsFPS_) return;
  PGSScanReaderView::setShowsFPS(on);
  if (on) {
    std::weak_ptr<PGSScanReaderViewImpl> weak = self<PGSScanReaderViewImpl>();
    fpsObservation_ = captureReader_->addObserver("framesPerSecond", [weak] {
      auto v = weak.lock();
      if (!v || !v->fpsLabel_) return;
      char text[64];
      std::snprintf(text, sizeof text, "%.2ffps ", v->captureReader_->framesPerSecond());
      v->fpsLabel_->setText(text);
    });
  } else if (fpsObservation_) {
    captureReader_->removeObserver(fpsObservation_);
    fpsObservation_ = 0;
  }
}

void PGSScanReaderViewImpl::updateCrop() {
  if (captureReader_) captureReader_->setScanCrop(effectiveCrop_);
}

void PGSScanReaderViewImpl::captureReaderDidTrackSymbols(PGSScanCaptureReader&,
                                                         const PGSScanSymbolSetPtr& symbols) {
  didTrackSymbols(symbols);
}

namespace {

// Picture orientation of a delivered frame from the device's orientation
// (or the interface's, when the device lies flat or does not know).
std::int64_t pictureOrientation(int deviceOrientation, std::int64_t interfaceOrientation) {
  std::int64_t d = deviceOrientation;
  if (d < 1 || d > 4) {
    d = interfaceOrientation == 4 ? 3 : interfaceOrientation == 3 ? 4 : interfaceOrientation;
  }
  switch (d) {
    case 2: return 2;  // left
    case 3: return 0;  // up
    case 4: return 1;  // down
    default: return 3;  // right
  }
}

}  // namespace

void PGSScanReaderViewImpl::captureReaderDidReadNewSymbolsFromImage(PGSScanCaptureReader&,
                                                                    const PGSScanCVImagePtr& image) {
  auto delegate = readerDelegate();
  if (!delegate || !image) return;
  const std::int64_t orientation =
      pictureOrientation(pf::Device::current().orientation(), interfaceOrientation_);
  pf::ImagePtr picture = image->UIImageWithOrientation(orientation);
  delegate->readerViewDidReadSymbols(*this, image->symbols(), picture);
}

int PGSScanReaderViewImpl::scanImage(const pf::ImagePtr& picture) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!picture || !picture->bitmap()) return 0;
  auto image = PGSScanImage::withCGImage(*picture->bitmap());
  if (!image) return 0;
  auto s = scanner();
  int n;
  PGSScanSymbolSetPtr symbols;
  {
    ScanMonitorLock lock(s->monitor());
    n = s->scanImage(*image);
    symbols = image->symbols();
  }
  if (n <= 0 || !symbols) return n;
  if (auto delegate = readerDelegate()) delegate->readerViewDidReadSymbols(*this, symbols, picture);
  return n;
}

void PGSScanReaderViewImpl::onVideoStart() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (running_) return;
  running_ = true;
  locked_ = false;
  lockDevice();
  if (auto delegate = readerDelegate()) delegate->readerViewDidStart(*this);
}

void PGSScanReaderViewImpl::onVideoStop() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!running_) return;
  running_ = false;
  if (locked_) {
    if (device_) device_->unlockForConfiguration();
  } else if (lockRetry_) {
    pf::RunLoop::main().cancelPerform(lockRetry_);
  }
  lockRetry_ = 0;
  locked_ = false;
  if (auto delegate = readerDelegate()) delegate->readerViewDidStopWithError(*this, nullptr);
}

void PGSScanReaderViewImpl::onVideoError(const pf::Notification& notification) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (running_) {
    started_ = false;
    running_ = false;
    if (device_) device_->unlockForConfiguration();
  }
  pf::ErrorPtr error;
  if (auto box = notification.userInfo.get(pf::kCaptureSessionErrorKey).objectAs<pf::CaptureErrorBox>()) {
    error = box->error;
  }
  if (auto delegate = readerDelegate()) delegate->readerViewDidStopWithError(*this, error);
}

void PGSScanReaderViewImpl::lockDevice() {
  PF_DCHECK_ON_MAIN_THREAD();
  lockRetry_ = 0;
  if (!running_ || locked_ || !device_) return;
  if (device_->lockForConfiguration()) {
    locked_ = true;
    configureDevice();
    return;
  }
  std::weak_ptr<PGSScanReaderViewImpl> weak = self<PGSScanReaderViewImpl>();
  lockRetry_ = pf::RunLoop::main().perform(
      [weak] {
        if (auto v = weak.lock()) v->lockDevice();
      },
      0.5);
}

void PGSScanReaderViewImpl::configureDevice() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!device_) return;
  try {
    if (device_->isFocusModeSupported(pf::CaptureFocusMode::ContinuousAutoFocus)) {
      device_->setFocusMode(pf::CaptureFocusMode::ContinuousAutoFocus);
    }
    auto torch = static_cast<pf::CaptureTorchMode>(torchMode_);
    if (device_->isTorchModeSupported(torch)) device_->setTorchMode(torch);
  } catch (const std::exception&) {
    // The device went away between the lock and the settings.
  }
}

}  // namespace vsec
