// Drawing images and bitmaps into a context, including the nine parts of a
// resizable image.
#include <algorithm>
#include <cmath>

#include "platform/graphics/internal/ContextImpl.h"
#include "platform/graphics/internal/ImageInternal.h"

namespace pf {

namespace {

// Puts `mode` into the current state just long enough for ctx.op() to answer for it. The saved
// mode must go back before returning, or later drawing would blend with this image's mode.
cairo_operator_t operatorFor(BitmapContext::Impl& ctx, BlendMode mode) {
  BlendMode saved = ctx.st().blend;
  ctx.st().blend = mode;
  cairo_operator_t op = ctx.op();
  ctx.st().blend = saved;
  return op;
}

// Paints the source rect `src` (pixels) of `surface` into `dst` (user
// space, row 0 at the top), tiled at `tileScale` pixels per unit when
// tiling, else stretched.
void paintPart(BitmapContext::Impl& ctx, cairo_surface_t* surface, const Rect& src, const Rect& dst, bool tile,
               double tileScale, double alpha, cairo_operator_t op) {
  // Zero cap insets produce parts of zero width or height; they are dropped here, before the
  // divisions by the source size below.
  if (src.isEmpty() || dst.isEmpty() || dst.width() <= 0 || dst.height() <= 0) return;
  cairo_t* cr = ctx.cr;
  // Cutting out a sub-surface makes the extend mode act at this part's edges, so it repeats or
  // pads the part alone and not the whole bitmap.
  gfx::SurfacePtr part(cairo_surface_create_for_rectangle(surface, src.origin.x, src.origin.y, src.size.width,
                                                          src.size.height));
  cairo_save(cr);
  // cairo_save does not keep the path, so this drops the caller's; drawImage copies it beforehand
  // and puts it back.
  cairo_new_path(cr);
  cairo_rectangle(cr, dst.origin.x, dst.origin.y, dst.size.width, dst.size.height);
  cairo_clip(cr);
  cairo_translate(cr, dst.origin.x, dst.origin.y);
  if (tile) {
    // With tileScale 2, a part 20 pixels wide repeats every 10 units.
    cairo_scale(cr, 1.0 / tileScale, 1.0 / tileScale);
  } else {
    cairo_scale(cr, dst.size.width / src.size.width, dst.size.height / src.size.height);
  }
  cairo_set_source_surface(cr, part.get(), 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr);
  cairo_pattern_set_extend(p, tile ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p, ctx.filter());
  cairo_set_operator(cr, op);
  // The two alphas multiply: 0.5 here under a state alpha of 0.5 paints at 0.25.
  cairo_paint_with_alpha(cr, std::clamp(alpha, 0.0, 1.0) * ctx.st().alpha);
  cairo_restore(cr);
}

}  // namespace

// Stretches the whole w x h surface over `rect`, with row 0 at min y when topDown and at max y
// otherwise. It replaces cairo's current path, so callers that must keep theirs copy it first.
void paintSurface(BitmapContext::Impl& ctx, cairo_surface_t* surface, int w, int h, const Rect& rect, bool topDown,
                  double alpha, BlendMode mode) {
  Rect r = rect.standardized();
  if (r.isNull() || w <= 0 || h <= 0 || r.size.width <= 0 || r.size.height <= 0) return;
  cairo_t* cr = ctx.cr;
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
  cairo_clip(cr);
  if (topDown) {
    cairo_translate(cr, r.origin.x, r.origin.y);
    cairo_scale(cr, r.size.width / w, r.size.height / h);
  } else {
    // Starts at max y and runs upwards: for y 10, height 20 and h 40, row 0 lands at 30 and the
    // bottom edge at 30 - 40 x 0.5 = 10.
    cairo_translate(cr, r.origin.x, r.origin.y + r.size.height);
    cairo_scale(cr, r.size.width / w, -r.size.height / h);
  }
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_pattern_t* p = cairo_get_source(cr);
  // Filtering at the border can sample outside the surface; padding repeats the edge pixels there,
  // so the edges don't fade into transparency.
  cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
  cairo_pattern_set_filter(p, ctx.filter());
  cairo_set_operator(cr, operatorFor(ctx, mode));
  cairo_paint_with_alpha(cr, std::clamp(alpha, 0.0, 1.0) * ctx.st().alpha);
  cairo_restore(cr);
}

void BitmapContext::drawBitmap(const Bitmap& bitmap, const Rect& rect) {
  // The copy is in user space. It goes back under the same transform, since paintSurface restores
  // what it changes, so the path keeps its place.
  cairo_path_t* path = cairo_copy_path(impl_->cr);
  gfx::SurfacePtr s = gfx::surfaceForBitmap(bitmap);
  paintSurface(*impl_, s.get(), bitmap.width(), bitmap.height(), rect, false, 1.0, impl_->st().blend);
  cairo_new_path(impl_->cr);
  cairo_append_path(impl_->cr, path);
  cairo_path_destroy(path);
}

void BitmapContext::drawImage(const Image& image, const Rect& rect, BlendMode mode, double alpha) {
  BitmapRef bitmap = gfx::orientedBitmap(image);
  if (!bitmap) return;
  cairo_path_t* path = cairo_copy_path(impl_->cr);
  gfx::SurfacePtr s = gfx::surfaceForBitmap(*bitmap);
  const Size size = image.size();
  Rect r = rect.standardized();
  if (image.isResizable() && (r.size.width != size.width || r.size.height != size.height)) {
    // Nine parts: corners at their own size, edges and centre filled.
    const double sc = image.scale() > 0 ? image.scale() : 1.0;
    const EdgeInsets in = image.capInsets();
    const bool tile = image.resizingMode() == ImageResizingMode::Tile;
    const double pw = bitmap->width(), ph = bitmap->height();
    // Source cuts are in pixels, target cuts in user units. A 40-pixel image at scale 2 with left
    // and right caps of 5 is cut at 0, 10, 30, 40; drawn at x 0 with width 100, it lands at 0, 5,
    // 95, 100.
    const double sx[4] = {0, in.left * sc, pw - in.right * sc, pw};
    const double sy[4] = {0, in.top * sc, ph - in.bottom * sc, ph};
    const double dx[4] = {r.minX(), r.minX() + in.left, r.maxX() - in.right, r.maxX()};
    const double dy[4] = {r.minY(), r.minY() + in.top, r.maxY() - in.bottom, r.maxY()};
    const cairo_operator_t op = operatorFor(*impl_, mode);
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 3; ++col) {
        Rect src(sx[col], sy[row], sx[col + 1] - sx[col], sy[row + 1] - sy[row]);
        Rect dst(dx[col], dy[row], dx[col + 1] - dx[col], dy[row + 1] - dy[row]);
        // Corners go through the stretching branch even in tile mode; source and target differ
        // there only by the image scale, so they keep their size.
        const bool fixed = col != 1 && row != 1;
        paintPart(*impl_, s.get(), src, dst, tile && !fixed, sc, alpha, op);
      }
    }
  } else {
    paintSurface(*impl_, s.get(), bitmap->width(), bitmap->height(), r, true, alpha, mode);
  }
  cairo_new_path(impl_->cr);
  cairo_append_path(impl_->cr, path);
  cairo_path_destroy(path);
}

void BitmapContext::drawImage(const Image& image, Point at) {
  const Size size = image.size();
  // Passes Normal explicitly, so the context's own blend mode does not apply here, though its
  // alpha still does.
  drawImage(image, Rect(at, size), BlendMode::Normal, 1.0);
}

}  // namespace pf
