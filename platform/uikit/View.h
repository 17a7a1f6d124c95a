// pf::View — a rectangle of the screen with its subviews (the platform's
// UIView), headless: geometry, state and hierarchy are data; drawing happens
// only when a snapshot or a display pass asks for it.
//
// Every view is backed by a Layer that holds its geometry and appearance
// (frame, bounds, centre and transform map to the layer's bounds, position
// and affine transform; alpha to opacity). Subviews' layers are sublayers of
// the view's layer, in subview order, so layers a view adds itself (index 0
// for a dimming layer, say) sit among them as on the phone.
//
// Views are always owned through std::shared_ptr (make them with
// std::make_shared or View::make); a superview owns its subviews and a
// subview knows its superview by a pointer that the superview clears before
// it goes. Hooks (willMoveToSuperview, didMoveToWindow, layoutSubviews,
// drawRect, ...) are virtual members for subclasses.
//
// Layout: setNeedsLayout marks the view; layoutIfNeeded runs layoutSubviews
// at once, and a pass on the next turn of the main loop lays out whatever is
// still marked. Display: setNeedsDisplay marks the layer; a view that draws
// (drawsContent() true) gets drawRect called into a bitmap context of its
// bounds, in the next turn's display pass or when a snapshot is taken.
//
// Animations (View::animate and friends, ViewAnimation.cpp): property changes
// inside the block take effect at once; each is recorded on the layer as a
// BasicAnimation under the property's key ("position", "bounds", "opacity",
// "transform", "backgroundColor"); the completion runs on the main loop once
// delay + duration have passed on pf::Clock.
//
// Main thread only: mutating a view from another thread is a debug assertion.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/uikit/Layer.h"
#include "platform/uikit/UIKitConstants.h"

namespace pf {

class View;
class Window;
class ViewController;
class GestureRecognizer;
using ViewPtr = std::shared_ptr<View>;

class View : public Object, public LayerDelegate {
 public:
  explicit View(const Rect& frame = Rect());
  ~View() override;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  std::string className() const override { return "UIView"; }

  template <class T = View, class... Args>
  static std::shared_ptr<T> make(Args&&... args) {
    return std::make_shared<T>(std::forward<Args>(args)...);
  }
  // This view as a shared pointer of its own type.
  template <class T = View>
  std::shared_ptr<T> self() {
    return std::dynamic_pointer_cast<T>(shared_from_this());
  }

  const LayerPtr& layer() const { return layer_; }

  // -- geometry --
  Rect frame() const { return layer_->frame(); }
  void setFrame(const Rect& frame);
  Rect bounds() const { return layer_->bounds(); }
  void setBounds(const Rect& bounds);
  Point center() const { return layer_->position(); }
  void setCenter(Point center);
  AffineTransform transform() const { return layer_->affineTransform(); }
  void setTransform(const AffineTransform& t);
  double contentScaleFactor() const { return layer_->contentsScale(); }
  void setContentScaleFactor(double s) { layer_->setContentsScale(s); }

  // -- appearance and state --
  double alpha() const { return layer_->opacity(); }
  void setAlpha(double alpha);
  bool isHidden() const { return layer_->isHidden(); }
  virtual void setHidden(bool hidden);
  std::optional<Color> backgroundColor() const { return layer_->backgroundColor(); }
  virtual void setBackgroundColor(std::optional<Color> color);
  bool isOpaque() const { return layer_->isOpaque(); }
  void setOpaque(bool opaque) { layer_->setOpaque(opaque); }
  bool clipsToBounds() const { return layer_->masksToBounds(); }
  void setClipsToBounds(bool clips) { layer_->setMasksToBounds(clips); }
  // The tint in force: this view's, else the nearest superview's, else the
  // platform's default blue.
  Color tintColor() const;
  void setTintColor(std::optional<Color> color);
  ContentMode contentMode() const { return contentMode_; }
  void setContentMode(ContentMode mode) { contentMode_ = mode; }
  std::int64_t tag() const { return tag_; }
  void setTag(std::int64_t tag) { tag_ = tag; }
  // This view or the first descendant (depth first) with the tag.
  View* viewWithTag(std::int64_t tag);
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  bool isMultipleTouchEnabled() const { return multipleTouchEnabled_; }
  void setMultipleTouchEnabled(bool enabled) { multipleTouchEnabled_ = enabled; }
  std::uint32_t autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(std::uint32_t mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool on) { autoresizesSubviews_ = on; }

  // -- hierarchy --
  View* superview() const { return superview_; }
  const std::vector<ViewPtr>& subviews() const { return subviews_; }
  // The window this view is in (itself for a window), or null.
  virtual Window* window() const;
  void addSubview(const ViewPtr& view);
  // Index clamped to the number of subviews.
  void insertSubview(const ViewPtr& view, std::size_t index);
  void insertSubviewBelow(const ViewPtr& view, const View* sibling);
  void insertSubviewAbove(const ViewPtr& view, const View* sibling);
  void bringSubviewToFront(const View* view);
  void sendSubviewToBack(const View* view);
  void exchangeSubviews(std::size_t index1, std::size_t index2);
  void removeFromSuperview();
  bool isDescendantOfView(const View* view) const;

  // -- hooks (default: nothing) --
  virtual void willMoveToSuperview(View* newSuperview);
  virtual void didMoveToSuperview();
  virtual void willMoveToWindow(Window* newWindow);
  virtual void didMoveToWindow();
  virtual void didAddSubview(View* subview);
  virtual void willRemoveSubview(View* subview);

  // -- layout --
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  // Lays out this view (when marked) and then its subviews, top down.
  void layoutIfNeeded();
  virtual void layoutSubviews();
  // The size that best fits `size`: the current bounds size by default.
  virtual Size sizeThatFits(Size size) const;
  // Resizes the bounds to sizeThatFits(current size).
  void sizeToFit();

  // -- display --
  void setNeedsDisplay();
  void setNeedsDisplayInRect(const Rect& rect);
  // Draws the view's own content in its bounds space (nothing by default).
  virtual void drawRect(BitmapContext& ctx, const Rect& rect);
  // True for views that draw with drawRect (subclasses that override it).
  virtual bool drawsContent() const { return false; }
  // For views whose picture is made away from the main thread (a web view's
  // page, laid out and painted on the web thread): makes it show what the
  // view holds now, when that changed since its last picture, and calls
  // `done` on the main thread once it does (or could not). The others call
  // `done` at once. Main thread; see pf::whenPicturesCurrent.
  virtual void updatePicture(std::function<void()> done) { done(); }

  // -- coordinates --
  // `p` in this view's bounds space to `view`'s (null: the window's base space).
  Point convertPointToView(Point p, const View* view) const;
  Point convertPointFromView(Point p, const View* view) const;
  Rect convertRectToView(const Rect& r, const View* view) const;
  Rect convertRectFromView(const Rect& r, const View* view) const;

  // -- touches --
  // The deepest visible, interactive view that contains `p` (this view's
  // space); null when none.
  virtual View* hitTest(Point p);
  virtual bool pointInside(Point p) const;

  // -- responders and editing --
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  bool isFirstResponder() const;
  // Resigns the first responder in this view's subtree; true when none is
  // left. `force` makes it resign even when it would refuse.
  bool endEditing(bool force);

  // -- accessibility --
  const std::string& accessibilityIdentifier() const { return accessibilityIdentifier_; }
  void setAccessibilityIdentifier(std::string v) { accessibilityIdentifier_ = std::move(v); }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string v) { accessibilityLabel_ = std::move(v); }
  const std::string& accessibilityHint() const { return accessibilityHint_; }
  void setAccessibilityHint(std::string v) { accessibilityHint_ = std::move(v); }
  const std::string& accessibilityValue() const { return accessibilityValue_; }
  void setAccessibilityValue(std::string v) { accessibilityValue_ = std::move(v); }
  bool isAccessibilityElement() const { return isAccessibilityElement_; }
  void setIsAccessibilityElement(bool v) { isAccessibilityElement_ = v; }
  std::uint64_t accessibilityTraits() const { return accessibilityTraits_; }
  void setAccessibilityTraits(std::uint64_t v) { accessibilityTraits_ = v; }

  // -- owner --
  // The view controller whose view this is (null for other views).
  std::shared_ptr<ViewController> viewController() const { return viewController_.lock(); }
  void setViewController(const std::shared_ptr<ViewController>& vc) { viewController_ = vc; }

  // Per-view values kept by extensions (the platform's associated objects).
  // -- gesture recognizers (owned by the view) --
  void addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer);
  void removeGestureRecognizer(const GestureRecognizer* recognizer);
  const std::vector<std::shared_ptr<GestureRecognizer>>& gestureRecognizers() const {
    return gestureRecognizers_;
  }

  Value associatedObject(const std::string& key) const;
  void setAssociatedObject(const std::string& key, Value value);

  // -- animations (ViewAnimation.cpp) --
  using Animations = std::function<void()>;
  using Completion = std::function<void(bool finished)>;
  static void animate(double duration, Animations animations, Completion completion = nullptr);
  static void animate(double duration, double delay, std::uint32_t options, Animations animations,
                      Completion completion = nullptr);
  // Runs `changes` with recording switched off.
  static void performWithoutAnimation(const std::function<void()>& changes);
  static void setAnimationsEnabled(bool enabled);
  static bool areAnimationsEnabled();
  // What every animate call was given, oldest first (tests, the demo driver).
  struct AnimationRecord {
    double duration = 0;
    double delay = 0;
    std::uint32_t options = 0;
    double startedAt = 0;  // pf::Clock monotonic time of the call
  };
  static std::vector<AnimationRecord> recordedAnimations();
  static void clearRecordedAnimations();

  // LayerDelegate
  bool layerDrawsContent(const Layer&) const override { return drawsContent(); }
  void drawLayer(Layer& layer, BitmapContext& ctx) override;
  void layoutSublayersOfLayer(Layer&) override;
  bool recordLayerChange(Layer& layer, const std::string& key, const Value& from) override;

 protected:
  // Called when the bounds size changed (after the change): resizes the
  // subviews by their autoresizing masks and marks for layout.
  virtual void boundsSizeDidChange(Size oldSize);
  void resizeWithOldSuperviewSize(Size oldSize);

 private:
  std::vector<std::shared_ptr<GestureRecognizer>> gestureRecognizers_;
  friend class Window;
  static void notifyWillMoveToWindow(View& root, Window* newWindow);
  static void notifyDidMoveToWindow(View& root);
  void detachFromSuperview();
  void scheduleLayoutPass();
  void setHiddenState(bool hidden);
  Point convertToWindowBase(Point p) const;
  Point convertFromWindowBase(Point p) const;

  LayerPtr layer_;
  View* superview_ = nullptr;  // the superview owns this view and clears it before it goes
  std::vector<ViewPtr> subviews_;
  std::optional<Color> tintColor_;
  ContentMode contentMode_ = ContentMode::ScaleToFill;
  std::int64_t tag_ = 0;
  bool userInteractionEnabled_ = true;
  bool multipleTouchEnabled_ = false;
  std::uint32_t autoresizingMask_ = Autoresizing::None;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = false;
  bool layoutScheduled_ = false;
  std::string accessibilityIdentifier_;
  std::string accessibilityLabel_;
  std::string accessibilityHint_;
  std::string accessibilityValue_;
  bool isAccessibilityElement_ = false;
  std::uint64_t accessibilityTraits_ = 0;
  std::weak_ptr<ViewController> viewController_;
  std::map<std::string, Value> associated_;
};

}  // namespace pf
