/*
 * Recursive painting of a layer tree. renderLayer places a layer in its superlayer's space and
 * calls renderLayerInOwnSpace, which sets up opacity, mask and clipping before paint draws the
 * content and calls renderLayer for each sublayer. Saved graphics states are restored on the way
 * out, so one layer's settings do not reach its siblings. The layers are only read, so layout and
 * display must be brought up to date beforehand.
 */
#include "platform/uikit/LayerRenderer.h"

#include <algorithm>

namespace pf {
namespace {

Path outline(const Layer& layer) {
  Rect b = layer.bounds();
  return layer.cornerRadius() > 0 ? Path::roundedRect(b, layer.cornerRadius()) : Path::rect(b);
}

Rect gravityRect(const Layer& layer, Size imageSize) {
  Rect b = layer.bounds();
  const std::string& g = layer.contentsGravity();
  if (g == "center") {
    return Rect(b.midX() - imageSize.width / 2, b.midY() - imageSize.height / 2, imageSize.width,
                imageSize.height);
  }
  if ((g == "resizeAspect" || g == "resizeAspectFill") && imageSize.width > 0 &&
      imageSize.height > 0) {
    double sx = b.size.width / imageSize.width;
    double sy = b.size.height / imageSize.height;
    // A 200x100 image in 100x100 bounds gives scales of 0.5 and 1: "resizeAspect" takes 0.5 for a
    // centred 100x50, "resizeAspectFill" takes 1 and overhangs the sides, where the clip in paint
    // cuts it.
    double s = g == "resizeAspect" ? std::min(sx, sy) : std::max(sx, sy);
    Size sz(imageSize.width * s, imageSize.height * s);
    return Rect(b.midX() - sz.width / 2, b.midY() - sz.height / 2, sz.width, sz.height);
  }
  return b;
}

void paint(BitmapContext& ctx, const Layer& layer) {
  Rect b = layer.bounds();
  if (layer.backgroundColor() && !layer.backgroundColor()->isClear()) {
    ctx.setFillColor(*layer.backgroundColor());
    ctx.beginPath();
    ctx.addPath(outline(layer));
    ctx.fillPath();
  }
  if (auto image = layer.contents()) {
    if (layer.contentsGravity() == "resize" || layer.contentsGravity().empty()) {
      ctx.drawImage(*image, b);
    } else {
      ctx.saveGState();
      ctx.clipToRect(b);
      ctx.drawImage(*image, gravityRect(layer, image->size()));
      ctx.restoreGState();
    }
  }
  if (auto backing = layer.backingStore()) ctx.drawImage(*backing, b);
  layer.renderOwnContent(ctx);
  std::vector<const Layer*> subs;
  for (const auto& s : layer.sublayers()) subs.push_back(s.get());
  // Stable, so sublayers with equal zPosition keep their list order; the sort works on a separate
  // list and leaves the tree alone.
  std::stable_sort(subs.begin(), subs.end(),
                   [](const Layer* x, const Layer* y) { return x->zPosition() < y->zPosition(); });
  for (const Layer* s : subs) renderLayer(ctx, *s);
  if (layer.borderWidth() > 0 && layer.borderColor() && !layer.borderColor()->isClear()) {
    double w = layer.borderWidth();
    // A stroke is centred on its path, so insetting by half the width keeps the border inside the
    // bounds. For a width of 4 and a radius of 10, the path is inset by 2 and its radius is 8.
    Rect inner = b.insetBy(w / 2, w / 2);
    if (!inner.isNull()) {
      ctx.setStrokeColor(*layer.borderColor());
      ctx.setLineWidth(w);
      ctx.beginPath();
      ctx.addPath(layer.cornerRadius() > 0
                      ? Path::roundedRect(inner, std::max(0.0, layer.cornerRadius() - w / 2))
                      : Path::rect(inner));
      ctx.strokePath();
    }
  }
}

}  // namespace

void renderLayerInOwnSpace(BitmapContext& ctx, const Layer& layer) {
  if (layer.isHidden() || layer.opacity() <= 0) return;
  ctx.saveGState();
  bool group = layer.opacity() < 1.0 || layer.mask();
  if (layer.opacity() < 1.0) ctx.setAlpha(layer.opacity());
  // Opacity is set before the group begins, so it applies once to the finished result and
  // overlapping sublayers do not show through each other. Alpha then returns to 1 so that the
  // content is not faded twice.
  if (group) ctx.beginTransparencyLayer();
  ctx.setAlpha(1.0);
  if (auto mask = layer.mask()) {
    // The mask drawn on its own at this context's resolution; its alpha then
    // scales everything this layer paints.
    Rect b = layer.bounds();
    auto maskCtx = BitmapContext::createImageContext(b.size, false, ctx.scale());
    if (maskCtx) {
      maskCtx->translateCTM(-b.origin.x, -b.origin.y);
      renderLayer(*maskCtx, *mask);
      ctx.clipToMask(b, maskCtx->makeBitmap());
    }
  }
  if (layer.masksToBounds()) {
    ctx.beginPath();
    ctx.addPath(outline(layer));
    ctx.clip();
  }
  paint(ctx, layer);
  if (group) ctx.endTransparencyLayer();
  ctx.restoreGState();
}

void renderLayer(BitmapContext& ctx, const Layer& layer) {
  if (layer.isHidden() || layer.opacity() <= 0) return;
  Rect b = layer.bounds();
  Point anchor(b.origin.x + layer.anchorPoint().x * b.size.width,
               b.origin.y + layer.anchorPoint().y * b.size.height);
  ctx.saveGState();
  // Same mapping as Layer::convertToSuperlayer. For 20x20 bounds at position (50, 50) with the
  // middle as anchor, the corner (0, 0) lands at (40, 40).
  ctx.translateCTM(layer.position().x, layer.position().y);
  ctx.concatCTM(layer.affineTransform());
  ctx.translateCTM(-anchor.x, -anchor.y);
  renderLayerInOwnSpace(ctx, layer);
  ctx.restoreGState();
}

}  // namespace pf
