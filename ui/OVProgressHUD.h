// OVProgressHUD — the app's one overlay for busy indication, progress and
// short status messages: a rounded box over the main window holding a
// spinner, a progress ring or an image, with an optional status text below.
//
// Every operation is a class-level call on one shared view, made on first
// use, so any screen can show or dismiss it without holding a reference.
// The shows that change content queue their work on the main operation queue
// (so they may be called from any thread and land on a later turn of the
// main loop); everything else, dismissal included, acts at once on the
// calling thread, which must be the main thread. A show and a dismiss made in
// the same turn therefore leave the overlay shown.
//
// An image with text dismisses itself after displayDurationForString; a
// spinner or ring stays until dismissed, or until popActivity has balanced
// every indefinite show. Six notifications tell of appearing, disappearing
// and touches (see the names below); their user info carries the status text
// under OVProgressHUDStatusUserInfoKey. Time is pf::Clock time: the fade-out
// timer and the fade animations run on the main loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/Control.h"
#include "platform/uikit/ImageView.h"
#include "platform/uikit/Label.h"
#include "platform/uikit/ShapeLayer.h"
#include "platform/uikit/View.h"

namespace ui {

inline constexpr const char* OVProgressHUDDidReceiveTouchEventNotification =
    "OVProgressHUDDidReceiveTouchEventNotification";
inline constexpr const char* OVProgressHUDDidTouchDownInsideNotification =
    "OVProgressHUDDidTouchDownInsideNotification";
inline constexpr const char* OVProgressHUDWillDisappearNotification =
    "OVProgressHUDWillDisappearNotification";
inline constexpr const char* OVProgressHUDDidDisappearNotification =
    "OVProgressHUDDidDisappearNotification";
inline constexpr const char* OVProgressHUDWillAppearNotification =
    "OVProgressHUDWillAppearNotification";
inline constexpr const char* OVProgressHUDDidAppearNotification =
    "OVProgressHUDDidAppearNotification";
inline constexpr const char* OVProgressHUDStatusUserInfoKey = "OVProgressHUDStatusUserInfoKey";

// Light: white box, black foreground; Dark: black box, white foreground;
// Custom: the configured background and foreground colours.
enum class OVProgressHUDStyle : std::int64_t { Light = 0, Dark = 1, Custom = 2 };
// None lets touches through; the others block them, Black dims the screen and
// Gradient dims it radially.
enum class OVProgressHUDMaskType : std::uint64_t { None = 1, Clear = 2, Black = 3, Gradient = 4 };
// Flat is the ring spinner; anything else the platform activity indicator.
enum class OVProgressHUDAnimationType : std::uint64_t { Flat = 0, Native = 1 };

class OVProgressHUD : public pf::View {
 public:
  // Use sharedView(); public for std::make_shared.
  explicit OVProgressHUD(const pf::Rect& frame);
  ~OVProgressHUD() override;
  std::string className() const override { return "OVProgressHUD"; }

  // The shared overlay, made on first use with the bounds of the application
  // delegate's window. Main thread.
  static OVProgressHUD& sharedView();

  // -- appearance (each takes effect at the next show or layout; the corner
  //    radius only for a box not made yet, the ring pair's colour and
  //    thickness only before the pair is made) --
  static void setDefaultStyle(OVProgressHUDStyle style);
  static void setDefaultMaskType(OVProgressHUDMaskType maskType);
  static void setDefaultAnimationType(OVProgressHUDAnimationType type);
  static void setMinimumSize(pf::Size size);
  static void setRingThickness(double thickness);
  static void setRingRadius(double radius);
  static void setRingNoTextRadius(double radius);
  static void setCornerRadius(double radius);
  static void setFont(pf::Font font);
  static void setForegroundColor(pf::Color color);
  static void setBackgroundColor(pf::Color color);
  static void setInfoImage(pf::ImagePtr image);
  static void setSuccessImage(pf::ImagePtr image);
  static void setErrorImage(pf::ImagePtr image);
  static void setMinimumDismissTimeInterval(double seconds);
  static void setOffsetFromCenter(pf::Offset offset);
  static void resetOffsetFromCenter();
  // Kept for callers that hand one over; nothing reads it.
  static void setViewForExtension(const pf::ViewPtr& view);

  // -- show --
  static void show();
  static void showWithMaskType(OVProgressHUDMaskType maskType);
  static void showWithStatus(const std::string& status);
  static void showWithStatus(const std::string& status, OVProgressHUDMaskType maskType);
  static void showProgress(float progress);
  static void showProgress(float progress, OVProgressHUDMaskType maskType);
  static void showProgress(float progress, const std::string& status);
  static void showProgress(float progress, const std::string& status,
                           OVProgressHUDMaskType maskType);
  static void showInfoWithStatus(const std::string& status);
  static void showInfoWithStatus(const std::string& status, OVProgressHUDMaskType maskType);
  static void showSuccessWithStatus(const std::string& status);
  static void showSuccessWithStatus(const std::string& status, OVProgressHUDMaskType maskType);
  static void showErrorWithStatus(const std::string& status);
  static void showErrorWithStatus(const std::string& status, OVProgressHUDMaskType maskType);
  static void showImage(pf::ImagePtr image, const std::string& status);
  static void showImage(pf::ImagePtr image, const std::string& status,
                        OVProgressHUDMaskType maskType);
  // Replaces the status text and resizes the box (no repositioning).
  static void setStatus(const std::string& status);

  // -- dismiss --
  // One indefinite show less; dismisses when none is left.
  static void popActivity();
  static void dismiss();
  static void dismissWithDelay(double delay);
  // Only when visible: fades out over `duration` after `delay` (at once,
  // without the delay, for a duration of 0 or less).
  static void dismissWithDuration(double duration, double delay);
  // True exactly when the overlay shows at full alpha (a fade-in still under
  // way does not count).
  static bool isVisible();
  // min(UTF-16 length x 0.06 + 0.5, minimumDismissTimeInterval) seconds.
  static double displayDurationForString(const std::string& text);

  // -- state, for the app's diagnostics and tests --
  OVProgressHUDStyle defaultStyle() const { return defaultStyle_; }
  OVProgressHUDMaskType defaultMaskType() const { return defaultMaskType_; }
  OVProgressHUDAnimationType defaultAnimationType() const { return defaultAnimationType_; }
  double ringThickness() const { return ringThickness_; }
  double ringRadius() const { return ringRadius_; }
  double ringNoTextRadius() const { return ringNoTextRadius_; }
  double cornerRadius() const { return cornerRadius_; }
  const pf::Font& font() const { return font_; }
  pf::Color hudBackgroundColor() const { return backgroundColor_; }
  pf::Color foregroundColor() const { return foregroundColor_; }
  pf::ImagePtr infoImage() const { return infoImage_; }
  pf::ImagePtr successImage() const { return successImage_; }
  pf::ImagePtr errorImage() const { return errorImage_; }
  double minimumDismissTimeInterval() const { return minimumDismissTimeInterval_; }
  pf::Size minimumSize() const { return minimumSize_; }
  pf::Offset offsetFromCenter() const { return offsetFromCenter_; }
  double progress() const { return progress_; }
  std::uint64_t activityCount() const { return activityCount_; }
  // The mask type of the show on screen (or last shown).
  OVProgressHUDMaskType activeMaskType() const { return activeMaskType_; }
  bool hasFadeOutTimer() const { return fadeOutTimer_ != nullptr; }
  const pf::LayerPtr& backgroundLayer() const { return backgroundLayer_; }
  // The parts, made on first use (each access re-applies the style as the
  // overlay itself does).
  const std::shared_ptr<pf::Control>& overlayView();
  const pf::ViewPtr& hudView();
  const std::shared_ptr<pf::Label>& statusLabel();
  const std::shared_ptr<pf::ImageView>& imageView();
  const pf::ViewPtr& indefiniteAnimatedView();
  const std::shared_ptr<pf::ShapeLayer>& ringLayer();
  const std::shared_ptr<pf::ShapeLayer>& backgroundRingLayer();
  // A progress ring layer centred at `center` (drawn clockwise from twelve
  // o'clock).
  static std::shared_ptr<pf::ShapeLayer> createRingLayer(pf::Point center, double radius);

  // The view's own background colour is the box colour of the custom style.
  void setBackgroundColor(std::optional<pf::Color> color) override;

  // -- instance forms of the setters (ignored while constructing) --
  void setDefaultStyleValue(OVProgressHUDStyle style);
  void setDefaultMaskTypeValue(OVProgressHUDMaskType maskType);
  void setDefaultAnimationTypeValue(OVProgressHUDAnimationType type);
  void setMinimumSizeValue(pf::Size size);
  void setRingThicknessValue(double thickness);
  void setRingRadiusValue(double radius);
  void setRingNoTextRadiusValue(double radius);
  void setCornerRadiusValue(double radius);
  void setFontValue(pf::Font font);
  void setForegroundColorValue(pf::Color color);
  void setInfoImageValue(pf::ImagePtr image);
  void setSuccessImageValue(pf::ImagePtr image);
  void setErrorImageValue(pf::ImagePtr image);
  void setMinimumDismissTimeIntervalValue(double seconds);
  void setOffsetFromCenterValue(pf::Offset offset);

  // Sizes the box from the status text and the content shown.
  void updateHUDFrame();
  // Positions the box (keyboard, orientation) and rebuilds the mask; a
  // keyboard or orientation notification animates the move.
  void positionHUD(const pf::Notification* notification);

 private:
  // Queues `work` on the main operation queue, for the shared view.
  static void queueShow(std::function<void(OVProgressHUD&)> work);
  void showProgressNow(float progress, const std::string& status,
                       std::optional<OVProgressHUDMaskType> maskType);
  // Shows the image and text for displayDurationForString(status).
  void showImageNow(pf::ImagePtr image, const std::string& status,
                    std::optional<OVProgressHUDMaskType> maskType);
  void showStatus(const std::string& status);
  void dismissNow(double duration, double delay);
  void updateViewHierarchy();
  void updateBlurBounds();
  void updateMask(double keyboardHeight);
  void cancelRingLayerAnimation();
  void cancelIndefiniteAnimatedViewAnimation();
  void registerNotifications();
  void overlayViewDidReceiveTouchEvent(pf::Control& overlay);
  pf::Value notificationUserInfo() const;
  pf::Color styleForegroundColor() const;
  pf::Color styleBackgroundColor() const;
  bool clearMask() const;
  pf::Rect windowBounds() const;

  bool isInitializing_ = true;
  OVProgressHUDStyle defaultStyle_ = OVProgressHUDStyle::Light;
  OVProgressHUDMaskType defaultMaskType_ = OVProgressHUDMaskType::None;
  OVProgressHUDAnimationType defaultAnimationType_ = OVProgressHUDAnimationType::Flat;
  double ringThickness_ = 2.0;
  double ringRadius_ = 18.0;
  double ringNoTextRadius_ = 24.0;
  double cornerRadius_ = 14.0;
  pf::Font font_ = pf::Font::systemFont(14.0);
  pf::Color backgroundColor_ = pf::Color::clear();
  pf::Color foregroundColor_ = pf::Color::black();
  pf::ImagePtr infoImage_;
  pf::ImagePtr successImage_;
  pf::ImagePtr errorImage_;
  double minimumDismissTimeInterval_ = 5.0;
  std::shared_ptr<pf::RunLoop::Timer> fadeOutTimer_;
  std::shared_ptr<pf::Control> overlayView_;
  pf::ViewPtr hudView_;
  std::shared_ptr<pf::Label> statusLabel_;
  std::shared_ptr<pf::ImageView> imageView_;
  pf::ViewPtr indefiniteAnimatedView_;
  pf::LayerPtr backgroundLayer_;
  double progress_ = 0;
  std::uint64_t activityCount_ = 0;
  std::shared_ptr<pf::ShapeLayer> backgroundRingLayer_;
  std::shared_ptr<pf::ShapeLayer> ringLayer_;
  pf::Size minimumSize_;
  pf::Offset offsetFromCenter_;
  pf::ViewPtr viewForExtension_;
  OVProgressHUDMaskType activeMaskType_ = OVProgressHUDMaskType::None;
};

}  // namespace ui
