// Bitmap contexts: creation, graphics state, paths, shapes, clipping,
// gradients and results. Images are in ContextImages.cpp, text in
// TextDrawing.cpp.
#include "platform/graphics/BitmapContext.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "platform/graphics/internal/ContextImpl.h"

namespace pf {

namespace {

// Longest side, in device pixels, that either factory accepts; anything larger gives a null
// context. The total pixel count is checked separately, so a side within this limit can still be
// refused.
constexpr int kMaxSide = 16384;

// Both sides list the matrix in the same order, with x' = a*x + c*y + tx and y' = b*x + d*y + ty,
// so b pairs with yx and c with xy. Swapping those two would reverse rotations.
AffineTransform fromCairo(const cairo_matrix_t& m) { return {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}; }
cairo_matrix_t toCairo(const AffineTransform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
  return m;
}

// An A8 surface of the mask's coverage: its alpha, or its luma when opaque.
gfx::SurfacePtr maskSurface(const Bitmap& mask) {
  gfx::SurfacePtr s(cairo_image_surface_create(CAIRO_FORMAT_A8, mask.width(), mask.height()));
  // Direct access to a cairo surface's bytes has to sit between a flush, which finishes pending
  // drawing, and the mark_dirty below, which tells cairo that the memory changed under it.
  cairo_surface_flush(s.get());
  std::uint8_t* data = cairo_image_surface_get_data(s.get());
  const int stride = cairo_image_surface_get_stride(s.get());
  std::vector<std::uint8_t> gray;
  // The luma is computed once for the whole mask and is packed without padding, so it is indexed
  // by width. The A8 surface pads its rows to four bytes: a mask 5 pixels wide has a stride of 8.
  if (!mask.hasAlpha()) gray = mask.grayBytes();
  for (int y = 0; y < mask.height(); ++y) {
    for (int x = 0; x < mask.width(); ++x) {
      // Pixels are native-endian ARGB words, so the top byte is alpha: 0x80402010 gives a coverage
      // of 0x80, about half.
      data[static_cast<std::size_t>(y) * stride + x] =
          mask.hasAlpha() ? static_cast<std::uint8_t>(gfx::wordAt(mask.data(), mask.stride(), x, y) >> 24)
                          : gray[static_cast<std::size_t>(y) * mask.width() + x];
    }
  }
  cairo_surface_mark_dirty(s.get());
  return s;
}

}  // namespace

// -- Impl --

cairo_operator_t BitmapContext::Impl::op() const {
  switch (st().blend) {
    case BlendMode::Normal: return CAIRO_OPERATOR_OVER;
    case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::ColorDodge: return CAIRO_OPERATOR_COLOR_DODGE;
    case BlendMode::ColorBurn: return CAIRO_OPERATOR_COLOR_BURN;
    case BlendMode::SoftLight: return CAIRO_OPERATOR_SOFT_LIGHT;
    case BlendMode::HardLight: return CAIRO_OPERATOR_HARD_LIGHT;
    case BlendMode::Difference: return CAIRO_OPERATOR_DIFFERENCE;
    case BlendMode::Exclusion: return CAIRO_OPERATOR_EXCLUSION;
    case BlendMode::Hue: return CAIRO_OPERATOR_HSL_HUE;
    case BlendMode::Saturation: return CAIRO_OPERATOR_HSL_SATURATION;
    case BlendMode::Color: return CAIRO_OPERATOR_HSL_COLOR;
    case BlendMode::Luminosity: return CAIRO_OPERATOR_HSL_LUMINOSITY;
    case BlendMode::Clear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::Copy: return CAIRO_OPERATOR_SOURCE;
    case BlendMode::SourceIn: return CAIRO_OPERATOR_IN;
    case BlendMode::SourceOut: return CAIRO_OPERATOR_OUT;
    case BlendMode::SourceAtop: return CAIRO_OPERATOR_ATOP;
    case BlendMode::DestinationOver: return CAIRO_OPERATOR_DEST_OVER;
    case BlendMode::DestinationIn: return CAIRO_OPERATOR_DEST_IN;
    case BlendMode::DestinationOut: return CAIRO_OPERATOR_DEST_OUT;
    case BlendMode::DestinationAtop: return CAIRO_OPERATOR_DEST_ATOP;
    case BlendMode::XOR: return CAIRO_OPERATOR_XOR;
    case BlendMode::PlusDarker: return CAIRO_OPERATOR_MULTIPLY;  // nearest cairo has
    case BlendMode::PlusLighter: return CAIRO_OPERATOR_ADD;
  }
  // A blend value matched by no case above falls back to plain source-over.
  return CAIRO_OPERATOR_OVER;
}

// True for the operators whose effect must be confined by hand. With IN or DEST_IN, for example,
// cairo_fill would also wipe pixels outside the shape, so the fill and stroke helpers ask here
// before choosing how to draw.
bool BitmapContext::Impl::unbounded() const {
  switch (op()) {
    case CAIRO_OPERATOR_SOURCE:
    case CAIRO_OPERATOR_IN:
    case CAIRO_OPERATOR_OUT:
    case CAIRO_OPERATOR_DEST_IN:
    case CAIRO_OPERATOR_DEST_ATOP:
    case CAIRO_OPERATOR_CLEAR:
      return true;
    default:
      return false;
  }
}

// Folds the context alpha into the colour's own, since cairo's fill and stroke calls take no
// separate alpha: a colour alpha of 0.5 under a context alpha of 0.5 is set as 0.25. It reads
// st(), so it must run while the right state is on top.
void BitmapContext::Impl::setSource(Color c) const {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, std::clamp(c.a, 0.0, 1.0) * std::clamp(st().alpha, 0.0, 1.0));
}

cairo_filter_t BitmapContext::Impl::filter() const {
  switch (st().interpolation) {
    case InterpolationQuality::None: return CAIRO_FILTER_NEAREST;
    case InterpolationQuality::Low: return CAIRO_FILTER_FAST;
    case InterpolationQuality::High: return CAIRO_FILTER_BEST;
    default: return CAIRO_FILTER_GOOD;
  }
}

// Fills with the current state's colour, alpha and blend mode, using whatever fill rule the caller
// left set on cairo. With keepPath false the path is consumed and pathEmpty is brought back in
// step with it.
void BitmapContext::Impl::fillCurrentPath(bool keepPath) {
  cairo_save(cr);
  cairo_set_operator(cr, op());
  setSource(st().fill);
  if (unbounded()) {
    // The path becomes a clip and the paint covers only that clip, which keeps the operator from
    // reaching pixels outside the shape. The clip intersects the one already in force and is
    // dropped by the cairo_restore below.
    cairo_clip_preserve(cr);
    cairo_paint(cr);
  } else {
    cairo_fill_preserve(cr);
  }
  cairo_restore(cr);  // keeps the path: it is not part of the saved state
  if (!keepPath) {
    cairo_new_path(cr);
    pathEmpty = true;
  }
}

void BitmapContext::Impl::strokeCurrentPath(bool keepPath) {
  cairo_save(cr);
  cairo_set_operator(cr, op());
  setSource(st().stroke);
  if (unbounded()) {
    // The stroke's outline becomes the area the operator may touch.
    cairo_path_t* path = cairo_copy_path(cr);
    cairo_new_path(cr);
    cairo_append_path(cr, path);
    // The stroke is first drawn opaque with OVER into a temporary group, so the group's alpha is
    // exactly the stroke's coverage. The real colour and operator are then applied through that
    // coverage with cairo_mask.
    cairo_push_group(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_stroke(cr);
    cairo_pattern_t* coverage = cairo_pop_group(cr);
    setSource(st().stroke);
    cairo_set_operator(cr, op());
    cairo_mask(cr, coverage);
    cairo_pattern_destroy(coverage);
    // cairo_stroke consumed the path, so the saved copy is put back. This leaves the same path as
    // the preserving branch, which callers passing keepPath rely on.
    cairo_new_path(cr);
    cairo_append_path(cr, path);
    cairo_path_destroy(path);
  } else {
    cairo_stroke_preserve(cr);
  }
  cairo_restore(cr);
  if (!keepPath) {
    cairo_new_path(cr);
    pathEmpty = true;
  }
}

// Closes the top level: composites its masks, drops the State, then either composites the
// transparency layer or undoes the cairo_save from saveGState. The base state must never be
// popped, so callers check that more than one state is left.
void BitmapContext::Impl::popState() {
  State& s = st();
  // Each mask opened its own group, and groups nest, so they are closed last to first. With masks
  // A then B, B's group is masked into A's group, and that result is then masked by A.
  for (auto it = s.masks.rbegin(); it != s.masks.rend(); ++it) {
    cairo_pattern_t* group = cairo_pop_group(cr);
    gfx::SurfacePtr m = maskSurface(*it->bitmap);
    cairo_save(cr);
    // The group is made the source before the transform changes, because cairo fixes a source to
    // the user space in force when it is set. Popping the group has already brought back the
    // transform from the time of clipToMask, so the rect lands where it was given.
    cairo_set_source(cr, group);
    cairo_translate(cr, it->rect.origin.x, it->rect.origin.y);
    // Stretches the mask's pixel grid over the rect: a mask 50 pixels wide on a rect 100 units
    // wide gives a horizontal scale of 2.
    cairo_scale(cr, it->rect.size.width / it->bitmap->width(), it->rect.size.height / it->bitmap->height());
    cairo_pattern_t* mp = cairo_pattern_create_for_surface(m.get());
    // Repeats the edge pixels, so smoothing does not fade the mask towards transparent at its
    // border. Nothing spills past the rect, because clipToMask clipped to it before opening the
    // group.
    cairo_pattern_set_extend(mp, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(mp, filter());
    cairo_mask(cr, mp);
    cairo_pattern_destroy(mp);
    cairo_restore(cr);
    cairo_pattern_destroy(group);
  }
  // Copied out first, because s refers to the element that pop_back destroys.
  const bool layer = s.transparencyLayer;
  states.pop_back();
  if (layer) {
    // The State below is on top now, so op() and alpha are those in force outside the layer, and
    // they apply once to the finished group. No cairo_restore is needed here, since
    // cairo_pop_group undoes the save made by cairo_push_group.
    cairo_pattern_t* group = cairo_pop_group(cr);
    cairo_save(cr);
    cairo_set_source(cr, group);
    cairo_set_operator(cr, op());
    cairo_paint_with_alpha(cr, std::clamp(st().alpha, 0.0, 1.0));
    cairo_restore(cr);
    cairo_pattern_destroy(group);
  } else {
    cairo_restore(cr);
  }
}

// -- creation --

BitmapContext::BitmapContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Calls popState directly rather than restoreGState, which refuses to close a transparency layer
// and would make this loop endless.
BitmapContext::~BitmapContext() {
  // Unbalanced saves: composite what is pending so nothing leaks.
  while (impl_->states.size() > 1) impl_->popState();
}

// The size is in points, and the surface gets size times scale pixels, rounded up: 10.5 by 10 at
// scale 2 becomes 21 by 20. User space starts at the top left with y down. Returns null for an
// empty, non-numeric or too large size.
std::unique_ptr<BitmapContext> BitmapContext::createImageContext(Size size, bool opaque, double scale) {
  // The negated comparison also catches NaN, which like zero, negative or infinite scales falls
  // back to 1.
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  // The small subtraction absorbs rounding noise before rounding up, so a product of 20.0000000001
  // gives 20 pixels and not 21.
  const double pw = std::ceil(size.width * scale - 1e-9), ph = std::ceil(size.height * scale - 1e-9);
  if (!(pw >= 1) || !(ph >= 1) || pw > kMaxSide || ph > kMaxSide || pw * ph > gfx::kMaxPixels) return nullptr;
  auto impl = std::make_unique<Impl>();
  impl->surface = cairo_image_surface_create(opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32,
                                             static_cast<int>(pw), static_cast<int>(ph));
  if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  impl->cr = cairo_create(impl->surface);
  impl->scale = scale;
  impl->kind = opaque ? BitmapKind::RGB : BitmapKind::RGBA;
  impl->imageContext = true;
  if (opaque) {
    cairo_set_source_rgb(impl->cr, 0, 0, 0);
    cairo_paint(impl->cr);
  }
  cairo_scale(impl->cr, scale, scale);
  return std::unique_ptr<BitmapContext>(new BitmapContext(std::move(impl)));
}

// Only the RGBA kind draws into storage, a buffer the context owns, and takeBitmap uses that to
// hand the pixels over without a copy. The other kinds draw into an RGB24 surface that starts
// black; grey is produced later, in makeBitmap.
std::unique_ptr<BitmapContext> BitmapContext::createPixelContext(int width, int height, BitmapKind kind) {
  if (!gfx::sizeAllowed(width, height) || width > kMaxSide || height > kMaxSide) return nullptr;
  auto impl = std::make_unique<Impl>();
  if (kind == BitmapKind::RGBA) {
    const int stride = gfx::strideFor(width);
    impl->storage.resize(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height));  // transparent
    // cairo borrows this buffer and does not own it. The vector must not be resized or moved while
    // the surface is alive.
    impl->surface = cairo_image_surface_create_for_data(impl->storage.data(), CAIRO_FORMAT_ARGB32, width, height,
                                                        stride);
  } else {
    impl->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  }
  if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS) return nullptr;
  impl->cr = cairo_create(impl->surface);
  impl->kind = kind;
  if (kind != BitmapKind::RGBA) {
    cairo_set_source_rgb(impl->cr, 0, 0, 0);
    cairo_paint(impl->cr);
  }
  // Origin bottom left, y up, as a platform bitmap context.
  cairo_translate(impl->cr, 0, height);
  // Together with the translation this maps y to height - y: in a context 100 pixels high, user y
  // 0 is the bottom edge at device 100 and user y 100 is the top. The order matters, as flipping
  // first would move the origin the other way.
  cairo_scale(impl->cr, 1, -1);
  return std::unique_ptr<BitmapContext>(new BitmapContext(std::move(impl)));
}

int BitmapContext::pixelWidth() const { return cairo_image_surface_get_width(impl_->surface); }
int BitmapContext::pixelHeight() const { return cairo_image_surface_get_height(impl_->surface); }
double BitmapContext::scale() const { return impl_->scale; }
BitmapKind BitmapContext::kind() const { return impl_->kind; }
// Derived from the real pixel size, so it can exceed the size requested: 10.3 points at scale 2
// needs 21 pixels and reports 10.5.
Size BitmapContext::size() const { return Size(pixelWidth() / impl_->scale, pixelHeight() / impl_->scale); }

// -- state --

void BitmapContext::saveGState() {
  // State is split in two. cairo keeps the transform, clip and line settings, while Impl::State
  // keeps colours, alpha, blend and interpolation. Both stacks must be pushed together here and
  // popped together in popState.
  cairo_save(impl_->cr);
  Impl::State next = impl_->st();
  // Masks and the layer flag stand for groups opened at one particular level. Inheriting them
  // would make popState pop the same group twice.
  next.masks.clear();
  next.transparencyLayer = false;
  impl_->states.push_back(std::move(next));
}

// A transparency layer on top is left alone as well; only endTransparencyLayer closes it, so a
// stray restore inside a layer cannot end it early.
void BitmapContext::restoreGState() {
  // Unbalanced restores are ignored, as on the platform.
  if (impl_->states.size() <= 1 || impl_->st().transparencyLayer) return;
  impl_->popState();
}

void BitmapContext::translateCTM(double tx, double ty) { cairo_translate(impl_->cr, tx, ty); }
void BitmapContext::scaleCTM(double sx, double sy) {
  if (sx == 0 || sy == 0) return;  // a singular transform would stop cairo for good
  cairo_scale(impl_->cr, sx, sy);
}
void BitmapContext::rotateCTM(double angle) { cairo_rotate(impl_->cr, angle); }
void BitmapContext::concatCTM(const AffineTransform& t) {
  // A zero determinant cannot be inverted and is ignored for the same reason as a zero scale: a=2,
  // b=4, c=1, d=2 gives 4 - 4 = 0.
  if (t.a * t.d - t.b * t.c == 0) return;
  cairo_matrix_t m = toCairo(t);
  // The new transform applies to coordinates before the existing one, so later calls work in the
  // space that t defines.
  cairo_transform(impl_->cr, &m);
}
// Includes the base transform set at creation: a fresh image context at scale 2 reports a = d = 2,
// and a fresh pixel context 100 high reports d = -1 and ty = 100.
AffineTransform BitmapContext::getCTM() const {
  cairo_matrix_t m;
  cairo_get_matrix(impl_->cr, &m);
  return fromCairo(m);
}

void BitmapContext::setFillColor(Color c) { impl_->st().fill = c; }
void BitmapContext::setStrokeColor(Color c) { impl_->st().stroke = c; }
void BitmapContext::setLineWidth(double w) { cairo_set_line_width(impl_->cr, std::max(0.0, w)); }
void BitmapContext::setLineCap(LineCap cap) {
  cairo_set_line_cap(impl_->cr, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                                : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                         : CAIRO_LINE_CAP_BUTT);
}
void BitmapContext::setLineJoin(LineJoin join) {
  cairo_set_line_join(impl_->cr, join == LineJoin::Round    ? CAIRO_LINE_JOIN_ROUND
                                 : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                           : CAIRO_LINE_JOIN_MITER);
}
void BitmapContext::setMiterLimit(double limit) { cairo_set_miter_limit(impl_->cr, limit); }
void BitmapContext::setLineDash(double phase, const std::vector<double>& lengths) {
  // An empty list turns dashing off. A negative length or a list of zeros puts the cairo context
  // into an error state that it does not leave, so callers must pass valid lengths.
  cairo_set_dash(impl_->cr, lengths.data(), static_cast<int>(lengths.size()), phase);
  if (cairo_status(impl_->cr) != CAIRO_STATUS_SUCCESS) {
    assert(false && "invalid dash pattern");
  }
}
void BitmapContext::setAlpha(double alpha) { impl_->st().alpha = std::clamp(alpha, 0.0, 1.0); }
void BitmapContext::setBlendMode(BlendMode mode) { impl_->st().blend = mode; }
void BitmapContext::setShouldAntialias(bool on) {
  impl_->st().antialias = on;
  cairo_set_antialias(impl_->cr, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}
void BitmapContext::setInterpolationQuality(InterpolationQuality q) { impl_->st().interpolation = q; }

// -- path --

void BitmapContext::beginPath() {
  cairo_new_path(impl_->cr);
  impl_->pathEmpty = true;
}
void BitmapContext::moveTo(Point p) {
  cairo_move_to(impl_->cr, p.x, p.y);
  impl_->pathEmpty = false;
}
void BitmapContext::addLineTo(Point p) {
  cairo_line_to(impl_->cr, p.x, p.y);
  impl_->pathEmpty = false;
}
void BitmapContext::addCurveTo(Point c1, Point c2, Point end) {
  if (!cairo_has_current_point(impl_->cr)) cairo_move_to(impl_->cr, c1.x, c1.y);
  cairo_curve_to(impl_->cr, c1.x, c1.y, c2.x, c2.y, end.x, end.y);
  impl_->pathEmpty = false;
}
void BitmapContext::addQuadCurveTo(Point c, Point end) {
  // cairo has only cubic curves, so each cubic control point is placed two thirds of the way from
  // an end point to c. From (0,0) through c (3,3) to (6,0) they are (2,2) and (4,2). Without a
  // current point the curve starts at c.
  double x0 = c.x, y0 = c.y;
  if (cairo_has_current_point(impl_->cr)) cairo_get_current_point(impl_->cr, &x0, &y0);
  addCurveTo(Point(x0 + 2.0 / 3.0 * (c.x - x0), y0 + 2.0 / 3.0 * (c.y - y0)),
             Point(end.x + 2.0 / 3.0 * (c.x - end.x), end.y + 2.0 / 3.0 * (c.y - end.y)), end);
}
void BitmapContext::addArc(Point center, double radius, double startAngle, double endAngle, bool clockwise) {
  // "Clockwise" is the y-up sense: decreasing angles, cairo's negative arc.
  if (clockwise) {
    // cairo lowers the end angle by full turns until it is below the start, so 0 to pi/2 sweeps
    // 270 degrees here and 90 in the other branch. Either call first draws a line from the current
    // point, if there is one, to the start of the arc.
    cairo_arc_negative(impl_->cr, center.x, center.y, radius, startAngle, endAngle);
  } else {
    cairo_arc(impl_->cr, center.x, center.y, radius, startAngle, endAngle);
  }
  impl_->pathEmpty = false;
}
void BitmapContext::addRect(const Rect& r) {
  Rect s = r.standardized();
  cairo_rectangle(impl_->cr, s.origin.x, s.origin.y, s.size.width, s.size.height);
  impl_->pathEmpty = false;
}
void BitmapContext::addRects(const std::vector<Rect>& rects) {
  for (const Rect& r : rects) addRect(r);
}
void BitmapContext::addEllipseInRect(const Rect& r) { addPath(Path::ellipseInRect(r)); }
void BitmapContext::addPath(const Path& path) {
  for (const Path::Element& e : path.elements()) {
    switch (e.op) {
      case Path::Op::MoveTo: cairo_move_to(impl_->cr, e.p[0].x, e.p[0].y); break;
      case Path::Op::LineTo: cairo_line_to(impl_->cr, e.p[0].x, e.p[0].y); break;
      case Path::Op::CurveTo:
        cairo_curve_to(impl_->cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
        break;
      case Path::Op::Close: cairo_close_path(impl_->cr); break;
    }
    // Set inside the loop, so appending a path without elements leaves the flag as it was.
    impl_->pathEmpty = false;
  }
}
// pathEmpty needs no change: closing adds nothing when there is no current point, and otherwise
// the path is already marked as non-empty.
void BitmapContext::closePath() { cairo_close_path(impl_->cr); }
bool BitmapContext::isPathEmpty() const { return impl_->pathEmpty; }

void BitmapContext::fillPath() {
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
  impl_->fillCurrentPath(false);
}
void BitmapContext::eoFillPath() {
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_EVEN_ODD);
  impl_->fillCurrentPath(false);
  // The rule stays set on cairo after the call. The shape fills below set none themselves and
  // count on finding the winding rule.
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}
void BitmapContext::strokePath() { impl_->strokeCurrentPath(false); }
void BitmapContext::drawPath(PathDrawingMode mode) {
  const bool eo = mode == PathDrawingMode::EOFill || mode == PathDrawingMode::EOFillStroke;
  const bool fill = mode != PathDrawingMode::Stroke;
  const bool stroke = mode == PathDrawingMode::Stroke || mode == PathDrawingMode::FillStroke ||
                      mode == PathDrawingMode::EOFillStroke;
  cairo_set_fill_rule(impl_->cr, eo ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
  // The fill keeps the path only when a stroke follows, and the stroke then consumes it, so the
  // path is empty at the end in every mode.
  if (fill) impl_->fillCurrentPath(stroke);
  if (stroke) impl_->strokeCurrentPath(false);
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
}

// -- shapes: drawn through a path of their own; the current path survives --

namespace {
// Sets the caller's path aside for a scope and puts it back at the end. The copy is in user space,
// so the transform must be the same at both ends; declaring the stash before any cairo_save makes
// it run after the matching restore. It does not cover pathEmpty.
struct PathStash {
  cairo_t* cr;
  cairo_path_t* saved;
  explicit PathStash(cairo_t* c) : cr(c), saved(cairo_copy_path(c)) { cairo_new_path(cr); }
  ~PathStash() {
    cairo_new_path(cr);
    cairo_append_path(cr, saved);
    cairo_path_destroy(saved);
  }
};
}  // namespace

void BitmapContext::fillRect(const Rect& r) { fillRects({r}); }
void BitmapContext::fillRects(const std::vector<Rect>& rects) {
  PathStash stash(impl_->cr);
  const bool wasEmpty = impl_->pathEmpty;
  // All rects go into one path and are filled in one operation, so where two overlap at alpha 0.5
  // the result is 0.5, not the 0.75 that separate fills would build up.
  for (const Rect& r : rects) {
    Rect s = r.standardized();
    cairo_rectangle(impl_->cr, s.origin.x, s.origin.y, s.size.width, s.size.height);
  }
  impl_->fillCurrentPath(true);
  impl_->pathEmpty = wasEmpty;
}
void BitmapContext::strokeRect(const Rect& r) {
  PathStash stash(impl_->cr);
  const bool wasEmpty = impl_->pathEmpty;
  Rect s = r.standardized();
  cairo_rectangle(impl_->cr, s.origin.x, s.origin.y, s.size.width, s.size.height);
  impl_->strokeCurrentPath(true);
  impl_->pathEmpty = wasEmpty;
}
void BitmapContext::clearRect(const Rect& r) {
  PathStash stash(impl_->cr);
  Rect s = r.standardized();
  cairo_save(impl_->cr);
  // Erases whatever the blend mode and alpha are, but still only within the clip. The save and
  // restore around it keep the operator from leaking into later drawing.
  cairo_set_operator(impl_->cr, CAIRO_OPERATOR_CLEAR);
  cairo_rectangle(impl_->cr, s.origin.x, s.origin.y, s.size.width, s.size.height);
  cairo_fill(impl_->cr);
  cairo_restore(impl_->cr);
}
void BitmapContext::fillEllipseInRect(const Rect& r) {
  PathStash stash(impl_->cr);
  const bool wasEmpty = impl_->pathEmpty;
  addPath(Path::ellipseInRect(r));
  impl_->fillCurrentPath(true);
  // addPath marked the path as non-empty, but the ellipse was never part of the caller's path, so
  // the earlier value is put back.
  impl_->pathEmpty = wasEmpty;
}
void BitmapContext::strokeEllipseInRect(const Rect& r) {
  PathStash stash(impl_->cr);
  const bool wasEmpty = impl_->pathEmpty;
  addPath(Path::ellipseInRect(r));
  impl_->strokeCurrentPath(true);
  impl_->pathEmpty = wasEmpty;
}
void BitmapContext::strokeLineSegments(const std::vector<Point>& points) {
  PathStash stash(impl_->cr);
  const bool wasEmpty = impl_->pathEmpty;
  // Points are taken in pairs, each an independent segment. An odd last point is dropped: five
  // points give two segments.
  for (std::size_t i = 0; i + 1 < points.size(); i += 2) {
    cairo_move_to(impl_->cr, points[i].x, points[i].y);
    cairo_line_to(impl_->cr, points[i + 1].x, points[i + 1].y);
  }
  impl_->strokeCurrentPath(true);
  impl_->pathEmpty = wasEmpty;
}

// -- clipping --

void BitmapContext::clip() {
  // cairo_clip intersects with the clip already in force and consumes the path. A clip can
  // therefore only shrink until the level is restored, and clipping to an empty path hides
  // everything.
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
  cairo_clip(impl_->cr);
  impl_->pathEmpty = true;
}
void BitmapContext::eoClip() {
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_EVEN_ODD);
  cairo_clip(impl_->cr);
  cairo_set_fill_rule(impl_->cr, CAIRO_FILL_RULE_WINDING);
  impl_->pathEmpty = true;
}
void BitmapContext::clipToRect(const Rect& r) {
  PathStash stash(impl_->cr);
  Rect s = r.standardized();
  // A null rect becomes an empty one, so nothing drawn afterwards shows.
  if (s.isNull()) s = Rect::zero();
  cairo_rectangle(impl_->cr, s.origin.x, s.origin.y, s.size.width, s.size.height);
  cairo_clip(impl_->cr);
}
void BitmapContext::clipToMask(const Rect& rect, const BitmapRef& mask) {
  if (!mask) return;
  // Must come before the group is opened: the clip then belongs to the outer level and still
  // bounds the result when popState composites the group.
  clipToRect(rect);
  // The mask is applied to a group of everything drawn until the level is
  // restored; cairo_push_group keeps the transform and clip in force.
  cairo_push_group(impl_->cr);
  // One entry per open group, in opening order; popState depends on that match to pop the right
  // number of groups.
  impl_->st().masks.push_back(Impl::State::Mask{mask, rect.standardized()});
}
Rect BitmapContext::clipBoundingBox() const {
  double x0, y0, x1, y1;
  // cairo reports the extents in current user space, so the answer changes with the transform: an
  // unclipped surface 20 pixels wide at scale 2 gives a width of 10.
  cairo_clip_extents(impl_->cr, &x0, &y0, &x1, &y1);
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

// -- gradients --

namespace {

void addStops(cairo_pattern_t* p, const Gradient& g, double alpha) {
  // A gradient does not pass through setSource, so the context alpha is multiplied into each stop
  // here instead.
  for (const Gradient::Stop& s : g.stops) {
    cairo_pattern_add_color_stop_rgba(p, std::clamp(s.location, 0.0, 1.0), s.color.r, s.color.g, s.color.b,
                                      std::clamp(s.color.a, 0.0, 1.0) * alpha);
  }
}

// A cairo pattern has a single extend mode for both ends, so either flag pads both. When only one
// end is wanted, the drawing methods clip the other away.
cairo_extend_t extendFor(std::uint32_t options) {
  return (options & (GradientDrawing::DrawsBeforeStartLocation | GradientDrawing::DrawsAfterEndLocation))
             ? CAIRO_EXTEND_PAD
             : CAIRO_EXTEND_NONE;
}

// Clips to the half plane on the side of `from` towards `dir`.
void clipHalfPlane(cairo_t* cr, Point from, Point dir) {
  double x0, y0, x1, y1;
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  // Reaches past every corner of the clip box: its diagonal, plus the distance from the start
  // point to one corner, plus a margin. A 30 by 40 box with the point on that corner gives 50 + 0
  // + 1 = 51.
  const double big = std::hypot(x1 - x0, y1 - y0) + std::hypot(from.x - x0, from.y - y0) + 1;
  const double len = std::hypot(dir.x, dir.y);
  // A zero direction has no sides, so the clip is left as it is.
  if (len == 0) return;
  const double ux = dir.x / len, uy = dir.y / len;  // along
  const double vx = -uy, vy = ux;                   // across
  cairo_new_path(cr);
  cairo_move_to(cr, from.x + vx * big, from.y + vy * big);
  cairo_line_to(cr, from.x + vx * big + ux * big, from.y + vy * big + uy * big);
  cairo_line_to(cr, from.x - vx * big + ux * big, from.y - vy * big + uy * big);
  cairo_line_to(cr, from.x - vx * big, from.y - vy * big);
  cairo_close_path(cr);
  cairo_clip(cr);
}

}  // namespace

void BitmapContext::drawLinearGradient(const Gradient& g, Point start, Point end, std::uint32_t options) {
  if (g.stops.empty()) return;
  PathStash stash(impl_->cr);
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  const bool before = options & GradientDrawing::DrawsBeforeStartLocation;
  const bool after = options & GradientDrawing::DrawsAfterEndLocation;
  // With both flags the padding is wanted everywhere, and with neither the pattern is transparent
  // past its ends. Only when they differ must one padded side be cut, by a half plane starting at
  // that end and facing the other.
  if (before != after) {
    if (!before) clipHalfPlane(cr, start, Point(end.x - start.x, end.y - start.y));
    if (!after) clipHalfPlane(cr, end, Point(start.x - end.x, start.y - end.y));
  }
  cairo_pattern_t* p = cairo_pattern_create_linear(start.x, start.y, end.x, end.y);
  addStops(p, g, impl_->st().alpha);
  cairo_pattern_set_extend(p, extendFor(options));
  cairo_set_source(cr, p);
  cairo_set_operator(cr, impl_->op());
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
}

void BitmapContext::drawRadialGradient(const Gradient& g, Point startCenter, double startRadius, Point endCenter,
                                       double endRadius, std::uint32_t options) {
  if (g.stops.empty()) return;
  PathStash stash(impl_->cr);
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  const bool before = options & GradientDrawing::DrawsBeforeStartLocation;
  const bool after = options & GradientDrawing::DrawsAfterEndLocation;
  if (before != after) {
    // The same cut as in the linear case, with circles: without drawing past the end, only the
    // inside of the end circle is kept.
    if (!after) {
      cairo_new_path(cr);
      cairo_arc(cr, endCenter.x, endCenter.y, std::max(0.0, endRadius), 0, 2 * M_PI);
      cairo_clip(cr);
    }
    if (!before && startRadius > 0) {
      double x0, y0, x1, y1;
      cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
      cairo_new_path(cr);
      // The rectangle covers the whole clip with a unit to spare. Under the even-odd rule the
      // start circle inside it counts as a hole, so the clip keeps everything but that circle. The
      // rule is undone by the cairo_restore at the end.
      cairo_rectangle(cr, x0 - 1, y0 - 1, x1 - x0 + 2, y1 - y0 + 2);
      cairo_arc(cr, startCenter.x, startCenter.y, startRadius, 0, 2 * M_PI);
      cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
      cairo_clip(cr);
    }
  }
  cairo_pattern_t* p = cairo_pattern_create_radial(startCenter.x, startCenter.y, std::max(0.0, startRadius),
                                                   endCenter.x, endCenter.y, std::max(0.0, endRadius));
  addStops(p, g, impl_->st().alpha);
  cairo_pattern_set_extend(p, extendFor(options));
  cairo_set_source(cr, p);
  cairo_set_operator(cr, impl_->op());
  cairo_paint(cr);
  cairo_pattern_destroy(p);
  cairo_restore(cr);
}

// -- transparency layers --

void BitmapContext::beginTransparencyLayer() {
  Impl::State next = impl_->st();
  next.masks.clear();
  // Contents are drawn plainly into the group, and the outer alpha and blend mode apply once when
  // it closes. Inheriting them would apply them twice: at alpha 0.5, an opaque shape would end up
  // at 0.25.
  next.alpha = 1.0;
  next.blend = BlendMode::Normal;
  next.transparencyLayer = true;
  cairo_push_group(impl_->cr);
  impl_->states.push_back(std::move(next));
}

void BitmapContext::endTransparencyLayer() {
  // Does nothing while a saveGState made inside the layer is still open; that level has to be
  // restored first.
  if (impl_->states.size() <= 1 || !impl_->st().transparencyLayer) return;
  impl_->popState();
}

// -- results --

BitmapRef BitmapContext::makeBitmap() const {
  // Reads the base surface, so drawing held in a mask group or transparency layer that is still
  // open is not included until its level is closed.
  AlphaInfo alpha = impl_->kind == BitmapKind::RGBA ? AlphaInfo::PremultipliedFirst : AlphaInfo::NoneSkipFirst;
  BitmapRef b = gfx::bitmapFromSurface(impl_->surface, alpha);
  if (b && impl_->kind == BitmapKind::Gray) {
    std::vector<std::uint8_t> gray = b->grayBytes();
    // Grey contexts are drawn in colour and reduced to luma only here. The grey rows have no
    // padding, so the row length is simply the width.
    return Bitmap::fromPixels(b->width(), b->height(), PixelFormat::Gray8, gray.data(), gray.size(),
                              static_cast<std::size_t>(b->width()));
  }
  return b;
}

BitmapRef BitmapContext::takeBitmap(std::unique_ptr<BitmapContext> ctx) {
  if (!ctx) return nullptr;
  Impl& impl = *ctx->impl_;
  // Storage is filled only for RGBA pixel contexts; the others have no buffer to give away and
  // return an ordinary snapshot.
  if (impl.storage.empty()) return ctx->makeBitmap();
  while (impl.states.size() > 1) impl.popState();
  cairo_surface_flush(impl.surface);
  const int w = cairo_image_surface_get_width(impl.surface);
  const int h = cairo_image_surface_get_height(impl.surface);
  const int stride = cairo_image_surface_get_stride(impl.surface);
  // cairo's objects still point into storage, so they go before the buffer is moved out, and the
  // size and stride are read before that. Clearing the pointers keeps Impl from touching destroyed
  // objects when ctx is released.
  cairo_destroy(impl.cr);
  impl.cr = nullptr;
  cairo_surface_destroy(impl.surface);
  impl.surface = nullptr;
  return std::make_shared<const Bitmap>(w, h, stride, std::move(impl.storage), 8, ColorModel::RGB,
                                        AlphaInfo::PremultipliedFirst);
}

ImagePtr BitmapContext::makeImage() const { return Image::withBitmap(makeBitmap(), impl_->scale); }

Pixel BitmapContext::pixelAt(int x, int y) const {
  cairo_surface_flush(impl_->surface);
  // Coordinates are device pixels from the top left, whatever the transform, even in a context
  // whose user space has y up. Outside the surface the result is a zero pixel.
  if (x < 0 || y < 0 || x >= pixelWidth() || y >= pixelHeight()) return {};
  std::uint32_t w = gfx::wordAt(cairo_image_surface_get_data(impl_->surface),
                                cairo_image_surface_get_stride(impl_->surface), x, y);
  // RGB24 leaves the top byte of each word undefined, so it is forced to full alpha before
  // unpacking.
  if (impl_->kind != BitmapKind::RGBA) w |= 0xFF000000u;
  return gfx::unpack(w);
}

std::vector<std::uint8_t> BitmapContext::grayBytes() const {
  BitmapRef b = gfx::bitmapFromSurface(impl_->surface, AlphaInfo::NoneSkipFirst);
  return b ? b->grayBytes() : std::vector<std::uint8_t>{};
}

}  // namespace pf
