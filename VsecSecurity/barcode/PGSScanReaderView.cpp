/*
 * Lays out the layers of a live barcode view and moves a tracking rectangle over the symbols found
 * in the picture. The setters for zoom, crop, image size and preview transform store their value
 * and ask for a layout; layoutSubviews then derives the image scale, the effective crop and the
 * layer transforms from them in one pass. The overlay is measured in image pixels once the image
 * size is known, so symbol bounds can be used in it unconverted. A pinch changes the zoom and,
 * when it crosses 1.5, the scan densities under the scanner's monitor.
 */
#include "VsecSecurity/barcode/PGSScanReaderView.h"

#include <cmath>

#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/Device.h"

namespace vsec {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Flattens a rectangle to x, y, width, height, the form used for the ends of the bounds animation.
pf::Value rectValue(const pf::Rect& r) {
  return pf::Value::array({pf::Value(r.origin.x), pf::Value(r.origin.y), pf::Value(r.size.width),
                           pf::Value(r.size.height)});
}

pf::Value pointValue(pf::Point p) { return pf::Value::array({pf::Value(p.x), pf::Value(p.y)}); }

}  // namespace

PGSScanReaderView::PGSScanReaderView() = default;
PGSScanReaderView::~PGSScanReaderView() {
  if (preview_) preview_->removeFromSuperlayer();
}

void PGSScanReaderView::init() {
  PF_DCHECK_ON_MAIN_THREAD();
  auto scanner = std::make_shared<PGSScanImageScanner>();
  initWithImageScanner(scanner);
  ScanMonitorLock lock(scanner->monitor());
  scanner->setSymbology(0, PGSScanImageScanner::kConfigXDensity, 3);
  scanner->setSymbology(0, PGSScanImageScanner::kConfigYDensity, 3);
}

void PGSScanReaderView::initWithImageScanner(const PGSScanImageScannerPtr& scanner) {
  PF_DCHECK_ON_MAIN_THREAD();
  setFrame(pf::Rect(0, 0, 320, 426));
  setBackgroundColor(pf::Color::black());
  setContentMode(static_cast<pf::ContentMode>(2));
  setClipsToBounds(true);
  setAutoresizingMask(0x12);
  initWithImageScannerParts(scanner);
}

// Runs on a view already owned by a shared pointer, because self() supplies the weak pointer
// below. The base part has no use for the scanner itself.
void PGSScanReaderView::initWithImageScannerParts(const PGSScanImageScannerPtr&) {
  tracksSymbols_ = true;
  interfaceOrientation_ = 1;
  torchMode_ = 2;
  scanCrop_ = effectiveCrop_ = pf::Rect(0, 0, 1, 1);
  imageScale_ = 1.0;
  previewTransform_ = pf::AffineTransform::identity();
  maxZoom_ = 2.0;
  std::weak_ptr<PGSScanReaderView> weak = self<PGSScanReaderView>();
  // The view keeps this recognizer, so a strong capture would form a cycle and the view would
  // never be freed.
  pinch_ = std::make_shared<pf::PinchGestureRecognizer>([weak](pf::GestureRecognizer& r) {
    if (auto view = weak.lock()) view->handlePinch(r);
  });
  addGestureRecognizer(pinch_);
}

void PGSScanReaderView::initSubviews() {
  // A preview layer set beforehand by a subclass is kept; the plain one is only a stand-by.
  if (!preview_) {
    preview_ = pf::Layer::create();
    preview_->setBounds(pf::Rect(0, 0, bounds().size.width, bounds().size.height));
    preview_->setPosition(pf::Point(bounds().size.width / 2, bounds().size.height / 2));
    layer()->addSublayer(preview_);
  }
  overlay_ = pf::Layer::create();
  overlay_->setBackgroundColor(pf::Color::clear());
  // The overlay sits inside the preview and the tracking layer inside the overlay, so both follow
  // the preview's position and transform.
  preview_->addSublayer(overlay_);

  tracking_ = pf::Layer::create();
  tracking_->setOpacity(0);
  tracking_->setBorderWidth(1);
  tracking_->setBackgroundColor(pf::Color::clear());
  overlay_->addSublayer(tracking_);
  trackingColor_ = pf::Color(0, 1, 0, 1);
  tracking_->setBorderColor(trackingColor_);

  fpsView_ = pf::View::make<pf::View>();
  fpsView_->setBackgroundColor(pf::Color::white(0, 0.333));
  fpsView_->layer()->setCornerRadius(12);
  fpsView_->setHidden(true);
  addSubview(fpsView_);

  fpsLabel_ = pf::View::make<pf::Label>(pf::Rect(0, 0, 80, 32));
  fpsLabel_->setBackgroundColor(pf::Color::clear());
  fpsLabel_->setTextColor(pf::Color(0.333, 0.666, 1.0, 1.0));
  fpsLabel_->setFont(pf::Font::systemFont(18));
  fpsLabel_->setTextAlignment(pf::TextAlignment::Right);
  fpsView_->addSubview(fpsLabel_);

  // Needs maxZoom_ to be set already, as it is the upper clamp. zoom_ starts at 0, so 1.25 counts
  // as a change and requests the first layout.
  setZoom(1.25);
}

void PGSScanReaderView::setTracksSymbols(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (on == tracksSymbols_) return;
  tracksSymbols_ = on;
  resetTracking();
}

void PGSScanReaderView::setTrackingColor(const std::optional<pf::Color>& color) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!color) return;
  trackingColor_ = *color;
  if (tracking_) tracking_->setBorderColor(trackingColor_);
}

void PGSScanReaderView::setShowsFPS(bool on) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (on == showsFPS_) return;
  showsFPS_ = on;
  if (fpsView_) fpsView_->setHidden(!on);
}

void PGSScanReaderView::setZoom(double zoom) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (zoom < 1.0) zoom = 1.0;
  // The upper limit is applied last and so wins over the lower one. With a limit of 2, a request
  // for 3 gives 2 and one for 0.5 gives 1. Lowering maxZoom_ later has no effect until the next
  // call here.
  if (zoom > maxZoom_) zoom = maxZoom_;
  if (zoom == zoom_) return;
  zoom_ = zoom;
  setNeedsLayout();
}

void PGSScanReaderView::setZoomAnimated(double zoom, bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  pf::Transaction::begin();
  if (animated) {
    pf::Transaction::setAnimationDuration(0.1);
  } else {
    pf::Transaction::setDisableActions(true);
  }
  setZoom(zoom);
  // Forces the pending layout before the commit, so the new scale and crop are in place when this
  // call returns.
  layoutIfNeeded();
  pf::Transaction::commit();
}

void PGSScanReaderView::setScanCrop(const pf::Rect& crop) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (crop == scanCrop_) return;
  scanCrop_ = crop;
  setNeedsLayout();
}

void PGSScanReaderView::setPreviewTransform(const pf::AffineTransform& t) {
  PF_DCHECK_ON_MAIN_THREAD();
  previewTransform_ = t;
  setNeedsLayout();
}

void PGSScanReaderView::setImageSize(pf::Size size) {
  PF_DCHECK_ON_MAIN_THREAD();
  imageSize_ = size;
  if (preview_) preview_->setBounds(pf::Rect(0, 0, size.width, size.height));
  setNeedsLayout();
}

// Only notes the orientation and duration for the next layoutSubviews, which uses the duration
// once. No layout is requested here, so the caller has to see to one.
void PGSScanReaderView::willRotateToInterfaceOrientation(std::int64_t orientation, double duration) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (orientation == interfaceOrientation_) return;
  interfaceOrientation_ = orientation;
  animationDuration_ = duration;
}

void PGSScanReaderView::start() {
  PF_DCHECK_ON_MAIN_THREAD();
  // The flag keeps the begin and end calls for orientation notifications paired, however often
  // start or stop is repeated.
  if (started_) return;
  started_ = true;
  resetTracking();
  if (fpsLabel_) fpsLabel_->setText("--- fps ");
  pf::Device::current().beginGeneratingDeviceOrientationNotifications();
}

void PGSScanReaderView::stop() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!started_) return;
  started_ = false;
  pf::Device::current().endGeneratingDeviceOrientationNotifications();
}

void PGSScanReaderView::layoutSubviews() {
  const double W = bounds().size.width, H = bounds().size.height;
  // Leaving here keeps animationDuration_, so a rotation noted before the view has a size is still
  // used by the next full pass.
  if (W == 0 || H == 0 || !preview_ || !overlay_) return;
  pf::Transaction::begin();
  if (animationDuration_ != 0) {
    pf::Transaction::setAnimationDuration(animationDuration_);
  } else {
    pf::Transaction::setDisableActions(true);
  }
  pf::View::layoutSubviews();
  if (fpsView_) fpsView_->setFrame(pf::Rect(W - 80, H - 32, 92, 44));

  const std::int64_t o = interfaceOrientation_;
  // The camera frame's x axis runs along the view's height in portrait.
  const double A = (o == 1 || o == 2) ? H : W;
  const double B = (o == 1 || o == 2) ? W : H;
  const double iw = imageSize_.width, ih = imageSize_.height;
  const double z = zoom_ > 0 ? zoom_ : 1.0;
  const double rx = iw / A, ry = ih / B;
  // The smaller ratio makes the picture fill the view and overflow along the other axis. For a 320
  // x 426 portrait view and a 640 x 480 image, rx is 426-based at 1.502 and ry is 1.5, so s is
  // 1.5; zoom 1.25 gives an image scale of 1.2 pixels per point.
  double s = std::min(rx, ry);
  // The ratio is 0 while the image size is unknown; 1 avoids dividing by zero when k is computed.
  if (s == 0) s = 1.0;
  imageScale_ = s / z;

  const pf::Rect& c = scanCrop_;
  const double r = 1 / z, m = (1 - r) / 2;
  // Maps the crop into the centred part that the zoom leaves in view. At zoom 1.25, r is 0.8 and m
  // is 0.1, so a full crop becomes (0.1, 0.1, 0.8, 0.8).
  const pf::Rect zc(m + r * c.origin.x, m + r * c.origin.y, r * c.size.width, r * c.size.height);
  double vw, vh;
  if (rx < ry && ih != 0) {
    vw = r;
    vh = B * imageScale_ / ih;
  } else if (iw != 0) {
    vw = A * imageScale_ / iw;
    vh = r;
  } else {
    vw = vh = 1;
  }
  // The share of the image that the view can show, centred. In the example above it is 0.79875
  // wide and 0.8 high, slightly narrower than the zoomed crop.
  const pf::Rect visible((1 - vw) / 2, (1 - vh) / 2, vw, vh);
  effectiveCrop_ = zc.intersection(visible);
  // A crop lying wholly outside the visible part has no intersection; the zoomed crop then stands
  // in, so the tracking frame never gets a null rectangle.
  if (effectiveCrop_.isNull()) effectiveCrop_ = zc;

  const double k = 1 / imageScale_;
  double P, Q;
  if (iw != 0 && ih != 0) {
    P = k * iw;
    Q = k * ih;
  } else {
    P = A;
    Q = B;
  }
  // Width and height are swapped because the image's x axis runs along the height of the unrotated
  // preview. In the example P is 533.3 and Q is 400.
  preview_->setBounds(pf::Rect(0, 0, Q, P));
  preview_->setPosition(pf::Point(W / 2, H / 2));
  double angle = 0;
  switch (o) {
    // A full turn looks the same as no turn; unlisted orientations are left unturned.
    case 1: angle = 2 * kPi; break;
    case 2: angle = kPi; break;
    case 3: angle = 3 * kPi / 2; break;
    case 4: angle = kPi / 2; break;
    default: break;
  }
  preview_->setAffineTransform(previewTransform_.rotated(angle));
  if (iw != 0 && ih != 0) {
    overlay_->setBounds(pf::Rect(0, 0, iw, ih));
  } else {
    overlay_->setBounds(pf::Rect(0, 0, P, Q));
  }
  overlay_->setPosition(pf::Point(Q / 2, P / 2));
  // The quarter turn and the scale k bring image pixels onto the preview: 640 pixels times 0.8333
  // give the 533.3 points of P.
  overlay_->setAffineTransform(pf::AffineTransform::makeRotation(kPi / 2).scaled(k, k));
  // The overlay scales by 1 / imageScale_, so this width comes out as one point on screen at every
  // zoom.
  if (tracking_) tracking_->setBorderWidth(imageScale_);
  // Has to follow the new overlay bounds and effective crop, since the rectangle is computed from
  // both. updateCrop then lets a subclass react to the finished crop.
  resetTracking();
  updateCrop();
  pf::Transaction::commit();
  animationDuration_ = 0;
}

// Drops any running tracking animation and puts the rectangle, invisible, around the whole
// effective crop. Implicit animations are off, so it jumps there, and the next tracked symbol
// starts its move from that frame.
void PGSScanReaderView::resetTracking() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!tracking_ || !overlay_) return;
  tracking_->removeAllAnimations();
  pf::Transaction::begin();
  pf::Transaction::setDisableActions(true);
  const pf::Size o = overlay_->bounds().size;
  const pf::Rect& e = effectiveCrop_;
  tracking_->setFrame(pf::Rect(e.origin.x * o.width, e.origin.y * o.height, e.size.width * o.width,
                               e.size.height * o.height));
  tracking_->setOpacity(0);
  pf::Transaction::commit();
}

void PGSScanReaderView::didTrackSymbols(const PGSScanSymbolSetPtr& symbols) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!tracksSymbols_ || !symbols || symbols->count() == 0) return;
  PGSScanSymbolPtr best;
  for (auto it = symbols->begin(); it != symbols->end(); ++it) {
    PGSScanSymbolPtr symbol = *it;
    // A QR code replaces the best so far whatever its quality, while other types must have a
    // higher quality. The order counts: qualities 5, then a QR code of 2, then another type of 3
    // end with the last one.
    if (!best || symbol->type() == PGSScanSymbol::kSymbologyQRCode ||
        symbol->quality() > best->quality()) {
      best = symbol;
    }
  }
  if (best) updateTracking(tracking_, best);
}

void PGSScanReaderView::updateTracking(const pf::LayerPtr& layer, const PGSScanSymbolPtr& symbol) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!symbol || !layer) return;
  pf::Rect r = symbol->bounds();
  // Symbols of at most 32 pixels in both directions are not tracked; a long thin one, such as 200
  // x 10, still is.
  if (r.isNull() || (r.size.width <= 32 && r.size.height <= 32)) return;
  r = pf::Rect(r.origin.x - 24, r.origin.y - 24, r.size.width + 48, r.size.height + 48);
  // Headless layers have no separate presentation: what is on screen is the
  // model (tracking never changes it).
  const pf::Point p = layer->position();
  const pf::Rect b = layer->bounds();
  const double opacity = layer->opacity();
  // Goes three quarters of the way to the symbol, which smooths jumps between frames. From x 100
  // towards a centre at 200 the target is (100 + 600) / 4 = 175; the size is blended likewise.
  const pf::Point centre((p.x + 3 * r.midX()) / 4, (p.y + 3 * r.midY()) / 4);
  const pf::Size size((b.size.width + 3 * r.size.width) / 4, (b.size.height + 3 * r.size.height) / 4);

  auto basic = [](const char* key, pf::Value from, pf::Value to, double duration) {
    auto a = pf::BasicAnimation::withKeyPath(key);
    a->fromValue = std::move(from);
    a->toValue = std::move(to);
    a->duration = duration;
    a->timingFunction = pf::kMediaTimingFunctionLinear;
    return a;
  };
  auto sizeAnim = basic("bounds", rectValue(b), rectValue(pf::Rect(b.origin, size)), 0.2);
  auto posAnim = basic("position", pointValue(p), pointValue(centre), 0.2);
  auto fadeIn = basic("opacity", pf::Value(opacity), pf::Value(1.0), 0.2);
  for (auto* a : {sizeAnim.get(), posAnim.get(), fadeIn.get()}) {
    a->fillMode = pf::kFillModeForwards;
    a->removedOnCompletion = false;
  }
  auto fadeOut = basic("opacity", pf::Value(1.0), pf::Value(0.0), 0.5);
  // Starts halfway through the one-second group and ends with it. The group is then removed and
  // the layer shows its own opacity of 0 again.
  fadeOut->beginTime = 0.5;
  auto group = pf::AnimationGroup::make();
  group->animations = {sizeAnim, posAnim, fadeIn, fadeOut};
  group->duration = 1.0;
  group->fillMode = pf::kFillModeForwards;
  group->removedOnCompletion = true;
  layer->addAnimation(group, "tracking");
}

void PGSScanReaderView::handlePinch(pf::GestureRecognizer& recognizer) {
  PF_DCHECK_ON_MAIN_THREAD();
  auto* pinch = dynamic_cast<pf::PinchGestureRecognizer*>(&recognizer);
  if (!pinch) return;
  // The gesture's scale is relative to its start, so it must be applied to the zoom held then.
  // Using the current zoom would compound it on every update.
  if (recognizer.state() == pf::GestureState::Began) zoom0_ = zoom_;
  const double z = zoom0_ * pinch->scale();
  const double before = zoom_;
  setZoomAnimated(z, true);
  // Touches the scanner only when the zoom crosses 1.5, which avoids taking its lock on each pinch
  // update. Starting at 1.25, a scale of 1.3 gives 1.625, and the density goes from 3 to 2.
  if ((before < 1.5) != (z < 1.5)) {
    const int density = z < 1.5 ? 3 : 2;
    if (auto s = scanner()) {
      ScanMonitorLock lock(s->monitor());
      s->setSymbology(0, PGSScanImageScanner::kConfigXDensity, density);
      s->setSymbology(0, PGSScanImageScanner::kConfigYDensity, density);
    }
  }
}

}  // namespace vsec
