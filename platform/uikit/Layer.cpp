/*
 * State and behaviour of a layer tree node. Setters that can animate store the new value first and
 * then pass the old one to propertyChanged, which hands it to the delegate or adds an implicit
 * animation. Superlayers own their sublayers through shared pointers while the link back is raw,
 * so tree edits must keep both sides in step. Display requests and animation endings run later on
 * the main run loop, holding only weak references, so a layer can die while they are pending.
 */
#include "platform/uikit/Layer.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"

namespace pf {

Layer::Layer() = default;

// Sublayers may outlive this layer through other owners, so their raw back pointers are cleared
// here. Pending animation endings are cancelled too, and didStop is not called for them.
Layer::~Layer() {
  for (auto& sub : sublayers_) {
    if (sub) sub->superlayer_ = nullptr;
  }
  for (auto& [key, running] : animations_) {
    if (running.endPerform) RunLoop::main().cancelPerform(running.endPerform);
  }
}

// -- geometry --

void Layer::setBounds(const Rect& r) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (r == bounds_) return;
  Value from = rectValue(bounds_);
  bool sizeChanged = !(r.size == bounds_.size);
  bounds_ = r;
  // A change of origin alone, as in scrolling, moves the coordinate space but does not ask for
  // layout.
  if (sizeChanged) setNeedsLayout();
  propertyChanged("bounds", from);
}

void Layer::setPosition(Point p) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (p == position_) return;
  Value from = pointValue(position_);
  position_ = p;
  propertyChanged("position", from);
}

void Layer::setAnchorPoint(Point p) {
  PF_DCHECK_ON_MAIN_THREAD();
  anchorPoint_ = p;
}

void Layer::setAffineTransform(const AffineTransform& t) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (t == transform_) return;
  Value from = Value::array({Value(transform_.a), Value(transform_.b), Value(transform_.c),
                             Value(transform_.d), Value(transform_.tx), Value(transform_.ty)});
  transform_ = t;
  propertyChanged("transform", from);
}

Rect Layer::frame() const {
  Rect local(bounds_.origin, bounds_.size);
  if (transform_.isIdentity()) {
    return Rect(convertToSuperlayer(Point(bounds_.origin.x, bounds_.origin.y)), bounds_.size);
  }
  // With a transform, all four corners are mapped and boxed. Bounds of 100x50 at position (100,
  // 100), turned 90 degrees about the middle, give the frame (75, 50, 50, 100).
  Point corners[4] = {
      convertToSuperlayer(Point(local.minX(), local.minY())),
      convertToSuperlayer(Point(local.maxX(), local.minY())),
      convertToSuperlayer(Point(local.minX(), local.maxY())),
      convertToSuperlayer(Point(local.maxX(), local.maxY())),
  };
  double minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
  for (const Point& c : corners) {
    minX = std::min(minX, c.x);
    maxX = std::max(maxX, c.x);
    minY = std::min(minY, c.y);
    maxY = std::max(maxY, c.y);
  }
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

void Layer::setFrame(const Rect& r) {
  Rect s = r.standardized();
  // The bounds origin is kept, so a scrolled layer stays scrolled. With the middle as anchor, the
  // frame (10, 20, 100, 40) gives the position (60, 40).
  setBounds(Rect(bounds_.origin, s.size));
  setPosition(Point(s.origin.x + anchorPoint_.x * s.size.width,
                    s.origin.y + anchorPoint_.y * s.size.height));
}

Point Layer::convertToSuperlayer(Point p) const {
  // Relative to the anchor, turned by the transform, placed at the position.
  Point anchor(bounds_.origin.x + anchorPoint_.x * bounds_.size.width,
               bounds_.origin.y + anchorPoint_.y * bounds_.size.height);
  Point rel(p.x - anchor.x, p.y - anchor.y);
  Point t = transform_.apply(rel);
  return Point(position_.x + t.x, position_.y + t.y);
}

Point Layer::convertFromSuperlayer(Point p) const {
  Point anchor(bounds_.origin.x + anchorPoint_.x * bounds_.size.width,
               bounds_.origin.y + anchorPoint_.y * bounds_.size.height);
  Point rel(p.x - position_.x, p.y - position_.y);
  // Undoes convertToSuperlayer in reverse order: remove the position, invert the transform, then
  // add the anchor back.
  Point t = transform_.inverted().apply(rel);
  return Point(anchor.x + t.x, anchor.y + t.y);
}

// -- appearance --

void Layer::setBackgroundColor(std::optional<Color> c) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (c == backgroundColor_) return;
  // Stays an empty Value when there was no colour before, so the recorded change has no starting
  // colour.
  Value from;
  if (backgroundColor_) {
    from = Value::array({Value(backgroundColor_->r), Value(backgroundColor_->g),
                         Value(backgroundColor_->b), Value(backgroundColor_->a)});
  }
  backgroundColor_ = c;
  propertyChanged("backgroundColor", from);
}

void Layer::setOpacity(double o) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (o == opacity_) return;
  Value from(opacity_);
  opacity_ = o;
  propertyChanged("opacity", from);
}

void Layer::setHidden(bool h) {
  PF_DCHECK_ON_MAIN_THREAD();
  hidden_ = h;
}

void Layer::setCornerRadius(double r) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (r == cornerRadius_) return;
  Value from(cornerRadius_);
  cornerRadius_ = r;
  propertyChanged("cornerRadius", from);
}

void Layer::setMasksToBounds(bool m) {
  PF_DCHECK_ON_MAIN_THREAD();
  masksToBounds_ = m;
}

void Layer::setContents(ImagePtr image) {
  PF_DCHECK_ON_MAIN_THREAD();
  contents_ = std::move(image);
}

// -- tree --

void Layer::detachSublayer(Layer* layer) {
  // Only the list entry goes; superlayer_ is left for the caller to update. An unknown layer is
  // ignored.
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                         [layer](const LayerPtr& l) { return l.get() == layer; });
  if (it != sublayers_.end()) sublayers_.erase(it);
}

void Layer::addSublayer(const LayerPtr& layer) { insertSublayer(layer, sublayers_.size()); }

void Layer::insertSublayer(const LayerPtr& layer, std::size_t index) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!layer || layer.get() == this) return;
  LayerPtr keep = layer;  // may be held only by its old superlayer
  // Moving within the same superlayer: the index counts without the layer.
  if (keep->superlayer_) keep->superlayer_->detachSublayer(keep.get());
  keep->superlayer_ = this;
  // Clamped after detaching, because the list may just have shrunk: moving A to index 3 in [A, B,
  // C] leaves [B, C], so the index becomes 2 and A ends last.
  index = std::min(index, sublayers_.size());
  sublayers_.insert(sublayers_.begin() + static_cast<std::ptrdiff_t>(index), keep);
}

void Layer::insertSublayerBelow(const LayerPtr& layer, const Layer* sibling) {
  // Detached before the search so that the sibling's index is counted without this layer.
  // superlayer_ still points here, so the second detach in insertSublayer finds nothing to erase.
  if (layer && layer->superlayer_ == this) detachSublayer(layer.get());
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                         [sibling](const LayerPtr& l) { return l.get() == sibling; });
  // An unknown sibling puts the layer at the back of the list.
  insertSublayer(layer, it == sublayers_.end() ? 0 : static_cast<std::size_t>(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(const LayerPtr& layer, const Layer* sibling) {
  if (layer && layer->superlayer_ == this) detachSublayer(layer.get());
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                         [sibling](const LayerPtr& l) { return l.get() == sibling; });
  // Moving A above C in [A, B, C] first leaves [B, C]; C is at 1, so A goes in at 2. An unknown
  // sibling puts the layer at the front, the end of the list.
  insertSublayer(layer, it == sublayers_.end()
                            ? sublayers_.size()
                            : static_cast<std::size_t>(it - sublayers_.begin()) + 1);
}

void Layer::replaceSublayer(const Layer* old, const LayerPtr& with) {
  auto it = std::find_if(sublayers_.begin(), sublayers_.end(),
                         [old](const LayerPtr& l) { return l.get() == old; });
  if (it == sublayers_.end()) return;
  std::size_t index = static_cast<std::size_t>(it - sublayers_.begin());
  // The removal erases the entry that `it` points to, so the old layer is held here until it is
  // fully detached. With a null replacement the old layer is simply removed.
  LayerPtr keep = *it;
  keep->removeFromSuperlayer();
  insertSublayer(with, index);
}

void Layer::removeFromSuperlayer() {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!superlayer_) return;
  Layer* parent = superlayer_;
  superlayer_ = nullptr;
  parent->detachSublayer(this);  // may drop the last reference: touch nothing after
}

void Layer::setSublayers(std::vector<LayerPtr> layers) {
  while (!sublayers_.empty()) sublayers_.back()->removeFromSuperlayer();
  // Null entries are skipped, and a layer that sits in another tree is moved out of it by
  // insertSublayer.
  for (auto& l : layers) addSublayer(l);
}

void Layer::setMask(LayerPtr mask) {
  PF_DCHECK_ON_MAIN_THREAD();
  // A layer cannot be both a sublayer and a mask, so it leaves its superlayer first.
  if (mask && mask->superlayer_) mask->removeFromSuperlayer();
  mask_ = std::move(mask);
}

// -- display and layout --

void Layer::setNeedsDisplay() {
  PF_DCHECK_ON_MAIN_THREAD();
  needsDisplay_ = true;
  if (displayScheduled_) return;
  std::weak_ptr<Object> weak = weak_from_this();
  if (weak.expired()) return;  // still being made: the next mark or a snapshot displays it
  displayScheduled_ = true;
  // The display pass of the next turn: a layer redraws once however often
  // it was marked.
  RunLoop::main().perform([weak] {
    if (auto self = std::static_pointer_cast<Layer>(weak.lock())) {
      // Cleared before displaying, so a mark made while drawing can schedule another pass instead
      // of being swallowed by this one.
      self->displayScheduled_ = false;
      self->displayIfNeeded();
    }
  });
}

void Layer::displayIfNeeded() {
  if (!needsDisplay_) return;
  display();
}

void Layer::display() {
  // Cleared before any drawing, so that a setNeedsDisplay() made by the drawing code survives this
  // call.
  needsDisplay_ = false;
  // A delegate that displays the layer itself ends the pass here, and the existing backing store
  // is left untouched.
  if (delegate_ && delegate_->displayLayer(*this)) return;
  // Without a delegate the layer always draws, which lets a subclass supply its content by
  // overriding drawInContext().
  bool draws = delegate_ ? delegate_->layerDrawsContent(*this) : true;
  if (!draws || bounds_.size.width <= 0 || bounds_.size.height <= 0) {
    backingStore_.reset();
    return;
  }
  auto ctx = BitmapContext::createImageContext(bounds_.size, opaque_, contentsScale_);
  if (!ctx) {
    backingStore_.reset();
    return;
  }
  // Drawing uses layer coordinates, so the bounds origin is shifted to the bitmap's corner: with
  // an origin of (0, 30), the point (0, 30) lands at (0, 0).
  ctx->translateCTM(-bounds_.origin.x, -bounds_.origin.y);
  drawInContext(*ctx);
  backingStore_ = ctx->makeImage();
}

void Layer::drawInContext(BitmapContext& ctx) {
  if (delegate_) delegate_->drawLayer(*this, ctx);
}

void Layer::setNeedsLayout() { needsLayout_ = true; }

void Layer::layoutIfNeeded() {
  if (!needsLayout_) return;
  // Cleared first, so a layout request made during layoutSublayers() stays pending.
  needsLayout_ = false;
  layoutSublayers();
}

void Layer::layoutSublayers() {
  if (delegate_) delegate_->layoutSublayersOfLayer(*this);
}

void Layer::prepareTreeForRendering() {
  // Layout comes before display because it can resize layers or mark them for drawing. Working
  // from parent to child lets sublayers see the sizes their superlayer has just given them.
  layoutIfNeeded();
  displayIfNeeded();
  // A copy: layout may change the list.
  auto subs = sublayers_;
  for (auto& s : subs) s->prepareTreeForRendering();
  if (mask_) mask_->prepareTreeForRendering();
}

// -- animations --

void Layer::addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (!animation) return;
  // The generated name uses the token this animation is about to receive, so the first animation
  // of a layer, if unnamed, becomes "animation-1".
  std::string k = key.empty() ? "animation-" + std::to_string(animationToken_ + 1) : key;
  // Removing the old entry first cancels its pending ending and keeps the key from appearing twice
  // in animationOrder_.
  removeAnimationForKey(k);
  RunningAnimation running;
  running.animation = animation->copy();
  running.token = ++animationToken_;
  double ends = running.animation->activeDuration();
  Transaction::noteAnimationAdded(ends);
  // An animation that repeats forever, or that is not to be removed on completion, gets no ending
  // callback and stays until it is removed or replaced.
  if (running.animation->removedOnCompletion && std::isfinite(ends)) {
    std::weak_ptr<Object> weak = weak_from_this();
    std::uint64_t token = running.token;
    running.endPerform = RunLoop::main().perform(
        [weak, k, token] {
          if (auto self = std::static_pointer_cast<Layer>(weak.lock())) {
            self->finishAnimation(k, token);
          }
        },
        ends);
  }
  animations_[k] = std::move(running);
  animationOrder_.push_back(k);
}

void Layer::finishAnimation(const std::string& key, std::uint64_t token) {
  auto it = animations_.find(key);
  // The token tells apart animations that reuse a key: if "opacity" was added as 1 and then
  // replaced by 2, an ending that carries 1 must not remove the newer one.
  if (it == animations_.end() || it->second.token != token) return;
  auto animation = it->second.animation;
  animations_.erase(it);
  animationOrder_.erase(std::remove(animationOrder_.begin(), animationOrder_.end(), key),
                        animationOrder_.end());
  // Called last, when the entry is gone from both containers, so the callback may add a new
  // animation under the same key. The local pointer keeps the animation alive meanwhile.
  if (animation->didStop) animation->didStop(true);
}

std::shared_ptr<Animation> Layer::animationForKey(const std::string& key) const {
  auto it = animations_.find(key);
  return it == animations_.end() ? nullptr : it->second.animation;
}

std::vector<std::string> Layer::animationKeys() const { return animationOrder_; }

void Layer::removeAnimationForKey(const std::string& key) {
  auto it = animations_.find(key);
  if (it == animations_.end()) return;
  if (it->second.endPerform) RunLoop::main().cancelPerform(it->second.endPerform);
  auto animation = it->second.animation;
  animations_.erase(it);
  animationOrder_.erase(std::remove(animationOrder_.begin(), animationOrder_.end(), key),
                        animationOrder_.end());
  // Told on the next turn, as the platform reports an interrupted animation.
  if (animation->didStop) {
    auto cb = animation->didStop;
    RunLoop::main().perform([cb] { cb(false); });
  }
}

void Layer::removeAllAnimations() {
  // A copy, because each removal edits animationOrder_, which would invalidate both the loop and
  // the key passed by reference.
  auto keys = animationOrder_;
  for (const auto& k : keys) removeAnimationForKey(k);
}

// Must run after the new value is stored, since only the old value is passed on. The property name
// doubles as the animation key, so a second change replaces the animation still running for the
// first.
void Layer::propertyChanged(const std::string& key, const Value& from) {
  if (delegate_) {
    // A view's layer: only a view animation block animates it.
    delegate_->recordLayerChange(*this, key, from);
    return;
  }
  // Layers outside a tree are not on screen: nothing to animate.
  if (Transaction::disableActions() || !superlayer_) return;
  // A layer not held by a shared pointer could not be reached by the ending callback, so it gets
  // no implicit animation.
  if (weak_from_this().expired()) return;
  auto anim = BasicAnimation::withKeyPath(key);
  anim->fromValue = from;
  anim->duration = Transaction::animationDuration();
  addAnimation(anim, key);
}

}  // namespace pf
