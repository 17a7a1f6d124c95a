// pf::Layer — a node of the layer tree (the platform's CALayer): geometry,
// appearance, contents, sublayers, mask and animations, all as data.
//
// Geometry: `bounds` is the layer's own coordinate space, `position` is where
// its anchor point (0.5, 0.5 by default: the middle) sits in the superlayer,
// and `transform` turns it about that anchor. `frame` is derived from them.
//
// Drawing: setNeedsDisplay() marks the layer; display() — run by
// displayIfNeeded(), the display pass of the main loop, or a snapshot — asks
// the delegate to display the layer, or else draws drawInContext() into a
// bitmap of bounds x contentsScale that becomes the backing store. A view's
// layer has the view as delegate, which draws the view's drawRect there.
// Snapshots render `contents` (an image set by the owner) and the backing
// store, then the sublayers, clipped and masked as set.
//
// Implicit animations: on a layer that no view owns, changing an animatable
// property (opacity, position, bounds, backgroundColor, cornerRadius,
// transform, and a shape layer's strokeStart/strokeEnd) adds a BasicAnimation
// under the property's name, unless the Transaction disables actions. Inside
// a view animation block, a view's own layer records the same instead.
//
// Main thread only; mutation from another thread is a debug assertion.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/Animation.h"

namespace pf {

class Layer;
using LayerPtr = std::shared_ptr<Layer>;

// What a layer asks of whoever owns it (a view). Raw pointer on purpose: the
// owner clears it in its destructor, before the layer could call it.
class LayerDelegate {
 public:
  virtual ~LayerDelegate() = default;
  // True when the delegate set the layer's contents itself.
  virtual bool displayLayer(Layer&) { return false; }
  // Draws into the layer's backing store (already in layer coordinates).
  virtual void drawLayer(Layer&, BitmapContext&) {}
  // Whether display() should draw at all (false: no backing store).
  virtual bool layerDrawsContent(const Layer&) const { return false; }
  virtual void layoutSublayersOfLayer(Layer&) {}
  // Inside a view animation block, the view records property changes itself.
  virtual bool recordLayerChange(Layer&, const std::string& key, const Value& from) {
    (void)key;
    (void)from;
    return false;
  }
};

class Layer : public Object {
 public:
  Layer();
  ~Layer() override;
  static LayerPtr create() { return std::make_shared<Layer>(); }
  std::string className() const override { return "CALayer"; }

  // -- geometry --
  Rect bounds() const { return bounds_; }
  void setBounds(const Rect& r);
  Point position() const { return position_; }
  void setPosition(Point p);
  Point anchorPoint() const { return anchorPoint_; }
  void setAnchorPoint(Point p);
  AffineTransform affineTransform() const { return transform_; }
  void setAffineTransform(const AffineTransform& t);
  // Bounding box of the transformed bounds in the superlayer.
  Rect frame() const;
  // Sets bounds size and position (the transform is not undone).
  void setFrame(const Rect& r);
  double zPosition() const { return zPosition_; }
  void setZPosition(double z) { zPosition_ = z; }

  // Maps between this layer's space and its superlayer's.
  Point convertToSuperlayer(Point p) const;
  Point convertFromSuperlayer(Point p) const;

  // -- appearance --
  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> c);
  double opacity() const { return opacity_; }
  void setOpacity(double o);
  bool isHidden() const { return hidden_; }
  void setHidden(bool h);
  double cornerRadius() const { return cornerRadius_; }
  void setCornerRadius(double r);
  bool masksToBounds() const { return masksToBounds_; }
  void setMasksToBounds(bool m);
  std::optional<Color> borderColor() const { return borderColor_; }
  void setBorderColor(std::optional<Color> c) { borderColor_ = c; }
  double borderWidth() const { return borderWidth_; }
  void setBorderWidth(double w) { borderWidth_ = w; }
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool o) { opaque_ = o; }

  // -- contents --
  ImagePtr contents() const { return contents_; }
  void setContents(ImagePtr image);
  double contentsScale() const { return contentsScale_; }
  void setContentsScale(double s) { contentsScale_ = s > 0 ? s : 1.0; }
  // "resize" (fill the bounds), "resizeAspect", "resizeAspectFill", "center".
  const std::string& contentsGravity() const { return contentsGravity_; }
  void setContentsGravity(std::string g) { contentsGravity_ = std::move(g); }
  // The image display() drew last (null when it drew nothing).
  ImagePtr backingStore() const { return backingStore_; }

  // -- tree --
  Layer* superlayer() const { return superlayer_; }
  const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
  void addSublayer(const LayerPtr& layer);
  // Index clamped to the number of sublayers.
  void insertSublayer(const LayerPtr& layer, std::size_t index);
  void insertSublayerBelow(const LayerPtr& layer, const Layer* sibling);
  void insertSublayerAbove(const LayerPtr& layer, const Layer* sibling);
  void replaceSublayer(const Layer* old, const LayerPtr& with);
  void removeFromSuperlayer();
  void setSublayers(std::vector<LayerPtr> layers);
  LayerPtr mask() const { return mask_; }
  // The mask's alpha decides what of this layer shows; it is in this layer's
  // coordinates and belongs to no tree.
  void setMask(LayerPtr mask);

  // -- display and layout --
  void setNeedsDisplay();
  bool needsDisplay() const { return needsDisplay_; }
  void displayIfNeeded();
  virtual void display();
  // Draws the layer's own content in layer coordinates. The default asks the
  // delegate (a view's drawRect).
  virtual void drawInContext(BitmapContext& ctx);
  // Drawing done at render time rather than into a backing store (a shape
  // layer's path). Called after contents and backing store.
  virtual void renderOwnContent(BitmapContext&) const {}
  void setNeedsLayout();
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSublayers();
  // displayIfNeeded and layoutIfNeeded over the whole subtree (snapshots).
  void prepareTreeForRendering();

  // -- animations --
  // Adds a copy of `animation` under `key` (an empty key gets a unique one),
  // replacing one of the same key.
  void addAnimation(const std::shared_ptr<Animation>& animation, const std::string& key);
  std::shared_ptr<Animation> animationForKey(const std::string& key) const;
  std::vector<std::string> animationKeys() const;
  void removeAnimationForKey(const std::string& key);
  void removeAllAnimations();

  LayerDelegate* delegate() const { return delegate_; }
  void setDelegate(LayerDelegate* d) { delegate_ = d; }

  // Name for diagnostics.
  const std::string& name() const { return name_; }
  void setName(std::string n) { name_ = std::move(n); }

 protected:
  // An animatable property changed from `from`: records an implicit
  // animation when that applies (see the header comment).
  void propertyChanged(const std::string& key, const Value& from);
  static Value pointValue(Point p) { return Value::array({Value(p.x), Value(p.y)}); }
  static Value rectValue(const Rect& r) {
    return Value::array({Value(r.origin.x), Value(r.origin.y), Value(r.size.width),
                         Value(r.size.height)});
  }

 private:
  struct RunningAnimation {
    std::shared_ptr<Animation> animation;
    std::uint64_t endPerform = 0;  // the main-loop perform that ends it (0: none)
    std::uint64_t token = 0;
  };
  void detachSublayer(Layer* layer);
  void finishAnimation(const std::string& key, std::uint64_t token);

  Rect bounds_;
  Point position_;
  Point anchorPoint_{0.5, 0.5};
  AffineTransform transform_;
  double zPosition_ = 0;
  std::optional<Color> backgroundColor_;
  double opacity_ = 1.0;
  bool hidden_ = false;
  double cornerRadius_ = 0;
  bool masksToBounds_ = false;
  std::optional<Color> borderColor_;
  double borderWidth_ = 0;
  bool opaque_ = false;
  ImagePtr contents_;
  ImagePtr backingStore_;
  double contentsScale_ = 1.0;
  std::string contentsGravity_ = "resize";
  Layer* superlayer_ = nullptr;  // the superlayer owns this layer
  std::vector<LayerPtr> sublayers_;
  LayerPtr mask_;
  bool needsDisplay_ = false;
  bool displayScheduled_ = false;
  bool needsLayout_ = false;
  std::map<std::string, RunningAnimation> animations_;
  std::vector<std::string> animationOrder_;
  std::uint64_t animationToken_ = 0;
  LayerDelegate* delegate_ = nullptr;
  std::string name_;
};

}  // namespace pf
