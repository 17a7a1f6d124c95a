/*
 * Builds the overlay's views and keeps the scan line moving. The factory makes the object and then
 * runs build, which fixes the screen kind, adds and places the subviews and starts the first
 * sweep. From there moveNetView and animationRepeat take turns through the animation's completion,
 * both reading their frames through kind_. The item row and the click block stand apart from that
 * loop.
 */
#include "auth/SDCQRCodeReaderOverlayView.h"

#include "auth/internal/HUEImages.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/Screen.h"

namespace auth {

namespace {

constexpr double kSweepSeconds = 1.5;

// Start and end frames share origin and width; only the height grows. On the small screen the line
// view's bottom edge runs from 54 + 4 = 58 to 54 + 274 = 328.
struct KindLayout {
  const char* viewfinderImage;
  double tipFromBottom;
  pf::Rect lineStart;
  pf::Rect lineEnd;
};

const KindLayout& layoutFor(SDCQRCodeReaderOverlayView::ScreenKind kind) {
  static const KindLayout small{"bg_camera_scan_4.png", 140, pf::Rect(16, 54, 288, 4), pf::Rect(16, 54, 288, 274)};
  static const KindLayout tall{"bg_camera_scan.png", 150, pf::Rect(16, 74, 288, 4), pf::Rect(16, 74, 288, 338)};
  static const KindLayout other{"bg_camera_scan.png", 150, pf::Rect(10, 94, 368, 4), pf::Rect(10, 94, 368, 388)};
  switch (kind) {
    case SDCQRCodeReaderOverlayView::ScreenKind::Small: return small;
    case SDCQRCodeReaderOverlayView::ScreenKind::Tall: return tall;
    case SDCQRCodeReaderOverlayView::ScreenKind::Other: break;
  }
  return other;
}

}  // namespace

std::shared_ptr<SDCQRCodeReaderOverlayView> SDCQRCodeReaderOverlayView::initWithFrame(const pf::Rect& frame) {
  auto overlay = std::make_shared<SDCQRCodeReaderOverlayView>(frame);
  // Kept out of the constructor because the sweep needs a shared pointer to the overlay, which
  // does not exist until construction is over. An overlay made by the constructor alone has no
  // subviews and no sweep.
  overlay->build();
  return overlay;
}

SDCQRCodeReaderOverlayView::ScreenKind SDCQRCodeReaderOverlayView::currentScreenKind() {
  const pf::Size mode = pf::Screen::main().currentModeSize();
  // The match is exact, so the same mode turned sideways, 960 x 640, counts as Other.
  if (mode == pf::Size(640, 960)) return ScreenKind::Small;
  if (mode == pf::Size(640, 1136)) return ScreenKind::Tall;
  return ScreenKind::Other;
}

void SDCQRCodeReaderOverlayView::build() {
  // Set before anything asks for a line frame, and not updated if the screen mode changes later.
  kind_ = currentScreenKind();
  const KindLayout& layout = layoutFor(kind_);
  const double H = bounds().size.height;

  viewfinder_ = std::make_shared<pf::ImageView>(bounds());
  viewfinder_->setBackgroundColor(pf::Color::clear());
  addSubview(viewfinder_);

  lbTip_ = std::make_shared<pf::Label>();
  lbTip_->setBackgroundColor(pf::Color::clear());
  lbTip_->setTextAlignment(pf::TextAlignment::Center);
  lbTip_->setTextColor(pf::Color::white());
  lbTip_->setText("将条码放到取景框内，即可自动扫描");
  addSubview(lbTip_);

  scanLine_ = std::make_shared<pf::ImageView>(internal::hueBundleOnlyImage("bg_camera_scan_line.png"));
  // The picture sticks to the bottom edge of a view that grows downwards, so it travels instead of
  // stretching. Clipping hides whatever is taller than the view, which starts only 4 high.
  scanLine_->setContentMode(pf::ContentMode::Bottom);
  scanLine_->setClipsToBounds(true);
  addSubview(scanLine_);

  viewfinder_->setImage(internal::hueImage(layout.viewfinderImage));
  lbTip_->setFrame(pf::Rect(0, H - layout.tipFromBottom, 320, 30));
  scanLine_->setFrame(layout.lineStart);

  moveNetView();
}

pf::Rect SDCQRCodeReaderOverlayView::scanLineStartFrame() const { return layoutFor(kind_).lineStart; }
pf::Rect SDCQRCodeReaderOverlayView::scanLineEndFrame() const { return layoutFor(kind_).lineEnd; }

void SDCQRCodeReaderOverlayView::moveNetView() {
  PF_DCHECK_ON_MAIN_THREAD();
  std::shared_ptr<pf::ImageView> line = scanLine_;
  const pf::Rect end = scanLineEndFrame();
  std::weak_ptr<SDCQRCodeReaderOverlayView> weak = self<SDCQRCodeReaderOverlayView>();
  // The completion runs on a later turn of the main loop, once the sweep's
  // time has passed on pf::Clock: the next sweep never starts in the turn
  // that ended the last one.
  pf::View::animate(
      kSweepSeconds, [line, end] { line->setFrame(end); },
      [weak](bool) {
        // The finished flag is ignored, so an interrupted sweep is followed by a new one too.
        if (auto overlay = weak.lock()) overlay->animationRepeat();
      });
}

void SDCQRCodeReaderOverlayView::animationRepeat() {
  PF_DCHECK_ON_MAIN_THREAD();
  // Set outside an animation block, so the line jumps back at once. Without this the next sweep
  // would run from the end frame to the end frame and show no movement.
  scanLine_->setFrame(scanLineStartFrame());
  moveNetView();
}

void SDCQRCodeReaderOverlayView::setItems(const std::vector<pf::ViewPtr>& items) {
  PF_DCHECK_ON_MAIN_THREAD();
  for (const pf::ViewPtr& item : items_) {
    // An item that has since moved to another parent is left there.
    if (item && item->superview() == this) item->removeFromSuperview();
  }
  items_ = items;
  const double H = bounds().size.height;
  // Walks from the last item to the first. With widths 40 and 50 and a height of 480, the second
  // item gets x = 300 - 50 = 250, the first x = 250 - 30 - 40 = 180, and both tops are at 410.
  // Null items take no space.
  double x = 300;
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    const pf::ViewPtr& item = *it;
    if (!item) continue;
    const pf::Size size = item->frame().size;
    x -= size.width;
    item->setFrame(pf::Rect(x, H - 70, size.width, size.height));
    addSubview(item);
    x -= 30;
  }
}

void SDCQRCodeReaderOverlayView::setClickAction(std::function<void()> action) {
  PF_DCHECK_ON_MAIN_THREAD();
  clickAction_ = std::move(action);
  auto target = self<SDCQRCodeReaderOverlayView>();
  for (const auto& button : {numberBtn_, timeBtn_, flashBtn_}) {
    if (button) button->addTarget(target, &SDCQRCodeReaderOverlayView::clickAction, pf::ControlEvent::TouchUpInside);
  }
}

void SDCQRCodeReaderOverlayView::clickAction(pf::Control&) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (clickAction_) clickAction_();
}

void SDCQRCodeReaderOverlayView::runSpinAnimationOnView(const pf::ViewPtr& view, double duration, double positionY,
                                                        double repeat) {
  if (!view) return;
  auto spin = pf::BasicAnimation::withKeyPath("transform.translation.y");
  spin->toValue = pf::Value(positionY);
  spin->duration = duration;
  spin->repeatCount = repeat;
  spin->cumulative = true;
  spin->autoreverses = true;
  spin->removedOnCompletion = false;
  // The string "position" is only the key the animation is stored under; what moves is the
  // vertical translation.
  view->layer()->addAnimation(spin, "position");
}

}  // namespace auth
