// Text with Pango on cairo: the real measurer, and text drawing.
#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/foundation/Mutex.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/internal/ContextImpl.h"
#include "platform/graphics/internal/PangoLayout.h"

namespace pf {

namespace gfx {

namespace {

// Returns a description the caller owns and must release with pango_font_description_free. Setting
// the family copies the string, so the local name may go out of scope.
PangoFontDescription* describe(const Font& font) {
  PangoFontDescription* d = pango_font_description_new();
  const std::string family = font.familyName();
  pango_font_description_set_family(d, family.c_str());
  pango_font_description_set_weight(d, font.isBold() ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(d, font.isItalic() ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  // Zero, negative, NaN and infinite sizes all become 1, and larger finite ones stop at 4096, so
  // the product with PANGO_SCALE stays well inside Pango's integer range.
  const double size = font.size > 0 && std::isfinite(font.size) ? std::min(font.size, 4096.0) : 1.0;
  // An absolute size is in device units, not points, so no resolution factor is applied: 12 is
  // stored as 12 * 1024 = 12288.
  pango_font_description_set_absolute_size(d, size * PANGO_SCALE);
  return d;
}

}  // namespace

// Turns off hinting of metrics and outlines, so glyph advances are not rounded to whole pixels.
// The measurer and drawLayout both call this; if only one did, measured and drawn widths would
// drift apart. Pango copies the options, so they can be destroyed at once.
void applyFontOptions(PangoContext* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
}

// Sets up a layout for both measuring and drawing, and returns how many lines may show. Text, font
// and width must be set before the lines are counted, because the count depends on all three.
// visibleLines is assigned only when the text has more lines than the limit.
LayoutPlan configureLayout(PangoLayout* layout, std::string_view text, const TextAttributes& attrs, double width,
                           double heightLimit, bool forDrawing) {
  // The length is passed because a string_view need not end in a zero byte.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  PangoFontDescription* d = describe(attrs.font);
  pango_layout_set_font_description(layout, d);
  pango_font_description_free(d);
  PangoAlignment align = PANGO_ALIGN_LEFT;
  if (attrs.alignment == TextAlignment::Center) align = PANGO_ALIGN_CENTER;
  if (attrs.alignment == TextAlignment::Right) align = PANGO_ALIGN_RIGHT;
  pango_layout_set_alignment(layout, align);
  // Justified text keeps left alignment, which places the lines Pango does not stretch, such as a
  // paragraph's last.
  pango_layout_set_justify(layout, attrs.alignment == TextAlignment::Justified);
  if (attrs.underline) {
    PangoAttrList* list = pango_attr_list_new();
    // The attribute list takes over the attribute, and the layout takes its own reference to the
    // list, so only the local reference is dropped here.
    pango_attr_list_insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, list);
    pango_attr_list_unref(list);
  }
  const bool singleLine = attrs.numberOfLines == 1;
  if (width > 0 && !singleLine) {
    pango_layout_set_width(layout, static_cast<int>(std::lround(width * PANGO_SCALE)));
    pango_layout_set_wrap(layout, attrs.lineBreakMode == LineBreakMode::CharWrap ? PANGO_WRAP_CHAR
                                                                                : PANGO_WRAP_WORD_CHAR);
  } else if (width > 0 && forDrawing) {
    // A single line gets a width only for drawing, where alignment and the ellipsis need one. When
    // measuring, its natural width is wanted and measure() caps it later.
    pango_layout_set_width(layout, static_cast<int>(std::lround(width * PANGO_SCALE)));
  } else {
    pango_layout_set_width(layout, -1);
  }
  LayoutPlan plan;
  int limit = attrs.numberOfLines > 0 ? attrs.numberOfLines : 0;
  if (heightLimit > 0) {
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    PangoRectangle logical;
    // The first line's height stands for every line when working out how many fit.
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    pango_layout_iter_free(it);
    const double lineHeight = static_cast<double>(logical.height) / PANGO_SCALE;
    if (lineHeight > 0) {
      const int fit = std::max(1, static_cast<int>(std::floor(heightLimit / lineHeight + 1e-6)));
      limit = limit > 0 ? std::min(limit, fit) : fit;
    }
  }
  // Counted before any ellipsis is set, since ellipsizing would itself reduce the number of lines.
  const int count = pango_layout_get_line_count(layout);
  if (limit > 0 && count > limit) {
    plan.visibleLines = limit;
    plan.truncated = true;
  } else if (singleLine && width > 0 && forDrawing) {
    // Pango adds the ellipsis only if the line really overflows, so setting this for a line that
    // fits does no harm.
    plan.truncated = true;  // one line that may be too wide
  }
  if (forDrawing && plan.truncated) {
    PangoEllipsizeMode mode = PANGO_ELLIPSIZE_NONE;
    switch (attrs.lineBreakMode) {
      case LineBreakMode::TruncateHead: mode = PANGO_ELLIPSIZE_START; break;
      case LineBreakMode::TruncateMiddle: mode = PANGO_ELLIPSIZE_MIDDLE; break;
      case LineBreakMode::TruncateTail: mode = PANGO_ELLIPSIZE_END; break;
      // The other modes add no ellipsis; surplus lines are then left to the clip in drawLayout.
      default: break;
    }
    if (mode != PANGO_ELLIPSIZE_NONE && width > 0) {
      pango_layout_set_ellipsize(layout, mode);
      // A negative height is a number of lines per paragraph, not a distance: -2 allows two lines
      // before the ellipsis.
      pango_layout_set_height(layout, -std::max(1, plan.visibleLines > 0 ? plan.visibleLines : 1));
    }
  }
  return plan;
}

// Measures the first `lines` lines, or all of them when `lines` is zero or less. Width is that of
// the widest line; height is the bottom edge of the last line visited, so it is not summed.
Size layoutSize(PangoLayout* layout, int lines) {
  // Pango gives even an empty layout one line with a height, so empty text is answered here.
  if (pango_layout_get_character_count(layout) == 0) return {};
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  double width = 0, height = 0;
  int n = 0;
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    width = std::max(width, static_cast<double>(logical.width) / PANGO_SCALE);
    height = static_cast<double>(logical.y + logical.height) / PANGO_SCALE;
    ++n;
  } while ((lines <= 0 || n < lines) && pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  return Size(width, height);
}

}  // namespace gfx

// -- the measurer --

struct PangoTextMeasurer::Impl {
  // Serializes all use of the shared font map and context; every measuring method holds it for its
  // whole layout work.
  Mutex mu;
  PangoFontMap* fontMap PF_GUARDED_BY(mu) = nullptr;
  PangoContext* context PF_GUARDED_BY(mu) = nullptr;
  ~Impl() {
    if (context) g_object_unref(context);
    if (fontMap) g_object_unref(fontMap);
  }
};

PangoTextMeasurer::PangoTextMeasurer() : impl_(std::make_unique<Impl>()) {
  impl_->fontMap = pango_cairo_font_map_new();
  impl_->context = pango_font_map_create_context(impl_->fontMap);
  gfx::applyFontOptions(impl_->context);
}

// Defaulted here, where Impl is complete, because destroying an owning pointer needs the full
// type.
PangoTextMeasurer::~PangoTextMeasurer() = default;

Size PangoTextMeasurer::measure(std::string_view text, const TextAttributes& attrs, Size constraint,
                                std::uint32_t options) {
  if (text.empty()) return {};
  pf::MutexLock lock(impl_->mu);
  PangoLayout* layout = pango_layout_new(impl_->context);
  const bool fragment = options & StringDrawing::UsesLineFragmentOrigin;
  // Without UsesLineFragmentOrigin the constraint is ignored and lines end only at the text's own
  // breaks. The height counts only if TruncatesLastVisibleLine is set too.
  const double width = fragment && constraint.width > 0 ? constraint.width : 0;
  const double heightLimit =
      fragment && (options & StringDrawing::TruncatesLastVisibleLine) && constraint.height > 0 ? constraint.height
                                                                                              : 0;
  gfx::LayoutPlan plan = gfx::configureLayout(layout, text, attrs, width, heightLimit, false);
  Size s = gfx::layoutSize(layout, plan.visibleLines);
  g_object_unref(layout);
  // An unwrapped single line can exceed the constraint: 300 wide in 200 is reported as 200.
  if (width > 0) s.width = std::min(s.width, width);
  return s;
}

namespace {
struct Metrics {
  double ascent, descent, height;
};
// The caller must hold the mutex that guards the context. Logical extents come from the font
// rather than the ink, so the sample letters hardly matter.
Metrics metricsOf(PangoContext* context, const Font& font) {
  PangoLayout* layout = pango_layout_new(context);
  TextAttributes attrs;
  attrs.font = font;
  gfx::configureLayout(layout, "Xg", attrs, 0, 0, false);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  const double baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
  const double height = static_cast<double>(logical.height) / PANGO_SCALE;
  g_object_unref(layout);
  // Descent is negative: a baseline at 14 in a height of 17 gives 14, -3 and 17, so ascent minus
  // descent is the height.
  return {baseline, -(height - baseline), height};
}
}  // namespace

double PangoTextMeasurer::lineHeight(const Font& font) {
  pf::MutexLock lock(impl_->mu);
  return metricsOf(impl_->context, font).height;
}
double PangoTextMeasurer::ascender(const Font& font) {
  pf::MutexLock lock(impl_->mu);
  return metricsOf(impl_->context, font).ascent;
}
double PangoTextMeasurer::descender(const Font& font) {
  pf::MutexLock lock(impl_->mu);
  return metricsOf(impl_->context, font).descent;
}

// -- drawing --

namespace {

// Draws with the top left corner at `at` and returns the size used. A width or height of zero
// means no bound in that direction, and then no clip.
Size drawLayout(BitmapContext::Impl& ctx, std::string_view text, Point at, double width, double height,
                const TextAttributes& attrs) {
  if (text.empty()) return {};
  cairo_t* cr = ctx.cr;
  // cairo_save does not cover the current path, and the clip and move below replace it, so the
  // caller's path is copied here and put back at the end.
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_save(cr);
  PangoContext* pc = pango_cairo_create_context(cr);
  gfx::applyFontOptions(pc);
  PangoLayout* layout = pango_layout_new(pc);
  gfx::LayoutPlan plan = gfx::configureLayout(layout, text, attrs, width, height, true);
  Size used = gfx::layoutSize(layout, plan.visibleLines);
  if (width > 0) used.width = std::min(used.width, width);
  // In a box 40 high with lines of 17, two lines fit and the clip is 34 high, hiding a third line
  // that would start there.
  if (width > 0 && height > 0) {
    // Only whole lines show: the clip ends below the last line that fits.
    const double shown = plan.visibleLines > 0 ? std::min(height, used.height) : height;
    // Without this, the caller's unfinished path would become part of the clip.
    cairo_new_path(cr);
    cairo_rectangle(cr, at.x, at.y, width, shown);
    cairo_clip(cr);
  }
  cairo_set_operator(cr, ctx.op());
  ctx.setSource(attrs.foregroundColor);
  cairo_move_to(cr, at.x, at.y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  g_object_unref(pc);
  cairo_restore(cr);
  cairo_new_path(cr);
  cairo_append_path(cr, path);
  cairo_path_destroy(path);
  return used;
}

}  // namespace

Size BitmapContext::drawText(std::string_view text, const Rect& rect, const TextAttributes& attrs) {
  Rect r = rect.standardized();
  return drawLayout(*impl_, text, r.origin, r.size.width, r.size.height, attrs);
}

// The line limit is cleared because, with no width, there is neither ellipsis nor clip: every line
// is drawn, and the returned size must count them all.
Size BitmapContext::drawText(std::string_view text, Point at, const TextAttributes& attrs) {
  TextAttributes one = attrs;
  one.numberOfLines = 0;
  return drawLayout(*impl_, text, at, 0, 0, one);
}

}  // namespace pf

// Fontconfig's process-lifetime caches are exempted from leak reports in
// platform/foundation/SanitizerHooks.cpp.
