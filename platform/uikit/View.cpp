/*
 * Implements the view tree on top of a parallel tree of layers. Geometry and appearance are stored
 * in the layer, while the view holds the order of subviews, the layout marks, recognizers and
 * tint. Changes of the hierarchy go through insertSubview and removeFromSuperview, which keep both
 * trees in step and call the hooks before and after the move. A change of size resizes the
 * subviews by their masks, then marks the view for a layout pass on a later turn of the main run
 * loop. Touch lookup and coordinate conversion walk the same tree, and the window at its root
 * holds the first responder.
 */
#include "platform/uikit/View.h"

#include <algorithm>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/GestureRecognizer.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/Window.h"

namespace pf {

// The frame is not stored but split into bounds and position. A frame of (10, 20, 100, 50) gives
// bounds (0, 0, 100, 50) and position (60, 45), the middle, which suits the layer's default anchor
// point.
View::View(const Rect& frame) : layer_(Layer::create()) {
  layer_->setDelegate(this);
  layer_->setContentsScale(mainScreenScale());
  Rect f = frame.standardized();
  layer_->setBounds(Rect(0, 0, f.size.width, f.size.height));
  layer_->setPosition(Point(f.midX(), f.midY()));
}

// Recognizers, the layer and subviews can outlive the view through other references, so their
// pointers back to it are cleared; otherwise a walk up superview_ would reach a destroyed view.
View::~View() {
  for (auto& r : gestureRecognizers_) r->setView(nullptr);
  layer_->setDelegate(nullptr);
  for (auto& sub : subviews_) sub->superview_ = nullptr;
}

// -- geometry --

void View::setFrame(const Rect& frame) {
  PF_DCHECK_ON_MAIN_THREAD();
  Size old = bounds().size;
  Rect f = frame.standardized();
  // The bounds origin is kept, so a scrolled view stays scrolled when its frame changes. The
  // position then follows the anchor: with x = 10, width 100 and anchor 0.5 it is 60.
  layer_->setBounds(Rect(bounds().origin, f.size));
  layer_->setPosition(Point(f.origin.x + layer_->anchorPoint().x * f.size.width,
                            f.origin.y + layer_->anchorPoint().y * f.size.height));
  if (!(old == f.size)) boundsSizeDidChange(old);
}

void View::setBounds(const Rect& b) {
  PF_DCHECK_ON_MAIN_THREAD();
  Size old = bounds().size;
  layer_->setBounds(b);
  if (!(old == b.size)) boundsSizeDidChange(old);
}

void View::setCenter(Point c) {
  PF_DCHECK_ON_MAIN_THREAD();
  layer_->setPosition(c);
}

void View::setTransform(const AffineTransform& t) {
  PF_DCHECK_ON_MAIN_THREAD();
  layer_->setAffineTransform(t);
}

// Runs after the new bounds are in place, since subviews read the new size from the superview and
// get just the old one passed. Masks are applied first, so a later layoutSubviews has the last
// word.
void View::boundsSizeDidChange(Size oldSize) {
  if (autoresizesSubviews_) {
    // Iterates over a copy, because resizing can run overridden code that changes subviews_.
    auto subs = subviews_;
    for (auto& s : subs) s->resizeWithOldSuperviewSize(oldSize);
  }
  setNeedsLayout();
  if (drawsContent() && contentMode_ == ContentMode::Redraw) setNeedsDisplay();
}

namespace {

// Shares `delta` among the flexible parts of one axis in proportion to their
// present lengths (equally when they are all zero), as the platform does.
void distribute(double delta, bool flexLead, bool flexSize, bool flexTrail, double lead,
                double size, double trail, double& newLead, double& newSize) {
  newLead = lead;
  newSize = size;
  int count = int(flexLead) + int(flexSize) + int(flexTrail);
  if (count == 0 || delta == 0) return;
  double total = (flexLead ? lead : 0) + (flexSize ? size : 0) + (flexTrail ? trail : 0);
  // With delta 100 and flexible margins of 10 and 30, the total is 40 and the leading margin grows
  // by 100 * 10 / 40 = 25. The trailing share of 75 is not returned, as it follows from the other
  // two.
  auto share = [&](double part) { return total > 0 ? delta * part / total : delta / count; };
  if (flexLead) newLead = lead + share(lead);
  // Shrinking stops at zero: a size of 10 with delta -20 would otherwise become -10.
  if (flexSize) newSize = std::max(0.0, size + share(size));
}

}  // namespace

void View::resizeWithOldSuperviewSize(Size oldSize) {
  if (!superview_ || autoresizingMask_ == Autoresizing::None) return;
  Size now = superview_->bounds().size;
  Rect f = frame();
  double x, w, y, h;
  // The trailing margin is measured against the old width. A view at x = 10, 80 wide in a
  // superview of 100, has 10 left over; if the superview grows to 200 and only the width is
  // flexible, the view becomes 180 wide and both margins stay 10.
  distribute(now.width - oldSize.width, autoresizingMask_ & Autoresizing::FlexibleLeftMargin,
             autoresizingMask_ & Autoresizing::FlexibleWidth,
             autoresizingMask_ & Autoresizing::FlexibleRightMargin, f.origin.x, f.size.width,
             oldSize.width - f.maxX(), x, w);
  distribute(now.height - oldSize.height, autoresizingMask_ & Autoresizing::FlexibleTopMargin,
             autoresizingMask_ & Autoresizing::FlexibleHeight,
             autoresizingMask_ & Autoresizing::FlexibleBottomMargin, f.origin.y, f.size.height,
             oldSize.height - f.maxY(), y, h);
  setFrame(Rect(x, y, w, h));
}

// -- appearance --

void View::setAlpha(double a) {
  PF_DCHECK_ON_MAIN_THREAD();
  layer_->setOpacity(a);
}

void View::setHidden(bool hidden) {
  PF_DCHECK_ON_MAIN_THREAD();
  layer_->setHidden(hidden);
}

void View::setHiddenState(bool hidden) { layer_->setHidden(hidden); }

void View::setBackgroundColor(std::optional<Color> color) {
  PF_DCHECK_ON_MAIN_THREAD();
  layer_->setBackgroundColor(color);
}

// The nearest view up the tree with a tint of its own decides, so clearing a view's tint makes it
// inherit again. With none set, the result is the platform's default blue.
Color View::tintColor() const {
  for (const View* v = this; v; v = v->superview_) {
    if (v->tintColor_) return *v->tintColor_;
  }
  return Color(0.0, 122.0 / 255.0, 1.0, 1.0);
}

void View::setTintColor(std::optional<Color> color) {
  tintColor_ = color;
  setNeedsDisplay();
}

// Searches depth first, the view itself before its subviews and those from back to front; with
// duplicate tags the first one met wins.
View* View::viewWithTag(std::int64_t tag) {
  if (tag_ == tag) return this;
  for (auto& s : subviews_) {
    if (View* found = s->viewWithTag(tag)) return found;
  }
  return nullptr;
}

// -- hierarchy --

Window* View::window() const {
  const View* v = this;
  while (v->superview_) v = v->superview_;
  // The root counts as a window only if it is one, so a detached tree gives null and a window
  // gives itself.
  return dynamic_cast<Window*>(const_cast<View*>(v));
}

// Visits a view before its subviews, while the old hierarchy still stands; hence the new window
// has to be passed in.
void View::notifyWillMoveToWindow(View& root, Window* newWindow) {
  root.willMoveToWindow(newWindow);
  // A controller's view entering or leaving a visible window: the controller
  // appears or disappears with it (unless a container runs the transition).
  if (auto vc = root.viewController(); vc && vc->viewIfLoaded().get() == &root) {
    // A hidden window counts as no visible window for the controller.
    vc->viewWillMoveToVisibleWindow(newWindow && !newWindow->isHidden());
  }
  auto subs = root.subviews_;
  for (auto& s : subs) notifyWillMoveToWindow(*s, newWindow);
}

// Counterpart of notifyWillMoveToWindow for after the change, when window() already gives the new
// answer.
void View::notifyDidMoveToWindow(View& root) {
  root.didMoveToWindow();
  if (auto vc = root.viewController(); vc && vc->viewIfLoaded().get() == &root) {
    vc->viewDidMoveToVisibleWindow();
  }
  auto subs = root.subviews_;
  for (auto& s : subs) notifyDidMoveToWindow(*s);
}

void View::detachFromSuperview() {
  View* parent = superview_;
  if (!parent) return;
  auto it = std::find_if(parent->subviews_.begin(), parent->subviews_.end(),
                         [this](const ViewPtr& v) { return v.get() == this; });
  superview_ = nullptr;
  layer_->removeFromSuperlayer();
  // Erasing comes last because it may drop the final reference to this view. Callers hold their
  // own reference across the call, as they go on using the view.
  if (it != parent->subviews_.end()) parent->subviews_.erase(it);
}

void View::addSubview(const ViewPtr& view) { insertSubview(view, subviews_.size()); }

void View::insertSubview(const ViewPtr& view, std::size_t index) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Refuses null, the view itself and any of its ancestors; the last would close a loop in the
  // tree and the walks up superview_ would never end.
  if (!view || view.get() == this || isDescendantOfView(view.get())) return;
  ViewPtr keep = view;
  if (keep->superview_ == this) {
    // A move within this view: no hooks, only the order changes.
    auto pos = std::find(subviews_.begin(), subviews_.end(), keep);
    std::size_t from = static_cast<std::size_t>(pos - subviews_.begin());
    subviews_.erase(pos);
    // The index counts positions before the removal. In [A, B, C], moving A to index 2 takes A
    // out, lowers the index to 1 and gives [B, A, C], so A still lands in front of B and behind C.
    if (index > from) --index;
    index = std::min(index, subviews_.size());
    const View* above = index < subviews_.size() ? subviews_[index].get() : nullptr;
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
    keep->layer_->removeFromSuperlayer();
    if (above) {
      layer_->insertSublayerBelow(keep->layer_, above->layer_.get());
    } else {
      layer_->addSublayer(keep->layer_);
    }
    return;
  }
  // Both windows are read before anything moves, as keep->window() gives the new one once the view
  // is attached. Equal windows mean the window hooks are skipped.
  Window* oldWindow = keep->window();
  Window* newWindow = window();
  keep->willMoveToSuperview(this);
  if (oldWindow != newWindow) notifyWillMoveToWindow(*keep, newWindow);
  if (View* old = keep->superview_) {
    // Told while the view is still among its subviews, as the name of the hook promises.
    old->willRemoveSubview(keep.get());
    keep->detachFromSuperview();
  }
  // Clamped only now, because the hooks and the detaching may have changed the list.
  index = std::min(index, subviews_.size());
  const View* above = index < subviews_.size() ? subviews_[index].get() : nullptr;
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), keep);
  keep->superview_ = this;
  // The layer goes right below that of the next view in front, so drawing order matches the order
  // of subviews_.
  if (above) {
    layer_->insertSublayerBelow(keep->layer_, above->layer_.get());
  } else {
    layer_->addSublayer(keep->layer_);
  }
  if (oldWindow != newWindow) notifyDidMoveToWindow(*keep);
  keep->didMoveToSuperview();
  didAddSubview(keep.get());
  setNeedsLayout();
}

void View::insertSubviewBelow(const ViewPtr& view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [sibling](const ViewPtr& v) { return v.get() == sibling; });
  // An unknown sibling puts the view at the very back; insertSubviewAbove puts it at the very
  // front instead.
  insertSubview(view, it == subviews_.end() ? 0 : static_cast<std::size_t>(it - subviews_.begin()));
}

void View::insertSubviewAbove(const ViewPtr& view, const View* sibling) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [sibling](const ViewPtr& v) { return v.get() == sibling; });
  insertSubview(view, it == subviews_.end() ? subviews_.size()
                                            : static_cast<std::size_t>(it - subviews_.begin()) + 1);
}

void View::bringSubviewToFront(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [view](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr keep = *it;
  insertSubview(keep, subviews_.size());
}

void View::sendSubviewToBack(const View* view) {
  auto it = std::find_if(subviews_.begin(), subviews_.end(),
                         [view](const ViewPtr& v) { return v.get() == view; });
  if (it == subviews_.end()) return;
  ViewPtr keep = *it;
  insertSubview(keep, 0);
}

// Built from two moves, so no hooks run. With i = 0 and j = 2, [A, B, C] becomes [C, A, B], then A
// moves to index 3, lowered to 2, giving [C, B, A]. The trace needs i < j, hence the swap.
void View::exchangeSubviews(std::size_t i, std::size_t j) {
  if (i >= subviews_.size() || j >= subviews_.size() || i == j) return;
  if (i > j) std::swap(i, j);
  ViewPtr a = subviews_[i];
  ViewPtr b = subviews_[j];
  insertSubview(b, i);  // b now at i, a at i + 1
  insertSubview(a, j + 1);
}

void View::removeFromSuperview() {
  PF_DCHECK_ON_MAIN_THREAD();
  View* parent = superview_;
  if (!parent) return;
  ViewPtr keep = self();  // the superview may hold the last reference
  Window* oldWindow = window();
  willMoveToSuperview(nullptr);
  if (oldWindow) notifyWillMoveToWindow(*this, nullptr);
  parent->willRemoveSubview(this);
  // Must happen before detaching: resignFirstResponder finds the window by walking up the
  // superviews.
  if (oldWindow && isFirstResponder()) resignFirstResponder();
  detachFromSuperview();
  if (oldWindow) notifyDidMoveToWindow(*this);
  didMoveToSuperview();
}

// A view counts as its own descendant, which endEditing relies on to cover the view itself.
bool View::isDescendantOfView(const View* view) const {
  for (const View* v = this; v; v = v->superview_) {
    if (v == view) return true;
  }
  return false;
}

void View::willMoveToSuperview(View*) {}
void View::didMoveToSuperview() {}
void View::willMoveToWindow(Window*) {}
void View::didMoveToWindow() {}
void View::didAddSubview(View*) {}
void View::willRemoveSubview(View*) {}

// -- layout --

void View::setNeedsLayout() {
  PF_DCHECK_ON_MAIN_THREAD();
  needsLayout_ = true;
  scheduleLayoutPass();
}

void View::scheduleLayoutPass() {
  // Many marks in one turn share a single queued pass for this view.
  if (layoutScheduled_) return;
  std::weak_ptr<Object> weak = weak_from_this();
  if (weak.expired()) return;  // still being made: the next mark or a snapshot lays it out
  layoutScheduled_ = true;
  // The layout pass of the next turn, from the top of the tree down, so a
  // superview is laid out before its subviews.
  RunLoop::main().perform([weak] {
    auto v = std::static_pointer_cast<View>(weak.lock());
    if (!v) return;
    // Cleared before the layout runs, so a mark made during it can queue another pass.
    v->layoutScheduled_ = false;
    View* root = v.get();
    while (root->superview_) root = root->superview_;
    // Layout code may let go of the root, so it is held until the pass is over.
    auto keep = root->self();
    root->layoutIfNeeded();
  });
}

void View::layoutIfNeeded() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (needsLayout_) {
    // Cleared first, so that a setNeedsLayout from within layoutSubviews is not lost.
    needsLayout_ = false;
    auto vc = viewController();
    if (vc && vc->isViewLoaded() && vc->view().get() == this) vc->viewWillLayoutSubviews();
    layoutSubviews();
    if (vc && vc->isViewLoaded() && vc->view().get() == this) vc->viewDidLayoutSubviews();
  }
  // Goes down even when this view was not marked, since a subview may be.
  auto subs = subviews_;
  for (auto& s : subs) s->layoutIfNeeded();
}

void View::layoutSubviews() {}

Size View::sizeThatFits(Size) const { return bounds().size; }

// The base sizeThatFits returns the present size, so this changes nothing until a subclass
// overrides it. The origin of the frame stays put.
void View::sizeToFit() {
  Size s = sizeThatFits(bounds().size);
  Rect f = frame();
  setFrame(Rect(f.origin, s));
}

void View::layoutSublayersOfLayer(Layer&) { layoutIfNeeded(); }

// -- display --

void View::setNeedsDisplay() { layer_->setNeedsDisplay(); }

void View::setNeedsDisplayInRect(const Rect&) { layer_->setNeedsDisplay(); }

void View::drawRect(BitmapContext&, const Rect&) {}

void View::drawLayer(Layer&, BitmapContext& ctx) {
  // Makes ctx the current context while drawRect runs; the pop must match, or later drawing would
  // land in this context.
  pushContext(&ctx);
  drawRect(ctx, bounds());
  popContext();
}

// -- coordinates --

Point View::convertToWindowBase(Point p) const {
  const View* v = this;
  while (v->superview_) {
    p = v->layer_->convertToSuperlayer(p);
    v = v->superview_;
  }
  return p;
}

Point View::convertFromWindowBase(Point p) const {
  std::vector<const View*> chain;
  for (const View* v = this; v->superview_; v = v->superview_) chain.push_back(v);
  // The chain was collected from the view upward, but the conversion has to start at the root, so
  // it is walked in reverse. The root itself is not in it, having no superlayer step to undo.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) p = (*it)->layer_->convertFromSuperlayer(p);
  return p;
}

Point View::convertPointToView(Point p, const View* view) const {
  Point base = convertToWindowBase(p);
  // A null view stands for the root's coordinates. Two views need a common root for the result to
  // mean anything.
  return view ? view->convertFromWindowBase(base) : base;
}

Point View::convertPointFromView(Point p, const View* view) const {
  Point base = view ? view->convertToWindowBase(p) : p;
  return convertFromWindowBase(base);
}

Rect View::convertRectToView(const Rect& r, const View* view) const {
  Point a = convertPointToView(Point(r.minX(), r.minY()), view);
  Point b = convertPointToView(Point(r.maxX(), r.maxY()), view);
  // A mirroring transform can swap the corners: x values of 30 and 10 give origin 10 and width 20
  // rather than a negative width.
  return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

Rect View::convertRectFromView(const Rect& r, const View* view) const {
  Point a = convertPointFromView(Point(r.minX(), r.minY()), view);
  Point b = convertPointFromView(Point(r.maxX(), r.maxY()), view);
  return Rect(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y));
}

// -- touches --

bool View::pointInside(Point p) const { return bounds().contains(p); }

View* View::hitTest(Point p) {
  if (isHidden() || !userInteractionEnabled_ || alpha() < 0.01) return nullptr;
  if (!pointInside(p)) return nullptr;
  // Later subviews lie in front, so they are asked first. Since the tests above come before this
  // loop, a hidden or disabled view shuts out its whole subtree, and so does a point outside its
  // bounds.
  for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
    Point local = (*it)->layer_->convertFromSuperlayer(p);
    if (View* hit = (*it)->hitTest(local)) return hit;
  }
  return this;
}

// -- responders --

bool View::isFirstResponder() const {
  Window* w = window();
  return w && w->firstResponder() == this;
}

bool View::becomeFirstResponder() {
  Window* w = window();
  if (!w || !canBecomeFirstResponder()) return false;
  if (w->firstResponder() == this) return true;
  if (View* current = w->firstResponder()) {
    // The present responder may refuse to give up its place; it then stays and this call fails.
    if (!current->resignFirstResponder()) return false;
  }
  w->setFirstResponder(this);
  return true;
}

bool View::resignFirstResponder() {
  Window* w = window();
  if (w && w->firstResponder() == this) w->setFirstResponder(nullptr);
  return true;
}

// True means that nothing inside this view is still the first responder, which includes the case
// where nothing was. With force, a refusal is overruled by clearing the window's responder
// directly.
bool View::endEditing(bool force) {
  Window* w = window();
  if (!w) return true;
  View* current = w->firstResponder();
  if (!current || !current->isDescendantOfView(this)) return true;
  if (!current->resignFirstResponder() && force) w->setFirstResponder(nullptr);
  return w->firstResponder() != current;
}

// -- associated objects --

void View::addGestureRecognizer(const std::shared_ptr<GestureRecognizer>& recognizer) {
  if (!recognizer) return;
  // Adding the same recognizer again moves it to the end instead of listing it twice.
  removeGestureRecognizer(recognizer.get());
  recognizer->setView(this);
  gestureRecognizers_.push_back(recognizer);
}

void View::removeGestureRecognizer(const GestureRecognizer* recognizer) {
  auto it = std::find_if(gestureRecognizers_.begin(), gestureRecognizers_.end(),
                         [&](const auto& r) { return r.get() == recognizer; });
  if (it == gestureRecognizers_.end()) return;
  (*it)->setView(nullptr);
  gestureRecognizers_.erase(it);
}

Value View::associatedObject(const std::string& key) const {
  auto it = associated_.find(key);
  return it == associated_.end() ? Value() : it->second;
}

void View::setAssociatedObject(const std::string& key, Value value) {
  // Nil removes the key, so a missing key and one set to nil read the same.
  if (value.isNil()) {
    associated_.erase(key);
  } else {
    associated_[key] = std::move(value);
  }
}

}  // namespace pf
