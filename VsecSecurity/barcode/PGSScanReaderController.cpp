/*
 * Drives a camera or photo picker, scans the pictures it returns for bar codes and hands the
 * symbols to a delegate. initScanning prepares one of two flows. In the still flow one picture is
 * scanned at full and perhaps half scale. In sequence mode takePicture, the picking callback and
 * scanSequence follow each other through short delays until a symbol turns up or sampling_ goes
 * false. Scans run on the main thread and hold the scanner's monitor. viewDidLoad has to build the
 * overlay before initScanning can do anything.
 */
#include "VsecSecurity/barcode/PGSScanReaderController.h"

#include <climits>
#include <stdexcept>

#include "VsecSecurity/barcode/PGSScanImage.h"
#include "VsecSecurity/barcode/PGSScanSymbolSet.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Animation.h"

namespace vsec {

namespace {

constexpr double kReaderToolbarHeight = 54;
constexpr std::int32_t kQualityFloor = 10;

// Gives the spacing of zbar's scan lines for a side in pixels. Above 720 it grows by one per 480
// pixels: 960 gives (4 + 1) / 2 = 2.5, cut to 2, and 1200 gives 3. The default limit of 640 keeps
// it at 1.
int densityFor(double side) {
  if (side <= 720) return 1;
  return static_cast<int>((side / 240 + 1) / 2);
}

}  // namespace

std::shared_ptr<PGSScanReaderController> PGSScanReaderController::create() {
  auto controller = pf::ViewController::make<PGSScanReaderController>();
  controller->init();
  return controller;
}

PGSScanReaderController::PGSScanReaderController() = default;

PGSScanReaderController::~PGSScanReaderController() { cleanup(); }

void PGSScanReaderController::init() {
  PF_DCHECK_ON_MAIN_THREAD();
  showsHelpOnFail_ = true;
  hasOverlay_ = showsScanControls_ = respondsToCameraOverlayView();
  tracksSymbols_ = true;
  enableCache_ = true;
  scanCrop_ = pf::Rect(0, 0, 1, 1);
  maxScanDimension_ = 640;
  scanner_ = std::make_shared<PGSScanImageScanner>();
  {
    ScanMonitorLock lock(scanner_->monitor());
    // Symbology 0 means all symbologies to zbar. Camera scans outside the default mode keep this
    // density of 2, while other scans set their own in scanImage.
    scanner_->setSymbology(0, PGSScanImageScanner::kConfigXDensity, 2);
    scanner_->setSymbology(0, PGSScanImageScanner::kConfigYDensity, 2);
  }
  if (isSourceTypeAvailable(pf::ImagePickerSourceType::Camera)) {
    setSourceType(pf::ImagePickerSourceType::Camera);
  }
  cameraMode_ = kCameraModeDefault;
}

void PGSScanReaderController::cleanup() {
  overlay_.reset();
  boxView_.reset();
  boxLayer_.reset();
  toolbar_.reset();
  items_.clear();
  cancelBtn_.reset();
  scanBtn_.reset();
  for (auto& s : space_) s.reset();
  infoBtn_.reset();
  help_.reset();
}

// Holds the controller weakly, so a waiting call neither keeps it alive nor runs after it is gone.
// No handle is kept to withdraw a call, so it may run after sampling has stopped; scanSequence
// tests sampling_ again for this reason.
void PGSScanReaderController::after(double seconds,
                                    std::function<void(PGSScanReaderController&)> fn) {
  std::weak_ptr<PGSScanReaderController> weak =
      std::static_pointer_cast<PGSScanReaderController>(shared_from_this());
  pf::RunLoop::main().perform(
      [weak, fn = std::move(fn)] {
        if (auto self = weak.lock()) fn(*self);
      },
      seconds);
}

void PGSScanReaderController::setCameraMode(std::int32_t mode) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (mode == kCameraModeSampling) {
    throw std::invalid_argument(
        "ScanReaderController cannot set cameraMode=Samplingwhen USE_PRIVATE_APIS=0");
  }
  cameraMode_ = mode;
}

void PGSScanReaderController::setShowsScanControls(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (on && !hasOverlay_) {
    throw std::invalid_argument("ScanReaderController cannot set showsScanControls=YES for OS<3.1");
  }
  showsScanControls_ = on;
}

void PGSScanReaderController::viewDidLoad() {
  pf::ImagePickerController::viewDidLoad();
  setPickerDelegate(std::static_pointer_cast<PGSScanReaderController>(shared_from_this()));
  if (hasOverlay_) initOverlay();
}

void PGSScanReaderController::viewWillAppear(bool animated) {
  initScanning();
  pf::ImagePickerController::viewWillAppear(animated);
}

void PGSScanReaderController::viewWillDisappear(bool animated) {
  sampling_ = false;
  {
    ScanMonitorLock lock(scanner_->monitor());
    scanner_->setEnableCache(false);
  }
  pf::ImagePickerController::viewWillDisappear(animated);
}

void PGSScanReaderController::initOverlay() {
  PF_DCHECK_ON_MAIN_THREAD();
  const pf::Rect r = view()->bounds();
  const double x = r.origin.x, y = r.origin.y, w = r.size.width, h = r.size.height;
  overlay_ = pf::View::make<pf::View>(pf::Rect(x, y, w, h));
  overlay_->setBackgroundColor(pf::Color::clear());
  boxView_ = pf::View::make<pf::View>(pf::Rect(x, y, w, h - kReaderToolbarHeight));
  boxLayer_ = pf::Layer::create();
  boxLayer_->setFrame(pf::Rect(x, y, w, h - kReaderToolbarHeight));
  boxLayer_->setBorderWidth(1);
  boxLayer_->setBorderColor(pf::Color(0, 1, 0, 1));
  boxView_->layer()->addSublayer(boxLayer_);
  toolbar_ = pf::View::make<pf::View>(pf::Rect(x, h - kReaderToolbarHeight, w, kReaderToolbarHeight));
  auto self = std::static_pointer_cast<PGSScanReaderController>(shared_from_this());
  cancelBtn_ = pf::BarButtonItem::make("Cancel", pf::BarButtonItem::Style::Bordered, self,
                                       &PGSScanReaderController::cancel);
  scanBtn_ = pf::BarButtonItem::make("Scan!", pf::BarButtonItem::Style::Done, self,
                                     &PGSScanReaderController::scan);
  space_[0] = std::make_shared<pf::BarButtonItem>("", pf::BarButtonItem::Style::Plain);
  space_[1] = std::make_shared<pf::BarButtonItem>("", pf::BarButtonItem::Style::Plain);
  space_[2] = std::make_shared<pf::BarButtonItem>("", pf::BarButtonItem::Style::Plain);
  infoBtn_ = std::make_shared<pf::Button>(pf::Rect(w - 54, h - 54, 54, 54), pf::ButtonType::Custom);
  // The controller owns the button, so a strong capture in the button's action would keep both
  // alive for ever.
  std::weak_ptr<PGSScanReaderController> weak = self;
  infoBtn_->addAction(this, [weak](pf::Control&) {
    if (auto c = weak.lock()) c->info();
  }, 1u << 6 /* touch up inside */);
}

void PGSScanReaderController::initScanning() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!hasOverlay_ || sourceType() != pf::ImagePickerSourceType::Camera || !overlay_) return;
  // With scan controls off, an overlay view supplied from outside stays in place; the built one
  // fills in only when there is none.
  if (showsScanControls_ || !cameraOverlayView()) setCameraOverlayView(overlay_);
  if (showsScanControls_) {
    if (!toolbar_->superview()) {
      overlay_->addSubview(toolbar_);
      overlay_->addSubview(infoBtn_);
    }
    setShowsCameraControls(false);
  } else {
    toolbar_->removeFromSuperview();
    infoBtn_->removeFromSuperview();
    if (cameraOverlayView() == overlay_) setShowsCameraControls(true);
  }
  view()->setUserInteractionEnabled(true);
  if (cameraMode_ == kCameraModeSequence) {
    sampling_ = true;
    items_ = {cancelBtn_, space_[0]};
    boxLayer_->setOpacity(0);
    boxView_->removeFromSuperview();
    // Index 0 puts the box beneath the controls and anything else in the overlay.
    if (auto overlayView = cameraOverlayView()) overlayView->insertSubview(boxView_, 0);
    {
      ScanMonitorLock lock(scanner_->monitor());
      scanner_->setEnableCache(enableCache_);
    }
    after(2.0, [](PGSScanReaderController& c) { c.takePicture(); });
  } else {
    sampling_ = false;
    scanBtn_->setEnabled(false);
    items_ = {cancelBtn_, space_[0], scanBtn_, space_[1], space_[2]};
    after(0.5, [](PGSScanReaderController& c) { c.reenable(); });
    boxView_->removeFromSuperview();
  }
}

// Blocks further taps while a picture is taken and scanned. The reenable queued by the picking
// callback lifts the block 0.25 seconds after the scan.
void PGSScanReaderController::scan() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (scanBtn_) scanBtn_->setEnabled(false);
  view()->setUserInteractionEnabled(false);
  takePicture();
}

void PGSScanReaderController::cancel() {
  PF_DCHECK_ON_MAIN_THREAD();
  after(0.1, [](PGSScanReaderController& c) { c.imagePickerControllerDidCancel(c); });
}

void PGSScanReaderController::reenable() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (scanBtn_) scanBtn_->setEnabled(true);
  view()->setUserInteractionEnabled(true);
}

void PGSScanReaderController::info() {
  PF_DCHECK_ON_MAIN_THREAD();
  showHelpWithReason("INFO");
}

// scanCrop_ holds fractions of a picture lying on its long side, so a portrait picture swaps the
// axes: crop (0.1, 0.2, 0.5, 0.4) of 480 x 640 becomes (96, 64, 192, 320) in pixels. A scale of 0
// means no extra scaling.
PGSScanReaderController::ScanGeometry PGSScanReaderController::geometryFor(int width, int height,
                                                                           double scale) const {
  const double W = width, H = height;
  const pf::Rect& c = scanCrop_;
  ScanGeometry g;
  if (width < height) {
    g.crop = pf::Rect(W * c.origin.y, H * c.origin.x, W * c.size.height, H * c.size.width);
  } else {
    g.crop = pf::Rect(W * c.origin.x, H * c.origin.y, W * c.size.width, H * c.size.height);
  }
  const double pw = g.crop.size.width, ph = g.crop.size.height;
  // Only shrinks: the longer side is cut to the limit and the other keeps the ratio. With the full
  // crop, 1536 x 2048 becomes 480 x 640, and a scale of 0.5 then makes it 240 x 320.
  const double M = static_cast<double>(maxScanDimension_);
  if (pw >= ph && pw > M) {
    g.size = pf::Size(M, ph * M / pw);
  } else if (ph > M) {
    g.size = pf::Size(pw * M / ph, M);
  } else {
    g.size = pf::Size(pw, ph);
  }
  if (scale != 0) g.size = pf::Size(g.size.width * scale, g.size.height * scale);
  g.xDensity = densityFor(g.size.width);
  g.yDensity = densityFor(g.size.height);
  return g;
}

int PGSScanReaderController::scanImage(const pf::Bitmap& picture, double scale) {
  PF_DCHECK_ON_MAIN_THREAD();
  const ScanGeometry g = geometryFor(picture.width(), picture.height(), scale);
  ScanMonitorLock lock(scanner_->monitor());
  if (!(sourceType() == pf::ImagePickerSourceType::Camera && cameraMode_ != kCameraModeDefault)) {
    scanner_->setSymbology(0, PGSScanImageScanner::kConfigXDensity, g.xDensity);
    scanner_->setSymbology(0, PGSScanImageScanner::kConfigYDensity, g.yDensity);
  }
  ++scans_;
  scanLog_.push_back(g);
  auto image = PGSScanImage::withCGImage(picture, g.crop, g.size);
  if (!image) return 0;
  return scanner_->scanImage(*image);
}

// Takes (type, quality) pairs and returns the indices that share the top quality, in input order.
// Entries below 10 are dropped, and a QR code gets the highest rank whatever its quality. Without
// QR codes, qualities 5, 20, 12, 20 give indices 1 and 3: 5 misses the floor, 20 raises the bar
// and 12 falls under it.
std::vector<std::size_t> PGSScanReaderController::bestQualityIndices(
    const std::vector<std::pair<std::int32_t, std::int32_t>>& symbols) {
  std::vector<std::size_t> best;
  std::int32_t bar = kQualityFloor;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const std::int32_t q =
        symbols[i].first == PGSScanSymbol::kSymbologyQRCode ? INT_MAX : symbols[i].second;
    if (q < bar) continue;
    if (q > bar) {
      best.clear();
      bar = q;
    }
    best.push_back(i);
  }
  return best;
}

// The half-scale pass follows only a fruitless first one, and only when both sides have at least
// 640 pixels. zbar's results belong to the latest scan, so they are read before another scan can
// replace them.
std::vector<PGSScanSymbolPtr> PGSScanReaderController::scanImage(const pf::Bitmap& picture) {
  PF_DCHECK_ON_MAIN_THREAD();
  int n = scanImage(picture, 0);
  if (n <= 0) {
    if (picture.width() < 640 || picture.height() < 640) return {};
    n = scanImage(picture, 0.5);
    if (n <= 0) return {};
  }
  PGSScanSymbolSetPtr results;
  {
    ScanMonitorLock lock(scanner_->monitor());
    results = scanner_->results();
  }
  if (!results) return {};
  std::vector<PGSScanSymbolPtr> all = results->allSymbols();
  std::vector<std::pair<std::int32_t, std::int32_t>> kinds;
  for (const auto& s : all) kinds.emplace_back(s->type(), s->quality());
  std::vector<PGSScanSymbolPtr> best;
  for (std::size_t i : bestQualityIndices(kinds)) best.push_back(all[i]);
  return best;
}

// Unlike bestQualityIndices this has no floor and no preference for QR codes. The strict
// comparison keeps the first of equals.
PGSScanSymbolPtr PGSScanReaderController::extractBestResult(bool filter) {
  PF_DCHECK_ON_MAIN_THREAD();
  PGSScanSymbolSetPtr results;
  {
    ScanMonitorLock lock(scanner_->monitor());
    results = scanner_->results();
  }
  if (!results) return nullptr;
  results->setFilterSymbols(filter);
  PGSScanSymbolPtr best;
  for (auto it = results->begin(); it != results->end(); ++it) {
    PGSScanSymbolPtr s = *it;
    if (!best || s->quality() > best->quality()) best = s;
  }
  return best;
}

void PGSScanReaderController::updateBox(const PGSScanSymbolPtr& symbol, pf::Size imageSize) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!boxLayer_) return;
  pf::Transaction::begin();
  pf::Transaction::setAnimationDuration(0.3);
  if (symbol) {
    const pf::Rect b = symbol->bounds();
    // A symbol with a side of 16 or less neither moves the box nor fades it. Larger ones get a
    // margin of 16 all round: 40 x 40 becomes 72 x 72.
    if (!b.isNull() && b.size.width > 16 && b.size.height > 16) {
      pf::Rect r(b.origin.x + scanCrop_.origin.y * imageSize.width - 16,
                 b.origin.y + scanCrop_.origin.x * imageSize.height - 16, b.size.width + 32,
                 b.size.height + 32);
      // While the box is still clearly visible it glides: three parts new to one part old, so x
      // going from 60 to 100 lands at 90. A faded box jumps straight to the new place.
      if (boxLayer_->opacity() > 0.25) {
        const pf::Rect o = boxLayer_->frame();
        r = pf::Rect((3 * r.origin.x + o.origin.x) / 4, (3 * r.origin.y + o.origin.y) / 4,
                     (3 * r.size.width + o.size.width) / 4, (3 * r.size.height + o.size.height) / 4);
      }
      boxLayer_->setFrame(r);
      boxLayer_->setOpacity(1);
    }
  } else {
    // Each miss halves the opacity, from 1 through 0.5, 0.25 and 0.125 to 0.0625, and the fifth
    // miss in a row hides the box. A single missed frame therefore doesn't make it vanish.
    const double opacity = boxLayer_->opacity();
    if (opacity > 0.1) {
      boxLayer_->setOpacity(opacity / 2);
    } else if (opacity != 0) {
      boxLayer_->setOpacity(0);
    }
  }
  pf::Transaction::commit();
}

// One step of the sequence loop. A miss requests the next picture. A hit clears sampling_ before
// the delegate is called, so a picture still on its way is dropped instead of scanned.
void PGSScanReaderController::scanSequence(const pf::ImagePtr& picture) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!sampling_ || !picture || !picture->bitmap()) return;
  const pf::BitmapRef bitmap = picture->bitmap();
  PGSScanSymbolPtr best;
  if (scanImage(*bitmap, 0) > 0) best = extractBestResult(false);
  const pf::Size size(bitmap->width(), bitmap->height());
  if (tracksSymbols_) updateBox(best, size);
  if (!best) {
    after(0.001, [](PGSScanReaderController& c) { c.takePicture(); });
    return;
  }
  // A found symbol ends the sequence and is delivered alone.
  sampling_ = false;
  symbol_ = best;
  pf::ImagePickerInfo info;
  info.originalImage = picture;
  std::vector<PGSScanSymbolPtr> one{symbol_};
  symbol_.reset();
  deliver(info, std::move(one));
}

// The result lives only for the duration of the call. A delegate that takes it is also in charge
// of closing the reader; without one the controller dismisses itself.
void PGSScanReaderController::deliver(const pf::ImagePickerInfo& info,
                                      std::vector<PGSScanSymbolPtr> symbols) {
  PGSScanReaderResult result;
  result.info = info;
  result.info.info = info.info.copy();
  result.results = std::move(symbols);
  auto d = readerDelegate();
  if (d && d->respondsToDidFinishPicking()) {
    d->readerControllerDidFinishPicking(*this, result);
  } else {
    dismissViewController(true);
  }
}

void PGSScanReaderController::imagePickerControllerDidFinishPickingMediaWithInfo(
    pf::ImagePickerController&, const pf::ImagePickerInfo& info) {
  const pf::ImagePtr picture = info.originalImage;
  const bool camera = sourceType() == pf::ImagePickerSourceType::Camera;
  if (camera && cameraMode_ == kCameraModeSequence) {
    if (sampling_) {
      // Deferred so that the picker's callback returns before the scan begins; the capture keeps
      // the picture alive until then.
      after(0.001, [picture](PGSScanReaderController& c) { c.scanSequence(picture); });
    }
    return;
  }
  std::vector<PGSScanSymbolPtr> symbols;
  if (picture && picture->bitmap()) symbols = scanImage(*picture->bitmap());
  after(0.25, [](PGSScanReaderController& c) { c.reenable(); });
  if (!symbols.empty()) {
    deliver(info, std::move(symbols));
    return;
  }
  // The user can try again when the source is not the camera, or when the overlay replaces the
  // camera's own controls. With no retry and no delegate to tell, the reader closes.
  const bool retry = !camera || (hasOverlay_ && !showsCameraControls());
  if (showsHelpOnFail_ && retry) showHelpWithReason("FAIL");
  auto d = readerDelegate();
  if (d && d->respondsToDidFailToRead()) {
    d->readerControllerDidFailToRead(*this, retry);
  } else if (!retry) {
    dismissViewController(true);
  }
}

void PGSScanReaderController::imagePickerControllerDidCancel(pf::ImagePickerController&) {
  auto d = readerDelegate();
  if (d && d->respondsToDidCancel()) {
    d->readerControllerDidCancel(*this);
  } else {
    dismissViewController(true);
  }
}

void PGSScanReaderController::showHelpWithReason(const std::string& reason) {
  PF_DCHECK_ON_MAIN_THREAD();
  // helpControllerDidFinish merely fades overlay help to transparent, so an earlier help view can
  // still sit in the overlay and has to go first.
  if (help_) {
    if (help_->isViewLoaded()) help_->view()->removeFromSuperview();
    help_.reset();
  }
  help_ = PGSScanHelpController::create(reason);
  help_->setDelegate(std::static_pointer_cast<PGSScanReaderController>(shared_from_this()));
  if (sourceType() == pf::ImagePickerSourceType::Camera && cameraOverlayView()) {
    // Scanning pauses under the help; initScanning sets up the current mode again when the help
    // closes.
    sampling_ = false;
    {
      ScanMonitorLock lock(scanner_->monitor());
      scanner_->setEnableCache(false);
    }
    const pf::ViewPtr overlay = cameraOverlayView();
    const pf::ViewPtr& helpView = help_->view();
    helpView->setAlpha(0);
    helpView->setFrame(overlay->convertRectFromView(pf::Rect(0, 0, 320, 480), nullptr));
    overlay->addSubview(helpView);
    pf::View::animate(0.3, [helpView] { helpView->setAlpha(1); });
  } else {
    presentViewController(help_, true);
  }
}

// Uses the same test as showHelpWithReason to tell overlay help from presented help. In sequence
// mode, initScanning resumes sampling and waits two seconds before the next picture.
void PGSScanReaderController::helpControllerDidFinish(PGSScanHelpController& help) {
  if (sourceType() == pf::ImagePickerSourceType::Camera && cameraOverlayView()) {
    const pf::ViewPtr helpView = help.view();
    pf::View::animate(0.3, [helpView] { helpView->setAlpha(0); });
    initScanning();
  } else {
    help.dismissViewController(true);
  }
}

}  // namespace vsec
