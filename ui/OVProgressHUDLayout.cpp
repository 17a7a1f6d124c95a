// The overlay's parts, made on first use, and its layout: box size from the
// status text, position from keyboard and orientation, blur and mask.
#include <cmath>
#include <numbers>

#include "platform/foundation/Value.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Animation.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Screen.h"
#include "platform/uikit/UIKitConstants.h"
#include "platform/uikit/VisualEffectView.h"
#include "platform/uikit/Window.h"
#include "ui/OVIndefiniteAnimatedView.h"
#include "ui/OVProgressHUD.h"
#include "ui/OVRadialGradientLayer.h"
#include "ui/internal/OVHUDGeometry.h"

namespace ui {

using pf::Color;
using pf::Point;
using pf::Rect;
using pf::Size;

namespace {

// The platform reports window coordinates per interface orientation, so the
// overlay need not turn itself.
constexpr bool kIgnoresOrientation = true;

// The height the on-screen keyboard covers when nobody says. The keyboard's
// own window classes do not exist on this platform: nothing is covered.
double visibleKeyboardHeight() { return 0; }

}  // namespace

// -- parts --

const std::shared_ptr<pf::Control>& OVProgressHUD::overlayView() {
  if (!overlayView_) {
    overlayView_ = std::make_shared<pf::Control>(windowBounds());
    overlayView_->setAutoresizingMask(pf::Autoresizing::FlexibleWidth |
                                      pf::Autoresizing::FlexibleHeight);
    overlayView_->setBackgroundColor(Color::clear());
    // The handler holds this view weakly: the view owns the control through overlayView_, so a
    // strong capture would close a reference cycle.
    std::weak_ptr<OVProgressHUD> weak = self<OVProgressHUD>();
    overlayView_->addAction(
        this,
        [weak](pf::Control& sender) {
          if (auto hud = weak.lock()) hud->overlayViewDidReceiveTouchEvent(sender);
        },
        pf::ControlEvent::TouchDown);
  }
  return overlayView_;
}

const pf::ViewPtr& OVProgressHUD::hudView() {
  // The corner radius is read only here, so a later change of cornerRadius_ does not reach a box
  // that exists.
  if (!hudView_) {
    hudView_ = std::make_shared<pf::View>(Rect());
    hudView_->layer()->setCornerRadius(cornerRadius_);
    hudView_->setClipsToBounds(true);
    hudView_->setAutoresizingMask(
        pf::Autoresizing::FlexibleBottomMargin | pf::Autoresizing::FlexibleTopMargin |
        pf::Autoresizing::FlexibleRightMargin | pf::Autoresizing::FlexibleLeftMargin);
  }
  // Outside the creation block, so each access brings an existing box up to the current style. It
  // also replaces the clear colour that updateBlurBounds gives the box.
  hudView_->setBackgroundColor(styleBackgroundColor());
  return hudView_;
}

const std::shared_ptr<pf::Label>& OVProgressHUD::statusLabel() {
  if (!statusLabel_) {
    statusLabel_ = std::make_shared<pf::Label>(Rect());
    statusLabel_->setBackgroundColor(Color::clear());
    statusLabel_->setAdjustsFontSizeToFitWidth(true);
    statusLabel_->setTextAlignment(pf::TextAlignment::Center);
    statusLabel_->setBaselineAdjustment(1);
    // 0 lifts the line limit, so a long status wraps instead of staying on one line.
    statusLabel_->setNumberOfLines(0);
  }
  // Attaching goes through hudView(), so asking for the label also makes the box. The check lets a
  // label that was taken out of the box come back on the next access.
  if (!statusLabel_->superview()) hudView()->addSubview(statusLabel_);
  statusLabel_->setTextColor(styleForegroundColor());
  statusLabel_->setFont(font_);
  return statusLabel_;
}

const std::shared_ptr<pf::ImageView>& OVProgressHUD::imageView() {
  if (!imageView_) imageView_ = std::make_shared<pf::ImageView>(Rect(0, 0, 28, 28));
  if (!imageView_->superview()) hudView()->addSubview(imageView_);
  return imageView_;
}

const pf::ViewPtr& OVProgressHUD::indefiniteAnimatedView() {
  bool flat = defaultAnimationType_ == OVProgressHUDAnimationType::Flat;
  auto* spinner = dynamic_cast<OVIndefiniteAnimatedView*>(indefiniteAnimatedView_.get());
  auto* indicator = dynamic_cast<pf::ActivityIndicatorView*>(indefiniteAnimatedView_.get());
  // After a change of animation type the view is of the wrong kind and must go before the branches
  // below, which static_cast without a check. Going from Flat to Native, for example, indicator is
  // null here, so the ring spinner is taken down. Its replacement is not attached here; the caller
  // has to add it.
  if (indefiniteAnimatedView_ && (flat ? spinner == nullptr : indicator == nullptr)) {
    indefiniteAnimatedView_->removeFromSuperview();
    indefiniteAnimatedView_.reset();
  }
  if (flat) {
    if (!indefiniteAnimatedView_) {
      indefiniteAnimatedView_ = std::make_shared<OVIndefiniteAnimatedView>(Rect());
    }
    spinner = static_cast<OVIndefiniteAnimatedView*>(indefiniteAnimatedView_.get());
    spinner->setStrokeColor(styleForegroundColor());
    // Reads the member, not statusLabel(), so that asking for the spinner does not make a label
    // and a box. With the initial settings the radius is 18 above a text and 24 without one.
    bool hasText = statusLabel_ && !statusLabel_->text().empty();
    spinner->setRadius(hasText ? ringRadius_ : ringNoTextRadius_);
    spinner->setStrokeThickness(ringThickness_);
    spinner->sizeToFit();
  } else {
    if (!indefiniteAnimatedView_) {
      indefiniteAnimatedView_ =
          std::make_shared<pf::ActivityIndicatorView>(pf::ActivityIndicatorStyle::WhiteLarge);
    }
    indicator = static_cast<pf::ActivityIndicatorView*>(indefiniteAnimatedView_.get());
    indicator->setColor(styleForegroundColor());
    indicator->sizeToFit();
  }
  return indefiniteAnimatedView_;
}

std::shared_ptr<pf::ShapeLayer> OVProgressHUD::createRingLayer(Point center, double radius) {
  constexpr double pi = std::numbers::pi;
  auto ring = pf::ShapeLayer::create();
  ring->setContentsScale(pf::Screen::main().scale());
  // The frame is placed in the parent's coordinates, while the path below uses the layer's own,
  // where the centre is (radius, radius). Centre (50, 36) and radius 18 give the frame (32, 18,
  // 36, 36) and an arc around (18, 18).
  ring->setFrame(Rect(center.x - radius, center.y - radius, 2 * radius, 2 * radius));
  ring->setFillColor(std::nullopt);
  ring->setLineCap(pf::kLineCapRound);
  ring->setLineJoin(pf::kLineJoinBevel);
  // From -pi/2 to 3pi/2 is one full turn starting at the top, so a stroke end of 0.25 draws the
  // quarter from twelve to three o'clock.
  ring->setPath(pf::Path::arc(Point(radius, radius), radius, -pi / 2, 3 * pi / 2, true));
  return ring;
}

const std::shared_ptr<pf::ShapeLayer>& OVProgressHUD::ringLayer() {
  if (!ringLayer_) {
    // The centre comes from the box's size at this moment and goes stale when the box is resized;
    // updateHUDFrame moves the ring afterwards. Radius, colour and thickness are likewise taken
    // once.
    Rect box = hudView()->frame();
    ringLayer_ = createRingLayer(Point(box.size.width / 2, box.size.height / 2), ringRadius_);
    ringLayer_->setStrokeColor(styleForegroundColor());
    ringLayer_->setLineWidth(ringThickness_);
  }
  return ringLayer_;
}

const std::shared_ptr<pf::ShapeLayer>& OVProgressHUD::backgroundRingLayer() {
  if (!backgroundRingLayer_) {
    Rect box = hudView()->frame();
    backgroundRingLayer_ =
        createRingLayer(Point(box.size.width / 2, box.size.height / 2), ringRadius_);
    // The full circle at a tenth of the foreground's alpha serves as the track along which the
    // progress ring grows.
    backgroundRingLayer_->setStrokeEnd(1.0);
    backgroundRingLayer_->setStrokeColor(styleForegroundColor().withAlpha(0.1));
    backgroundRingLayer_->setLineWidth(ringThickness_);
  }
  return backgroundRingLayer_;
}

// Empties the progress ring and takes both rings off the screen, while the members keep them for
// reuse. Because it goes through the accessors, a call made before the rings exist creates them
// and so fixes their colour and thickness.
void OVProgressHUD::cancelRingLayerAnimation() {
  pf::Transaction::begin();
  // Without this the stroke end would run back to 0 as an implicit animation instead of jumping
  // there.
  pf::Transaction::setDisableActions(true);
  hudView()->layer()->removeAllAnimations();
  ringLayer()->setStrokeEnd(0);
  pf::Transaction::commit();
  ringLayer()->removeFromSuperlayer();
  backgroundRingLayer()->removeFromSuperlayer();
}

void OVProgressHUD::cancelIndefiniteAnimatedViewAnimation() {
  // If the animation type has changed since the spinner was shown, the accessor has already taken
  // the old one down, and the steps below act on its replacement.
  const pf::ViewPtr& spinner = indefiniteAnimatedView();
  if (auto* indicator = dynamic_cast<pf::ActivityIndicatorView*>(spinner.get())) {
    indicator->stopAnimating();
  }
  spinner->removeFromSuperview();
}

// -- hierarchy --

void OVProgressHUD::updateViewHierarchy() {
  // Builds the nesting from the outside in: window, overlay control, this view, box. Each link is
  // made only where it is missing, so repeated calls are cheap.
  const auto& overlay = overlayView();
  if (!overlay->superview()) {
    auto windows = pf::Application::shared().windows();
    // Windows are listed back to front, so the reverse walk finds the frontmost visible one at
    // normal level. If none qualifies the overlay stays unattached, and the next call searches
    // again.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      pf::Window& w = **it;
      if (w.isOnMainScreen() && !w.isHidden() && w.alpha() > 0 &&
          w.windowLevel() == pf::kWindowLevelNormal) {
        w.addSubview(overlay);
        break;
      }
    }
  } else if (pf::View* parent = overlay->superview()) {
    // Views added to the window since the last show would otherwise cover the overlay.
    parent->bringSubviewToFront(overlay.get());
  }
  if (!superview()) overlay->addSubview(self());
  if (!hudView()->superview()) addSubview(hudView());
}

// -- sizing --

void OVProgressHUD::updateHUDFrame() {
  const auto& label = statusLabel();
  const auto& image = imageView();
  // A hidden image view means that a spinner or ring is in use. A visible one without an image
  // counts as neither, and only then does hudFrameFor receive false.
  bool imageUsed = image->image() && !image->isHidden();
  bool progressUsed = image->isHidden();
  const std::string& text = label->text();

  std::optional<Size> measured;
  if (!text.empty()) {
    pf::TextAttributes attrs = label->attributes();
    // Text is measured within 200 by 300, so longer lines wrap at 200. For an empty text, measured
    // stays empty, which tells hudFrameFor that there is no label to fit.
    measured = pf::boundingRectForText(text, Size(200, 300),
                                       pf::StringDrawing::UsesLineFragmentOrigin |
                                           pf::StringDrawing::TruncatesLastVisibleLine |
                                           pf::StringDrawing::UsesFontLeading,
                                       attrs)
                   .size;
  }
  internal::HUDFrame f = internal::hudFrameFor(measured, imageUsed || progressUsed, minimumSize_);
  const pf::ViewPtr& box = hudView();
  // Sets the bounds, not the frame, so the box grows or shrinks around its present centre and
  // keeps its rotation. Moving it is left to positionHUD.
  box->setBounds(Rect(Point(), f.box));
  // Must follow the new bounds, since the blur view is built from them.
  updateBlurBounds();

  Size size = f.box;
  // With a text the content sits 36 below the top edge, leaving room for the label; alone it is
  // centred. A box 100 by 100 puts the image at (50, 36) or (50, 50). The spinner and the rings
  // below use the same point.
  if (!text.empty()) {
    image->setCenter(Point(size.width / 2, 36));
  } else {
    image->setCenter(Point(size.width / 2, size.height / 2));
  }
  label->setHidden(false);
  label->setFrame(f.label);

  pf::Transaction::begin();
  // Layer positions animate implicitly, so the rings would otherwise slide to their new place.
  pf::Transaction::setDisableActions(true);
  Point center = text.empty() ? Point(size.width / 2, size.height / 2)
                              : Point(size.width / 2, 36);
  const pf::ViewPtr& spinner = indefiniteAnimatedView();
  if (auto* flat = dynamic_cast<OVIndefiniteAnimatedView*>(spinner.get())) {
    flat->setRadius(text.empty() ? ringNoTextRadius_ : ringRadius_);
    flat->sizeToFit();
  }
  spinner->setCenter(center);
  // At -1 the rings are left alone, which also keeps the accessors from creating them here.
  if (progress_ != -1) {
    ringLayer()->setPosition(center);
    backgroundRingLayer()->setPosition(center);
  }
  pf::Transaction::commit();
}

void OVProgressHUD::updateBlurBounds() {
  if (defaultStyle_ == OVProgressHUDStyle::Custom) return;
  // Uses the member because hudView() would paint the style colour again. The box must therefore
  // exist already; updateHUDFrame makes it first.
  const pf::ViewPtr& box = hudView_;
  box->setBackgroundColor(Color::clear());
  // Collected first and removed afterwards, because removing a view changes the subview list being
  // walked. Clearing out the old effects keeps blurs from piling up with each resize.
  std::vector<pf::ViewPtr> effects;
  for (const auto& sub : box->subviews()) {
    if (std::dynamic_pointer_cast<pf::VisualEffectView>(sub)) effects.push_back(sub);
  }
  for (const auto& v : effects) v->removeFromSuperview();
  // With a clear backgroundColor_ no blur is added, and the box stays clear until the next
  // hudView() call.
  if (backgroundColor_ == Color::clear()) return;
  auto style = defaultStyle_ == OVProgressHUDStyle::Dark ? pf::BlurEffectStyle::Dark
                                                        : pf::BlurEffectStyle::Light;
  Rect bounds = box->bounds();
  auto blur = std::make_shared<pf::VisualEffectView>(pf::VisualEffect::blur(style), bounds);
  blur->setAutoresizingMask(box->autoresizingMask());
  auto vibrancy = std::make_shared<pf::VisualEffectView>(pf::VisualEffect::vibrancy(style), bounds);
  // Vibrancy takes effect only inside a blur's content view. The blur then goes in at index 0,
  // behind the label and the image.
  blur->contentView()->addSubview(vibrancy);
  box->insertSubview(blur, 0);
}

// -- positioning --

void OVProgressHUD::positionHUD(const pf::Notification* notification) {
  // Comes first, because both the position and the mask are computed from these bounds.
  setFrame(windowBounds());
  double keyboardHeight = 0;
  double animationDuration = 0;
  if (!notification) {
    keyboardHeight = visibleKeyboardHeight();
  } else {
    pf::Value frame = notification->userInfo.get(pf::kKeyboardFrameBeginUserInfoKey);
    animationDuration =
        notification->userInfo.get(pf::kKeyboardAnimationDurationUserInfoKey).doubleValue();
    const std::string& name = notification->name;
    // For the other notifications, such as a hiding keyboard or a turned device, the height stays
    // 0 and the box is placed as if nothing were covered.
    if (name == pf::kKeyboardWillShowNotification || name == pf::kKeyboardDidShowNotification) {
      // The frame as [x, y, width, height].
      keyboardHeight = frame.at(3).doubleValue();
    }
  }
  auto& app = pf::Application::shared();
  internal::HUDPosition pos = internal::hudPositionFor(
      bounds().size, app.statusBarFrame().size, keyboardHeight, app.statusBarOrientation(),
      kIgnoresOrientation);
  // Motion effects do not exist on this platform: nothing to update.

  Point center(pos.center.x + offsetFromCenter_.horizontal,
               pos.center.y + offsetFromCenter_.vertical);
  const pf::ViewPtr& box = hudView();
  // The closure copies the box pointer and the values, so it stays valid if the animation runs it
  // after this call. The centre already includes the offset: (160, 240) with a vertical offset of
  // -30 becomes (160, 210).
  auto move = [box, pos, center] {
    box->setTransform(pf::AffineTransform::makeRotation(pos.angle));
    box->setCenter(center);
    box->setNeedsDisplay();
  };
  if (notification) {
    View::animate(animationDuration, 0, pf::AnimationOption::AllowUserInteraction, move);
  } else {
    move();
  }
  updateMask(notification ? keyboardHeight : visibleKeyboardHeight());
}

void OVProgressHUD::updateMask(double keyboardHeight) {
  (void)keyboardHeight;
  // The old mask always goes first, so a change of type or size never stacks two. For None and
  // Clear nothing replaces it.
  if (backgroundLayer_) {
    backgroundLayer_->removeFromSuperlayer();
    backgroundLayer_.reset();
  }
  Rect b = bounds();
  if (activeMaskType_ == OVProgressHUDMaskType::Black) {
    backgroundLayer_ = pf::Layer::create();
    backgroundLayer_->setFrame(b);
    backgroundLayer_->setBackgroundColor(Color::white(0, 0.5));
    // Index 0 puts the dimming behind the box, which lives in the same view.
    layer()->insertSublayer(backgroundLayer_, 0);
  } else if (activeMaskType_ == OVProgressHUDMaskType::Gradient) {
    auto gradient = OVRadialGradientLayer::create();
    gradient->setFrame(b);
    // Halfway down the bounds, at this view's horizontal centre: (160, 240) for a 320 by 480 view
    // at the origin.
    gradient->setGradientCenter(
        Point(center().x, (b.size.height - visibleKeyboardHeight()) / 2));
    layer()->insertSublayer(gradient, 0);
    // Setting the gradient's centre only stores it, so the redraw has to be requested once frame
    // and centre are in place.
    gradient->setNeedsDisplay();
    backgroundLayer_ = gradient;
  }
}

// -- notifications and touches --

void OVProgressHUD::registerNotifications() {
  auto& center = pf::NotificationCenter::defaultCenter();
  // Dropping earlier registrations first makes a repeated call harmless; otherwise each
  // notification would position the box several times.
  center.removeObserver(this);
  std::weak_ptr<OVProgressHUD> weak = self<OVProgressHUD>();
  for (const char* name :
       {pf::kApplicationDidChangeStatusBarOrientationNotification,
        pf::kApplicationDidBecomeActiveNotification, pf::kKeyboardWillHideNotification,
        pf::kKeyboardDidHideNotification, pf::kKeyboardWillShowNotification,
        pf::kKeyboardDidShowNotification}) {
    center.addObserver(this, name, nullptr, [weak](const pf::Notification& n) {
      // Passing the notification on selects the animated path in positionHUD.
      if (auto hud = weak.lock()) hud->positionHUD(&n);
    });
  }
}

void OVProgressHUD::overlayViewDidReceiveTouchEvent(pf::Control& overlay) {
  auto& center = pf::NotificationCenter::defaultCenter();
  center.post(OVProgressHUDDidReceiveTouchEventNotification, this, notificationUserInfo());
  // The box's frame is expressed in this view's coordinates, so the touch has to be converted from
  // the overlay's before the test. A touch inside the box thus posts two notifications, one
  // outside it only the first.
  Point p = overlay.convertPointToView(overlay.touchLocation(), this);
  if (hudView()->frame().contains(p)) {
    center.post(OVProgressHUDDidTouchDownInsideNotification, this, notificationUserInfo());
  }
}

}  // namespace ui
