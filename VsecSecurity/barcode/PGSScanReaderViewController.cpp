/*
 * Wraps the live reader view in a full-screen controller with a toolbar, a help screen and a black
 * shutter. Settings are kept in the controller and passed on if the reader view exists;
 * viewDidLoad applies them again, so they can be set before the view loads. On appearance the
 * shutter covers the picture until the reader view reports its start, and on disappearance reading
 * is switched off before the view is stopped. Decoded symbols arrive in readerViewDidReadSymbols
 * and go on to the reader delegate. cleanup, shared by the destructor and viewDidUnload, takes
 * down what viewDidLoad and initControls built.
 */
#include "VsecSecurity/barcode/PGSScanReaderViewController.h"

#include <array>

#include "VsecSecurity/barcode/PGSScanCaptureReader.h"
#include "VsecSecurity/barcode/PGSScanReaderViewImpl.h"
#include "platform/capture/CaptureDevice.h"
#include "platform/capture/CaptureSession.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/ImagePickerController.h"

namespace vsec {

namespace {

// The platform's default duration of a view animation (the help fades).
constexpr double kHelpFadeDuration = 0.2;
constexpr double kShutterFadeDuration = 0.25;
constexpr double kStartDelay = 0.001;
// Bit 6 of the control event mask, the platform's touch-up-inside event.
constexpr std::uint32_t kTouchUpInside = 1u << 6;

// The position in this table is the video quality number, so reordering the entries would change
// what a stored videoQuality_ selects.
constexpr std::array<const char*, 6> kPresets = {
    "AVCaptureSessionPresetHigh",          "AVCaptureSessionPresetMedium",
    "AVCaptureSessionPresetLow",           "AVCaptureSessionPreset640x480",
    "AVCaptureSessionPresetiFrame1280x720", "AVCaptureSessionPresetiFrame960x540",
};

// The picker's camera numbering to a capture position: 0 rear, 1 front.
std::optional<pf::CaptureDevicePosition> positionFor(std::int64_t cameraDevice) {
  if (cameraDevice == 0) return pf::CaptureDevicePosition::Back;
  if (cameraDevice == 1) return pf::CaptureDevicePosition::Front;
  return std::nullopt;
}

// Takes the first match in the platform's device order; null when there is no camera at that
// position.
pf::CaptureDevicePtr firstDeviceAt(pf::CaptureDevicePosition position) {
  for (const auto& device : pf::CaptureDevice::devices()) {
    if (device->position() == position) return device;
  }
  return nullptr;
}

// Flash choice to torch mode: auto (0) → 2, on (1) → 1, anything else off.
std::int64_t torchModeFor(std::int64_t flashMode) {
  if (flashMode == 0) return 2;
  if (flashMode == 1) return 1;
  return 0;
}

pf::InterfaceOrientation currentOrientation() {
  return pf::Application::shared().statusBarOrientation();
}

}  // namespace

bool PGSScanReaderViewController::captureSessionAvailable() {
  return pf::CaptureDevice::captureFacilityAvailable();
}

PGSScanReaderViewController::PGSScanReaderViewController() {
  // Each bit stands for the orientation of that number. The value 2 sets bit 1 only, so just
  // orientation 1 is allowed at first.
  supportedOrientationsMask_ = 2;
  enableCache_ = tracksSymbols_ = showsScanControls_ = true;
  scanCrop_ = pf::Rect(0, 0, 1, 1);
  cameraViewTransform_ = pf::AffineTransform();
  cameraFlashMode_ = 0;
  // Index 3 of kPresets, the 640x480 preset.
  videoQuality_ = 3;
  cameraDevice_ = 0;
  if (auto device = pf::CaptureDevice::defaultDevice()) {
    switch (device->position()) {
      case pf::CaptureDevicePosition::Back: cameraDevice_ = 0; break;
      case pf::CaptureDevicePosition::Front: cameraDevice_ = 1; break;
      // Matches neither known position, so applyCameraDevice returns early and the reader view
      // keeps the device it has.
      default: cameraDevice_ = -1; break;
    }
  }
  scanner_ = std::make_shared<PGSScanImageScanner>();
  // Density settings are changed only while holding the scanner's monitor; the lock lasts to the
  // end of the constructor.
  ScanMonitorLock lock(scanner_->monitor());
  scanner_->setSymbology(0, PGSScanImageScanner::kConfigXDensity, 3);
  scanner_->setSymbology(0, PGSScanImageScanner::kConfigYDensity, 3);
}

PGSScanReaderViewController::~PGSScanReaderViewController() {
  // Comes first because cleanup still needs cameraOverlayView_ to detach the overlay from the view
  // tree.
  cleanup();
  cameraOverlayView_.reset();
  scanner_.reset();
}

void PGSScanReaderViewController::init() {
  PF_DCHECK_ON_MAIN_THREAD();
  wantsFullScreenLayout_ = true;
}

// -- class operations --

bool PGSScanReaderViewController::isSourceTypeAvailable(std::int64_t sourceType) {
  // The camera, source type 1, is the only source offered; other types are refused without asking
  // the platform.
  return sourceType == 1 &&
         pf::ImagePickerController::isSourceTypeAvailable(pf::ImagePickerSourceType::Camera);
}

bool PGSScanReaderViewController::isCameraDeviceAvailable(std::int64_t cameraDevice) {
  auto position = positionFor(cameraDevice);
  return position && isSourceTypeAvailable(1) && firstDeviceAt(*position) != nullptr;
}

bool PGSScanReaderViewController::isFlashAvailableForCameraDevice(std::int64_t cameraDevice) {
  auto position = positionFor(cameraDevice);
  if (!position || !isSourceTypeAvailable(1)) return false;
  auto device = firstDeviceAt(*position);
  // Flash support is judged by the torch, because the flash setting is carried out as a torch mode
  // on the reader view.
  return device && device->hasTorch();
}

std::vector<std::int64_t> PGSScanReaderViewController::availableCaptureModesForCameraDevice(
    std::int64_t cameraDevice) {
  if (isCameraDeviceAvailable(cameraDevice)) return {1};
  return {};
}

std::optional<std::string> PGSScanReaderViewController::sessionPresetForQuality(
    std::int64_t quality) {
  // Checked before the cast, so a negative quality cannot turn into a huge index. Out-of-range
  // values give no preset, and initVideoQuality then leaves the session alone.
  if (quality < 0 || quality >= static_cast<std::int64_t>(kPresets.size())) return std::nullopt;
  return std::string(kPresets[static_cast<std::size_t>(quality)]);
}

// -- settings reaching the reader view --

const PGSScanReaderViewPtr& PGSScanReaderViewController::readerView() {
  PF_DCHECK_ON_MAIN_THREAD();
  // Called for its side effect: on first use it loads the view, and viewDidLoad creates
  // readerView_.
  view();
  return readerView_;
}

void PGSScanReaderViewController::setCameraOverlayView(const pf::ViewPtr& overlay) {
  PF_DCHECK_ON_MAIN_THREAD();
  pf::ViewPtr old = cameraOverlayView_;
  // The old overlay leaves before the new one is added. Passing the same view again therefore puts
  // it back on top, and passing null just removes it. Before the view is loaded the overlay is
  // only stored, and viewDidLoad adds it.
  if (old) old->removeFromSuperview();
  cameraOverlayView_ = overlay;
  if (isViewLoaded() && overlay) view()->addSubview(overlay);
}

void PGSScanReaderViewController::setCameraViewTransform(const pf::AffineTransform& t) {
  PF_DCHECK_ON_MAIN_THREAD();
  cameraViewTransform_ = t;
  if (readerView_) readerView_->setPreviewTransform(t);
}

void PGSScanReaderViewController::setScanCrop(const pf::Rect& crop) {
  PF_DCHECK_ON_MAIN_THREAD();
  scanCrop_ = crop;
  if (readerView_) readerView_->setScanCrop(crop);
}

void PGSScanReaderViewController::setTracksSymbols(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  tracksSymbols_ = on;
  if (readerView_) readerView_->setTracksSymbols(on);
}

void PGSScanReaderViewController::setEnableCache(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  enableCache_ = on;
  if (readerView_) readerView_->setEnableCache(on);
}

void PGSScanReaderViewController::setCameraFlashMode(std::int64_t mode) {
  PF_DCHECK_ON_MAIN_THREAD();
  cameraFlashMode_ = mode;
  if (readerView_) readerView_->setTorchMode(torchModeFor(mode));
}

void PGSScanReaderViewController::setVideoQuality(std::int64_t quality) {
  PF_DCHECK_ON_MAIN_THREAD();
  videoQuality_ = quality;
  initVideoQuality();
}

void PGSScanReaderViewController::setCameraDevice(std::int64_t device) {
  PF_DCHECK_ON_MAIN_THREAD();
  cameraDevice_ = device;
  if (readerView_) applyCameraDevice(false);
}

// Switches the reader view to the first camera at the chosen position. With an unknown position,
// no such camera or a reader view that is not the live kind, the current device stays.
// onlyWhenDifferent spares viewDidLoad from setting a device that is already in use.
void PGSScanReaderViewController::applyCameraDevice(bool onlyWhenDifferent) {
  auto position = positionFor(cameraDevice_);
  auto live = std::dynamic_pointer_cast<PGSScanReaderViewImpl>(readerView_);
  if (!position || !live) return;
  auto device = firstDeviceAt(*position);
  if (!device) return;
  if (onlyWhenDifferent && device == live->device()) return;
  live->setDevice(device);
}

void PGSScanReaderViewController::initVideoQuality() {
  PF_DCHECK_ON_MAIN_THREAD();
  auto live = std::dynamic_pointer_cast<PGSScanReaderViewImpl>(readerView_);
  if (!live) return;
  auto preset = sessionPresetForQuality(videoQuality_);
  const auto& session = live->session();
  // A preset the session does not accept is skipped, which leaves the one in force before.
  if (preset && session && session->canSetSessionPreset(*preset)) session->setSessionPreset(*preset);
}

// -- actions --

void PGSScanReaderViewController::takePicture() {
  PF_DCHECK_ON_MAIN_THREAD();
  // Has no effect until the view is loaded and has a capture reader.
  if (readerView_ && readerView_->captureReader()) readerView_->captureReader()->captureFrame();
}

void PGSScanReaderViewController::cancel() {
  PF_DCHECK_ON_MAIN_THREAD();
  auto d = readerDelegate();
  // Without a delegate the request ends here and the controller is not dismissed. With one, the
  // cancel call is optional but the dismissal follows in either case.
  if (!d) return;
  if (d->respondsToDidCancel()) d->readerControllerDidCancel(*this);
  dismissModalViewControllerAnimated(true);
}

void PGSScanReaderViewController::info() {
  PF_DCHECK_ON_MAIN_THREAD();
  showHelpWithReason("INFO");
}

// -- view life --

void PGSScanReaderViewController::loadView() {
  setView(pf::View::make<pf::View>(pf::Rect(0, 0, 320, 480)));
}

bool PGSScanReaderViewController::isModallyPresented() const {
  const pf::ViewController* presenter = presentingViewController();
  // Counts only when the presenter shows this very controller, so sitting inside a presented
  // container gives false.
  return presenter && presenter->presentedViewController().get() == this;
}

void PGSScanReaderViewController::viewDidLoad() {
  const pf::ViewPtr& root = view();
  root->setBackgroundColor(pf::Color::black());
  root->setAutoresizingMask(pf::Autoresizing::FlexibleWidth | pf::Autoresizing::FlexibleHeight);

  readerView_ = PGSScanReaderView::alloc();
  // Uses alloc and the controller's own scanner instead of create, which would give the view a
  // separate scanner with its own settings.
  readerView_->initWithImageScanner(scanner_);
  pf::Rect frame = root->bounds();
  // Leaves room for the bar at the bottom when the controls are shown, and also whenever the
  // controller is modally presented.
  if (showsScanControls_ || isModallyPresented()) {
    frame.size.height -= kControlsHeight;
    readerView_->setAutoresizingMask(pf::Autoresizing::FlexibleWidth |
                                     pf::Autoresizing::FlexibleHeight |
                                     pf::Autoresizing::FlexibleBottomMargin);
  } else {
    readerView_->setAutoresizingMask(pf::Autoresizing::FlexibleWidth |
                                     pf::Autoresizing::FlexibleHeight);
  }
  readerView_->setFrame(frame);

  // The live view may already have picked this camera, so it is set only if it differs.
  applyCameraDevice(true);
  readerView_->setTorchMode(torchModeFor(cameraFlashMode_));
  initVideoQuality();

  readerView_->setReaderDelegate(self<PGSScanReaderViewController>());
  readerView_->setScanCrop(scanCrop_);
  readerView_->setPreviewTransform(cameraViewTransform_);
  readerView_->setTracksSymbols(tracksSymbols_);
  readerView_->setEnableCache(enableCache_);
  root->addSubview(readerView_);

  // Takes the reader view's frame, so the shutter hides the picture but not the strip for the
  // controls. The order of adding gives the stacking: reader view, shutter, overlay, controls.
  shutter_ = pf::View::make<pf::View>(readerView_->frame());
  shutter_->setBackgroundColor(pf::Color::black());
  shutter_->setOpaque(false);
  shutter_->setAutoresizingMask(pf::Autoresizing::FlexibleWidth | pf::Autoresizing::FlexibleHeight);
  root->addSubview(shutter_);

  if (cameraOverlayView_) {
    // The overlay may still sit in another parent; it is taken out and added here so that it lies
    // above the shutter.
    cameraOverlayView_->removeFromSuperview();
    root->addSubview(cameraOverlayView_);
  }
  initControls();
}

// Brings the bar in line with showsScanControls_: builds it once, raises it if it exists, or
// removes it when controls are off. It is called on load and on each appearance, so it has to bear
// repetition.
void PGSScanReaderViewController::initControls() {
  PF_DCHECK_ON_MAIN_THREAD();
  const pf::ViewPtr& root = view();
  if (!showsScanControls_) {
    if (controls_) {
      controls_->removeFromSuperview();
      controls_.reset();
      toolbar_.reset();
      items_.clear();
      infoBtn_.reset();
    }
    return;
  }
  if (controls_) {
    // An overlay set after loading was added on top and would cover the bar.
    root->bringSubviewToFront(controls_.get());
    return;
  }
  const pf::Rect b = root->bounds();
  controls_ = pf::View::make<pf::View>(
      pf::Rect(b.origin.x, b.size.height - kControlsHeight, b.size.width, kControlsHeight));
  controls_->setAutoresizingMask(pf::Autoresizing::FlexibleWidth |
                                 pf::Autoresizing::FlexibleTopMargin |
                                 pf::Autoresizing::FlexibleHeight);
  controls_->setBackgroundColor(pf::Color::black());
  // The y origin is 0 because the toolbar is placed inside controls_, not in the root view.
  toolbar_ = pf::View::make<pf::View>(pf::Rect(b.origin.x, 0, b.size.width, kControlsHeight));
  toolbar_->setAutoresizingMask(pf::Autoresizing::FlexibleWidth | pf::Autoresizing::FlexibleHeight);
  auto me = self<PGSScanReaderViewController>();
  auto cancelItem = pf::BarButtonItem::make("Cancel", pf::BarButtonItem::Style::Bordered, me,
                                            &PGSScanReaderViewController::cancel);
  auto space = std::make_shared<pf::BarButtonItem>("", pf::BarButtonItem::Style::Plain);
  infoBtn_ = std::make_shared<pf::Button>(pf::Rect(), pf::ButtonType::Custom);
  // The controller owns the button and the item, so their actions hold it weakly; strong captures
  // would form a cycle.
  std::weak_ptr<PGSScanReaderViewController> weak = me;
  infoBtn_->addAction(this, [weak](pf::Control&) {
    if (auto c = weak.lock()) c->info();
  }, kTouchUpInside);
  // The item that carries the info button in the bar.
  auto infoItem = std::make_shared<pf::BarButtonItem>("", pf::BarButtonItem::Style::Plain);
  infoItem->setAction([weak](pf::BarButtonItem&) {
    if (auto c = weak.lock()) c->info();
  });
  // Cancel comes first, then the space and the info item. The info button and this item both lead
  // to info(), and a second request while help is showing is ignored.
  items_ = {cancelItem, space, infoItem};
  toolbar_->addSubview(infoBtn_);
  controls_->addSubview(toolbar_);
  root->addSubview(controls_);
}

void PGSScanReaderViewController::viewDidAppear(bool animated) {
  // Picks up a change of showsScanControls_ made since the view was loaded.
  initControls();
  pf::ViewController::viewDidAppear(animated);
  if (readerView_) {
    // The duration of 0 makes the layout for this orientation take effect without animation.
    readerView_->willRotateToInterfaceOrientation(static_cast<std::int64_t>(currentOrientation()), 0);
    std::weak_ptr<PGSScanReaderView> weakView = readerView_;
    // Starts from the run loop, after this method has put the shutter back. readerViewDidStart
    // ignores a hidden shutter, so a start reported earlier would leave the shutter closed over
    // the picture. The weak pointer skips the start if the reader view has been released by then.
    pf::RunLoop::main().perform(
        [weakView] {
          if (auto v = weakView.lock()) v->start();
        },
        kStartDelay);
  }
  if (shutter_) {
    shutter_->setAlpha(1);
    shutter_->setHidden(false);
  }
  auto& app = pf::Application::shared();
  // The flag is set only when this controller hid the bar itself, so a status bar the application
  // had already hidden is not brought back later.
  if (!didHideStatusBar_ && wantsFullScreenLayout_ && !app.isStatusBarHidden()) {
    app.setStatusBarHidden(true, pf::StatusBarAnimation::Fade);
    didHideStatusBar_ = true;
  }
}

void PGSScanReaderViewController::readerViewDidStart(PGSScanReaderView&) {
  if (!shutter_ || shutter_->isHidden()) return;
  // The animation blocks hold their own reference, so the fade can finish even if cleanup drops
  // shutter_ meanwhile.
  pf::ViewPtr shutter = shutter_;
  pf::View::animate(
      kShutterFadeDuration, [shutter] { shutter->setAlpha(0); },
      [shutter](bool) { shutter->setHidden(true); });
}

void PGSScanReaderViewController::restoreStatusBar() {
  // Both dismissal and viewWillDisappear call this; clearing the flag makes the second call do
  // nothing.
  if (!didHideStatusBar_) return;
  pf::Application::shared().setStatusBarHidden(false, pf::StatusBarAnimation::Fade);
  didHideStatusBar_ = false;
}

void PGSScanReaderViewController::viewWillDisappear(bool animated) {
  // Reading is turned off as the view begins to leave, while the reader view itself runs on until
  // viewDidDisappear stops it.
  if (readerView_ && readerView_->captureReader()) readerView_->captureReader()->setEnableReader(false);
  restoreStatusBar();
  pf::ViewController::viewWillDisappear(animated);
}

void PGSScanReaderViewController::viewDidDisappear(bool animated) {
  if (readerView_) readerView_->stop();
  pf::ViewController::viewDidDisappear(animated);
}

void PGSScanReaderViewController::dismissModalViewControllerAnimated(bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  restoreStatusBar();
  dismissViewController(animated);
}

void PGSScanReaderViewController::viewDidUnload() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (cameraOverlayView_) cameraOverlayView_->removeFromSuperview();
  // cameraOverlayView_ and scanner_ survive cleanup, so a later viewDidLoad can use them again.
  cleanup();
}

void PGSScanReaderViewController::cleanup() {
  if (cameraOverlayView_) cameraOverlayView_->removeFromSuperview();
  if (cameraSim_) {
    // The simulator is detached before readerView_ is released, so it does not keep referring to
    // that view.
    cameraSim_->setReaderView(nullptr);
    cameraSim_.reset();
  }
  if (readerView_) {
    // Somebody else may still hold the reader view; clearing its delegate stops it from reporting
    // to this controller.
    readerView_->setReaderDelegate(std::weak_ptr<ScanReaderViewDelegate>());
    readerView_.reset();
  }
  controls_.reset();
  toolbar_.reset();
  items_.clear();
  infoBtn_.reset();
  shutter_.reset();
}

// -- results --

void PGSScanReaderViewController::readerViewDidReadSymbols(PGSScanReaderView&,
                                                           const PGSScanSymbolSetPtr& symbols,
                                                           const pf::ImagePtr& image) {
  // Fills the symbol set and leaves the list empty, so firstSymbol reads from the set. The
  // controller stays on screen after a read; closing it is left to the delegate.
  PGSScanReaderResult result;
  result.info.originalImage = image;
  result.symbolSet = symbols;
  auto d = readerDelegate();
  if (d && d->respondsToDidFinishPicking()) d->readerControllerDidFinishPicking(*this, result);
}

// -- help --

void PGSScanReaderViewController::showHelpWithReason(const std::string& reason) {
  PF_DCHECK_ON_MAIN_THREAD();
  // One help screen at a time: a request during display or fade-out is dropped, since
  // helpController_ is reset only in removeHelp.
  if (helpController_) return;
  helpController_ = PGSScanHelpController::create(reason);
  helpController_->setDelegate(self<PGSScanReaderViewController>());
  const pf::ViewPtr& helpView = helpController_->view();
  helpView->setAlpha(0);
  helpView->setFrame(view()->bounds());
  // The help view is added as a plain subview and not presented, so its appearance call is made by
  // hand, as is viewWillDisappear on closing.
  helpController_->viewWillAppear(true);
  view()->addSubview(helpView);
  pf::View::animate(kHelpFadeDuration, [helpView] { helpView->setAlpha(1); });
}

void PGSScanReaderViewController::helpControllerDidFinish(PGSScanHelpController& help) {
  // The help controller is not released here, because it is still making this call and its view
  // has yet to fade. removeHelp lets go of it once the animation ends; if this controller is gone
  // by then, the weak pointer makes that step a no-op.
  help.viewWillDisappear(true);
  const pf::ViewPtr helpView = help.view();
  std::weak_ptr<PGSScanReaderViewController> weak = self<PGSScanReaderViewController>();
  pf::View::animate(
      kHelpFadeDuration, [helpView] { helpView->setAlpha(0); },
      [weak](bool finished) {
        if (auto c = weak.lock()) c->removeHelp(kHelpAnimation, finished, nullptr);
      });
}

void PGSScanReaderViewController::removeHelp(const std::string& animationID, bool, void*) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Other animations and a repeated end are ignored. The finished flag is not looked at, so an
  // interrupted fade also removes the help view.
  if (animationID != kHelpAnimation || !helpController_) return;
  if (helpController_->isViewLoaded()) helpController_->view()->removeFromSuperview();
  helpController_.reset();
}

// -- rotation --

bool PGSScanReaderViewController::shouldAutorotateToInterfaceOrientation(
    pf::InterfaceOrientation o) const {
  const int bit = static_cast<int>(o);
  // The range check keeps the shift from going negative or reaching 64. With the mask at 2,
  // orientation 1 gives 2 >> 1 = 1 and is allowed, while orientation 2 gives 0 and is refused.
  return bit >= 0 && bit < 64 && ((supportedOrientationsMask_ >> bit) & 1u) != 0;
}

void PGSScanReaderViewController::willRotateToInterfaceOrientation(pf::InterfaceOrientation o,
                                                                   double duration) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Tells didRotateFromInterfaceOrientation that the reader view already knows the new orientation
  // and duration.
  rotating_ = true;
  if (readerView_) readerView_->willRotateToInterfaceOrientation(static_cast<std::int64_t>(o), duration);
}

void PGSScanReaderViewController::willAnimateRotationToInterfaceOrientation(
    pf::InterfaceOrientation o, double duration) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The help screen is only a subview here, so rotation has to be passed on to its controller
  // explicitly.
  if (helpController_) helpController_->willAnimateRotationToInterfaceOrientation(o, duration);
  // Requests the layout that uses the orientation and duration noted in
  // willRotateToInterfaceOrientation.
  if (readerView_) readerView_->setNeedsLayout();
}

void PGSScanReaderViewController::didRotateFromInterfaceOrientation(pf::InterfaceOrientation) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Covers a rotation that ends without its first call having come: the orientation is taken from
  // the status bar and laid out without animation.
  if (!rotating_ && readerView_) {
    readerView_->willRotateToInterfaceOrientation(static_cast<std::int64_t>(currentOrientation()), 0);
    readerView_->setNeedsLayout();
  }
  rotating_ = false;
}

}  // namespace vsec
