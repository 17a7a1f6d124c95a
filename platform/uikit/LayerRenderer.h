// Renders a layer tree into a bitmap context: what the screen would show.
//
// Per layer: hidden or fully transparent layers are skipped; the rest are
// placed by position, transform and anchor, grouped with their opacity and
// mask, clipped to their (rounded) bounds when masksToBounds, and painted in
// the platform's order — background colour, contents image, backing store,
// own content (a shape layer's path), sublayers by zPosition, border.
#pragma once

#include "platform/graphics/BitmapContext.h"
#include "platform/uikit/Layer.h"

namespace pf {

// Draws `layer` placed in its superlayer's coordinates (the context's user
// space is the superlayer's space).
void renderLayer(BitmapContext& ctx, const Layer& layer);
// Draws `layer` in its own coordinates (the context's user space is the
// layer's bounds space), ignoring its position and transform.
void renderLayerInOwnSpace(BitmapContext& ctx, const Layer& layer);

}  // namespace pf
