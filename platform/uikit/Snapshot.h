// Pictures of views: what the screen would show, for a person to look at
// and for tests to read pixels from.
//
// The view (a window, say) is laid out and displayed first, then its layer
// tree is rendered in the view's own bounds space, at the main screen's
// scale unless told otherwise: labels, images, backgrounds, layers, masks.
// Main thread only (but for what is done with a snapshotContext).
#pragma once

#include <memory>
#include <string>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/View.h"

namespace pf {

// The view drawn into a new bitmap context of its bounds size at `scale`
// (<= 0: the screen's), its origin at the bounds' origin: more may be drawn
// on it and its image made later, on any one thread at a time. Null on
// failure.
std::unique_ptr<BitmapContext> snapshotContext(View& view, double scale = 0);
// The view as an image of its bounds size at `scale` (<= 0: the screen's).
ImagePtr snapshotImage(View& view, double scale = 0);
// The same encoded as PNG; empty on failure.
ImageData snapshotPNG(View& view, double scale = 0);
// Writes snapshotPNG to `path` (0644, atomically); false on failure.
bool writeSnapshotPNG(View& view, const std::string& path, double scale = 0);

}  // namespace pf
