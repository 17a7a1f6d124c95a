// The overlay's class-level operations, its shows and its dismissal.
#include "ui/OVProgressHUD.h"

#include <algorithm>
#include <mutex>

#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/foundation/Text.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/uikit/ActivityIndicatorView.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/UIKitConstants.h"
#include "platform/uikit/Window.h"
#include "ui/OVIndefiniteAnimatedView.h"
#include "ui/internal/OVResources.h"

namespace ui {

using pf::Color;
using pf::Rect;

namespace {

// Holds the one shared overlay. The holder is allocated once and not deleted, so static
// destruction at exit does not tear the overlay down. It gives out the shared_ptr itself because
// queueShow needs a weak reference to it.
std::shared_ptr<OVProgressHUD>& sharedHolder() {
  static auto* holder = new std::shared_ptr<OVProgressHUD>();
  return *holder;
}

// The alpha a view shows now: while an opacity animation recorded on its
// layer is still under way, the value it started from.
double shownAlpha(const pf::View& view) {
  if (auto anim = view.layer()->animationForKey("opacity")) {
    if (auto basic = std::dynamic_pointer_cast<pf::BasicAnimation>(anim);
        basic && basic->fromValue.isNumber()) {
      // The view's own alpha already holds the end value while a fade runs. During a fade from 0
      // to 1 this gives min(1, 0) = 0, and during one from 1 to 0 it gives min(0, 1) = 0, so 1 is
      // reported once a fade in is over.
      return std::min(view.alpha(), basic->fromValue.doubleValue());
    }
  }
  return view.alpha();
}

// The image drawn again with every opaque part in `color`.
pf::ImagePtr tintedImage(const pf::ImagePtr& image, Color color) {
  if (!image) return nullptr;
  pf::Size size = image->size();
  auto ctx = pf::BitmapContext::createImageContext(size, false, image->scale());
  // Without a drawing context the image is shown untinted rather than not at all.
  if (!ctx) return image;
  ctx->drawImage(*image, pf::Point());
  ctx->setFillColor(color);
  // SourceIn keeps the fill in proportion to the alpha already drawn, so the image must be drawn
  // first. A half transparent pixel ends up as the colour at half strength, and an empty one stays
  // empty.
  ctx->setBlendMode(pf::BlendMode::SourceIn);
  ctx->fillRect(Rect(pf::Point(), size));
  return ctx->makeImage();
}

}  // namespace

OVProgressHUD::OVProgressHUD(const Rect& frame) : View(frame) {
  // Makes the value setters ignore calls until the constructor ends. That is why the images below
  // are assigned straight to their members.
  isInitializing_ = true;
  setUserInteractionEnabled(false);
  // The defaults are the members' initial values; setters called now (the
  // base view's own colour, say) are ignored.
  setBackgroundColor(std::optional<Color>(Color::clear()));
  infoImage_ = internal::overlayBundleImage("info");
  successImage_ = internal::overlayBundleImage("success");
  errorImage_ = internal::overlayBundleImage("error");
  if (infoImage_) infoImage_ = infoImage_->withRenderingMode(pf::ImageRenderingMode::AlwaysTemplate);
  if (successImage_) {
    successImage_ = successImage_->withRenderingMode(pf::ImageRenderingMode::AlwaysTemplate);
  }
  if (errorImage_) errorImage_ = errorImage_->withRenderingMode(pf::ImageRenderingMode::AlwaysTemplate);
  // Starts invisible, so the first show takes the path that fades the overlay in.
  setAlpha(0);
  activityCount_ = 0;
  setAccessibilityIdentifier("OVProgressHUD");
  setAccessibilityLabel("OVProgressHUD");
  setIsAccessibilityElement(true);
  isInitializing_ = false;
}

OVProgressHUD::~OVProgressHUD() {
  // The notification centre is given a bare pointer to this object, so the registration has to end
  // before the object does.
  pf::NotificationCenter::defaultCenter().removeObserver(this);
  if (fadeOutTimer_) fadeOutTimer_->invalidate();
}

// Creates the overlay on first use and sizes it to the application window. The holder is filled
// without a lock, so this belongs on the main thread; queueShow defers the call when it starts
// elsewhere.
OVProgressHUD& OVProgressHUD::sharedView() {
  auto& holder = sharedHolder();
  if (!holder) {
    holder = std::make_shared<OVProgressHUD>(Rect());
    holder->setFrame(holder->windowBounds());
  }
  return *holder;
}

Rect OVProgressHUD::windowBounds() const {
  auto delegate = pf::Application::shared().delegate();
  auto window = delegate ? delegate->window() : nullptr;
  // With no delegate or no window yet the result is an empty rectangle.
  return window ? window->bounds() : Rect();
}

// -- appearance --

void OVProgressHUD::setBackgroundColor(std::optional<Color> color) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (isInitializing_) return;
  // Kept for styleBackgroundColor and not passed to the base view. No colour is stored as clear.
  backgroundColor_ = color.value_or(Color::clear());
}
void OVProgressHUD::setDefaultStyleValue(OVProgressHUDStyle v) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Like the other value setters here, this stores the value and redraws nothing. The default
  // style and mask type are read again by later shows.
  if (!isInitializing_) defaultStyle_ = v;
}
void OVProgressHUD::setDefaultMaskTypeValue(OVProgressHUDMaskType v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) defaultMaskType_ = v;
}
void OVProgressHUD::setDefaultAnimationTypeValue(OVProgressHUDAnimationType v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) defaultAnimationType_ = v;
}
void OVProgressHUD::setMinimumSizeValue(pf::Size v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) minimumSize_ = v;
}
void OVProgressHUD::setRingThicknessValue(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) ringThickness_ = v;
}
void OVProgressHUD::setRingRadiusValue(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) ringRadius_ = v;
}
void OVProgressHUD::setRingNoTextRadiusValue(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) ringNoTextRadius_ = v;
}
void OVProgressHUD::setCornerRadiusValue(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) cornerRadius_ = v;
}
void OVProgressHUD::setFontValue(pf::Font v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) font_ = std::move(v);
}
void OVProgressHUD::setForegroundColorValue(Color v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) foregroundColor_ = v;
}
void OVProgressHUD::setInfoImageValue(pf::ImagePtr v) {
  PF_DCHECK_ON_MAIN_THREAD();
  // A replacement is stored as it comes, without the template mode the constructor gives the
  // bundled images. showImageNow tints whatever is stored here.
  if (!isInitializing_) infoImage_ = std::move(v);
}
void OVProgressHUD::setSuccessImageValue(pf::ImagePtr v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) successImage_ = std::move(v);
}
void OVProgressHUD::setErrorImageValue(pf::ImagePtr v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) errorImage_ = std::move(v);
}
void OVProgressHUD::setMinimumDismissTimeIntervalValue(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) minimumDismissTimeInterval_ = v;
}
void OVProgressHUD::setOffsetFromCenterValue(pf::Offset v) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!isInitializing_) offsetFromCenter_ = v;
}

void OVProgressHUD::setDefaultStyle(OVProgressHUDStyle v) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The class-level setters forward to the shared overlay and create it if needed, so appearance
  // can be set up before the first show.
  sharedView().setDefaultStyleValue(v);
}
void OVProgressHUD::setDefaultMaskType(OVProgressHUDMaskType v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setDefaultMaskTypeValue(v);
}
void OVProgressHUD::setDefaultAnimationType(OVProgressHUDAnimationType v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setDefaultAnimationTypeValue(v);
}
void OVProgressHUD::setMinimumSize(pf::Size v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setMinimumSizeValue(v);
}
void OVProgressHUD::setRingThickness(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setRingThicknessValue(v);
}
void OVProgressHUD::setRingRadius(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setRingRadiusValue(v);
}
void OVProgressHUD::setRingNoTextRadius(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setRingNoTextRadiusValue(v);
}
void OVProgressHUD::setCornerRadius(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setCornerRadiusValue(v);
}
void OVProgressHUD::setFont(pf::Font v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setFontValue(std::move(v));
}
void OVProgressHUD::setForegroundColor(Color v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setForegroundColorValue(v);
}
void OVProgressHUD::setBackgroundColor(Color v) {
  PF_DCHECK_ON_MAIN_THREAD();
  // The explicit optional selects the instance setter. Passing the plain colour would choose this
  // static overload again and recurse without end.
  sharedView().setBackgroundColor(std::optional<Color>(v));
}
void OVProgressHUD::setInfoImage(pf::ImagePtr v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setInfoImageValue(std::move(v));
}
void OVProgressHUD::setSuccessImage(pf::ImagePtr v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setSuccessImageValue(std::move(v));
}
void OVProgressHUD::setErrorImage(pf::ImagePtr v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setErrorImageValue(std::move(v));
}
void OVProgressHUD::setMinimumDismissTimeInterval(double v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setMinimumDismissTimeIntervalValue(v);
}
void OVProgressHUD::setOffsetFromCenter(pf::Offset v) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().setOffsetFromCenterValue(v);
}
void OVProgressHUD::resetOffsetFromCenter() {
  PF_DCHECK_ON_MAIN_THREAD();
  setOffsetFromCenter(pf::Offset());
}
void OVProgressHUD::setViewForExtension(const pf::ViewPtr& view) {
  PF_DCHECK_ON_MAIN_THREAD();
  sharedView().viewForExtension_ = view;
}

// The colour from setForegroundColor counts just for styles other than Light and Dark, which have
// fixed colours. styleBackgroundColor follows the same rule with the opposite colours.
Color OVProgressHUD::styleForegroundColor() const {
  switch (defaultStyle_) {
    case OVProgressHUDStyle::Light: return Color::black();
    case OVProgressHUDStyle::Dark: return Color::white();
    default: return foregroundColor_;
  }
}

Color OVProgressHUD::styleBackgroundColor() const {
  switch (defaultStyle_) {
    case OVProgressHUDStyle::Light: return Color::white();
    case OVProgressHUDStyle::Dark: return Color::black();
    default: return backgroundColor_;
  }
}

// Tells which view fades: for None and Clear the box alone, for other mask types the whole
// overlay. showStatus and dismissNow both rely on this answer, so a show and its dismissal change
// the alpha of the same view.
bool OVProgressHUD::clearMask() const {
  return activeMaskType_ == OVProgressHUDMaskType::None ||
         activeMaskType_ == OVProgressHUDMaskType::Clear;
}

// -- show --

void OVProgressHUD::queueShow(std::function<void(OVProgressHUD&)> work) {
  // Off the main thread the shared view cannot be made here; the block finds
  // it when it runs.
  std::weak_ptr<OVProgressHUD> weak;
  // Shows are queued from the main thread too, so nothing on screen has changed when a show call
  // returns. The main queue runs the blocks one at a time, which lets the show methods touch views
  // and counters without locks.
  bool resolveLater = !pf::RunLoop::isMainThread();
  if (!resolveLater) {
    sharedView();
    weak = sharedHolder();
  }
  pf::OperationQueue::mainQueue().addOperation([weak, resolveLater, work = std::move(work)] {
    std::shared_ptr<OVProgressHUD> hud = weak.lock();
    if (resolveLater) {
      // Called for its side effect: it fills the holder that the next line reads.
      sharedView();
      hud = sharedHolder();
    }
    // The weak reference may have expired before the block ran; the show is then dropped.
    if (hud) work(*hud);
  });
}

void OVProgressHUD::show() {
  showWithStatus("");
}
void OVProgressHUD::showWithMaskType(OVProgressHUDMaskType m) {
  // A negative progress stands for work of unknown length and selects the spinner in
  // showProgressNow.
  showProgress(-1, "", m);
}
void OVProgressHUD::showWithStatus(const std::string& s) {
  showProgress(-1, s);
}
void OVProgressHUD::showWithStatus(const std::string& s, OVProgressHUDMaskType m) {
  showProgress(-1, s, m);
}
void OVProgressHUD::showProgress(float p) {
  showProgress(p, "");
}
void OVProgressHUD::showProgress(float p, OVProgressHUDMaskType m) {
  showProgress(p, "", m);
}
void OVProgressHUD::showProgress(float p, const std::string& s) {
  // No mask type is given, so showProgressNow takes the default in force when the block runs, not
  // the one at the time of the call.
  queueShow([p, s](OVProgressHUD& hud) { hud.showProgressNow(p, s, std::nullopt); });
}
// The given mask type travels with the queued show, so it is the one the show
// uses, whatever the default is by the time the block runs.
void OVProgressHUD::showProgress(float p, const std::string& s, OVProgressHUDMaskType m) {
  queueShow([p, s, m](OVProgressHUD& hud) { hud.showProgressNow(p, s, m); });
}
// The image forms read the status image and the display time when their
// block runs on the main thread, so they may be called from any thread.
void OVProgressHUD::showInfoWithStatus(const std::string& s) {
  queueShow([s](OVProgressHUD& hud) { hud.showImageNow(hud.infoImage_, s, std::nullopt); });
}
void OVProgressHUD::showInfoWithStatus(const std::string& s, OVProgressHUDMaskType m) {
  queueShow([s, m](OVProgressHUD& hud) { hud.showImageNow(hud.infoImage_, s, m); });
}
void OVProgressHUD::showSuccessWithStatus(const std::string& s) {
  queueShow([s](OVProgressHUD& hud) { hud.showImageNow(hud.successImage_, s, std::nullopt); });
}
void OVProgressHUD::showSuccessWithStatus(const std::string& s, OVProgressHUDMaskType m) {
  queueShow([s, m](OVProgressHUD& hud) { hud.showImageNow(hud.successImage_, s, m); });
}
void OVProgressHUD::showErrorWithStatus(const std::string& s) {
  queueShow([s](OVProgressHUD& hud) { hud.showImageNow(hud.errorImage_, s, std::nullopt); });
}
void OVProgressHUD::showErrorWithStatus(const std::string& s, OVProgressHUDMaskType m) {
  queueShow([s, m](OVProgressHUD& hud) { hud.showImageNow(hud.errorImage_, s, m); });
}
void OVProgressHUD::showImage(pf::ImagePtr image, const std::string& s) {
  // The captured pointer keeps the image alive until the block has run.
  queueShow([image, s](OVProgressHUD& hud) { hud.showImageNow(image, s, std::nullopt); });
}
void OVProgressHUD::showImage(pf::ImagePtr image, const std::string& s, OVProgressHUDMaskType m) {
  queueShow([image, s, m](OVProgressHUD& hud) { hud.showImageNow(image, s, m); });
}

// Changes the text at once instead of queueing. It resizes the box for the new text but does not
// fade the overlay in, count an activity or restart the dismissal timer.
void OVProgressHUD::setStatus(const std::string& status) {
  PF_DCHECK_ON_MAIN_THREAD();
  OVProgressHUD& hud = sharedView();
  hud.statusLabel()->setText(status);
  hud.updateHUDFrame();
}

// Shows the ring for a progress of 0 or more and the spinner for a negative one, taking the other
// one down first. The views must be in the hierarchy before their content is set, and showStatus
// comes last because it lays out the box for the new text and then fades it in if needed.
void OVProgressHUD::showProgressNow(float progress, const std::string& status,
                                    std::optional<OVProgressHUDMaskType> maskType) {
  activeMaskType_ = maskType.value_or(defaultMaskType_);
  updateViewHierarchy();
  imageView()->setHidden(true);
  imageView()->setImage(nullptr);
  // A timer here comes from an image show. The count starts again from zero in that case, and it
  // has to be tested before the timer is reset below. Cancelling the timer keeps it from
  // dismissing this progress display.
  if (fadeOutTimer_) activityCount_ = 0;
  if (fadeOutTimer_) fadeOutTimer_->invalidate();
  fadeOutTimer_.reset();

  statusLabel()->setText(status);
  progress_ = progress;
  if (progress >= 0) {
    cancelIndefiniteAnimatedViewAnimation();
    const pf::LayerPtr& box = hudView()->layer();
    box->addSublayer(ringLayer());
    box->addSublayer(backgroundRingLayer());
    // The progress is the fraction of the ring drawn: 0.25 strokes a quarter of it.
    ringLayer()->setStrokeEnd(progress);
  } else {
    cancelRingLayerAnimation();
    hudView()->addSubview(indefiniteAnimatedView());
    // A platform activity indicator has to be told to start. The cast gives null for another kind
    // of view, which is left as it is.
    if (auto* indicator =
            dynamic_cast<pf::ActivityIndicatorView*>(indefiniteAnimatedView().get())) {
      indicator->startAnimating();
    }
  }
  // Counts the starts of activities, not their updates. A run of 0, 0.3 and 0.8 adds one, and so
  // does each spinner show; popActivity takes them off again.
  if (progress <= 0) ++activityCount_;
  showStatus(status);
}

// Shows an image with a text in place of the ring or spinner, and sets a timer that dismisses it.
// The activity count is not raised here; dismissNow clears it when the timer fires.
void OVProgressHUD::showImageNow(pf::ImagePtr image, const std::string& status,
                                 std::optional<OVProgressHUDMaskType> maskType) {
  double duration = displayDurationForString(status);
  activeMaskType_ = maskType.value_or(defaultMaskType_);
  updateViewHierarchy();
  progress_ = -1;
  cancelRingLayerAnimation();
  cancelIndefiniteAnimatedViewAnimation();

  // The platform's image view takes no tint: the image is drawn in the
  // style's foreground colour instead.
  imageView()->setImage(tintedImage(image, styleForegroundColor()));
  imageView()->setHidden(false);
  statusLabel()->setText(status);
  showStatus(status);

  // The earlier message's timer must go, or it would dismiss this message too soon.
  if (fadeOutTimer_) fadeOutTimer_->invalidate();
  std::weak_ptr<OVProgressHUD> weak = self<OVProgressHUD>();
  fadeOutTimer_ = pf::RunLoop::main().addTimer(
      duration, false,
      [weak](pf::RunLoop::Timer&) {
        // The weak reference keeps the timer from holding the overlay alive. The call skips the
        // isVisible test that the class-level dismissals make.
        if (auto hud = weak.lock()) hud->dismissNow(0.15, 0);
      },
      pf::RunLoop::kCommonModes);
}

// Shared last step of both kinds of show: lays out the box, sets touch and accessibility handling
// for the active mask type, and fades in unless the overlay is already up. The appear
// notifications belong to the fade, so an update of a visible overlay posts neither of them.
void OVProgressHUD::showStatus(const std::string& status) {
  updateHUDFrame();
  positionHUD(nullptr);

  const pf::ViewPtr& box = hudView();
  // Without a mask the overlay lets touches go by and the box carries the spoken label. With one,
  // the overlay takes the touches and the whole view carries the label.
  if (activeMaskType_ == OVProgressHUDMaskType::None) {
    overlayView()->setUserInteractionEnabled(false);
    box->setAccessibilityLabel(status);
    box->setIsAccessibilityElement(true);
  } else {
    overlayView()->setUserInteractionEnabled(true);
    setAccessibilityLabel(status);
    setIsAccessibilityElement(true);
  }
  overlayView()->setBackgroundColor(Color::clear());

  // Already on screen: only the content changed.
  if (alpha() == 1.0 && box->alpha() == 1.0) return;

  pf::NotificationCenter::defaultCenter().post(OVProgressHUDWillAppearNotification, this,
                                               notificationUserInfo());
  // The box starts 1.3 times larger and the animation scales it by 1 / 1.3, so it settles at the
  // scale it had before this line.
  box->setTransform(box->transform().scaled(1.3, 1.3));
  // Read once and captured, so the animation changes the same alpha that is prepared here even if
  // a later show changes the mask type.
  bool clear = clearMask();
  if (clear) {
    // The view itself must be opaque at once, since the animation raises the box's alpha alone in
    // this case.
    setAlpha(1);
    box->setAlpha(0);
  } else if (box->alpha() != 1.0) {
    // A box left faded out by a dismissal of a clear mask type would never
    // come back, as only the whole view fades in here.
    box->setAlpha(1);
  }
  std::weak_ptr<OVProgressHUD> weak = self<OVProgressHUD>();
  View::animate(
      0.15, 0,
      pf::AnimationOption::AllowUserInteraction | pf::AnimationOption::BeginFromCurrentState,
      [this, box, clear] {
        box->setTransform(box->transform().scaled(1 / 1.3f, 1 / 1.3f));
        if (clear) {
          box->setAlpha(1);
        } else {
          setAlpha(1);
        }
      },
      [weak, status](bool) {
        auto hud = weak.lock();
        if (!hud) return;
        // Registered once the fade in has ended; the completion in dismissNow removes the
        // registration.
        hud->registerNotifications();
        pf::NotificationCenter::defaultCenter().post(OVProgressHUDDidAppearNotification,
                                                     hud.get(), hud->notificationUserInfo());
        auto& app = pf::Application::shared();
        app.postAccessibilityNotification(pf::AccessibilityNotification::ScreenChanged);
        app.postAccessibilityNotification(pf::AccessibilityNotification::Announcement,
                                          pf::Value(status));
      });
}

// -- dismiss --

void OVProgressHUD::popActivity() {
  PF_DCHECK_ON_MAIN_THREAD();
  OVProgressHUD& hud = sharedView();
  if (hud.activityCount_ > 0) --hud.activityCount_;
  if (hud.activityCount_ == 0) dismiss();
}

void OVProgressHUD::dismiss() {
  PF_DCHECK_ON_MAIN_THREAD();
  dismissWithDelay(0);
}
void OVProgressHUD::dismissWithDelay(double delay) {
  PF_DCHECK_ON_MAIN_THREAD();
  dismissWithDuration(0.15, delay);
}
void OVProgressHUD::dismissWithDuration(double duration, double delay) {
  PF_DCHECK_ON_MAIN_THREAD();
  // A dismissal is dropped unless the overlay's shown alpha is exactly 1, so one asked for while
  // the whole view is still fading in has no effect.
  if (isVisible()) sharedView().dismissNow(duration, delay);
}

bool OVProgressHUD::isVisible() {
  PF_DCHECK_ON_MAIN_THREAD();
  return shownAlpha(sharedView()) == 1.0;
}

// Gives 0.06 s for each UTF-16 unit plus 0.5 s, with minimumDismissTimeInterval_ as the upper
// limit. A text of 20 units gets 1.7 s; one of 100 units would get 6.5 s but is held to 5 s if the
// interval is 5. An empty text gets 0.5 s, and a character outside the basic plane counts as two
// units.
double OVProgressHUD::displayDurationForString(const std::string& text) {
  float length = static_cast<float>(pf::text::utf16Length(text));
  float seconds = length * 0.06f + 0.5f;
  return std::min(static_cast<double>(seconds), sharedView().minimumDismissTimeInterval_);
}

void OVProgressHUD::dismissNow(double duration, double delay) {
  const pf::ViewPtr& box = hudView();
  // There is nothing to dismiss when both alphas are 0. One alone proves little, because the mask
  // type decides which of the two was faded.
  if (alpha() == 0 && box->alpha() == 0) return;
  pf::NotificationCenter::defaultCenter().post(OVProgressHUDWillDisappearNotification, nullptr,
                                               notificationUserInfo());
  // A dismissal ends all counted activities, however many were still open.
  activityCount_ = 0;
  // Fixed now for both the fade and its completion. A show arriving during the fade may change the
  // active mask type, and the completion must test the view that this fade changed.
  bool clear = clearMask();
  auto fade = [this, box, clear] {
    box->setTransform(box->transform().scaled(0.8f, 0.8f));
    if (clear) {
      box->setAlpha(0);
    } else {
      setAlpha(0);
    }
  };
  std::weak_ptr<OVProgressHUD> weak = self<OVProgressHUD>();
  // Takes the views off the screen after the fade, ends the notification registration and then
  // posts that the overlay has gone. The text is still in the label, so the notification can carry
  // it.
  auto completion = [weak, clear](bool) {
    auto hud = weak.lock();
    if (!hud) return;
    // A show that came while this fade ran has brought the overlay back:
    // taking it off the screen now would leave that show invisible.
    if (clear ? hud->hudView()->alpha() != 0 : hud->alpha() != 0) return;
    hud->overlayView()->removeFromSuperview();
    hud->hudView()->removeFromSuperview();
    hud->removeFromSuperview();
    pf::NotificationCenter::defaultCenter().removeObserver(hud.get());
    pf::NotificationCenter::defaultCenter().post(OVProgressHUDDidDisappearNotification, hud.get(),
                                                 hud->notificationUserInfo());
    auto& app = pf::Application::shared();
    // The application may have no key window, or one without a root controller; the status bar
    // update is then skipped.
    if (pf::Window* key = app.keyWindow()) {
      if (auto root = key->rootViewController()) root->setNeedsStatusBarAppearanceUpdate();
    }
    app.postAccessibilityNotification(pf::AccessibilityNotification::ScreenChanged);
  };
  // No animation runs here to call the completion, so both steps are called by hand and the
  // overlay is gone when this returns.
  if (duration <= 0) {
    fade();
    completion(true);
    return;
  }
  View::animate(duration, delay,
                pf::AnimationOption::LayoutSubviews | pf::AnimationOption::AllowUserInteraction |
                    pf::AnimationOption::BeginFromCurrentState,
                fade, completion);
}

// Gives the shown text under OVProgressHUDStatusUserInfoKey, or a null value when there is no
// label yet or its text is empty. It reads the label at the moment of posting, so showStatus
// relies on its callers having set the text first.
pf::Value OVProgressHUD::notificationUserInfo() const {
  if (!statusLabel_ || statusLabel_->text().empty()) return pf::Value();
  auto info = pf::Value::dictionary();
  info.set(OVProgressHUDStatusUserInfoKey, pf::Value(statusLabel_->text()));
  return info;
}

}  // namespace ui
