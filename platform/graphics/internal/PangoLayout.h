// Internal to pf_graphics: how text attributes become a Pango layout, shared
// by measuring and drawing so both agree on every line break.
#pragma once

#include <pango/pangocairo.h>

#include <string_view>

#include "platform/graphics/TextMeasurer.h"

namespace pf::gfx {

// Metrics-stable font options (no hinting), for every Pango context we use.
void applyFontOptions(PangoContext* context);

// Sets text, font, alignment, wrapping and (for drawing) ellipsizing on
// `layout`. `width` <= 0 means unbounded. Returns the lines the layout may
// show (0 = all).
struct LayoutPlan {
  int visibleLines = 0;
  bool truncated = false;
};
LayoutPlan configureLayout(PangoLayout* layout, std::string_view text, const TextAttributes& attrs, double width,
                           double heightLimit, bool forDrawing);

// The size of the first `lines` lines (all when 0) in user units.
Size layoutSize(PangoLayout* layout, int lines);

}  // namespace pf::gfx
