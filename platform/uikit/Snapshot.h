// Pictures of views: what the screen would show, for a person to look at
// and for tests to read pixels from.
//
// The view (a window, say) is laid out and displayed first, then its layer
// tree is rendered in the view's own bounds space, at the main screen's
// scale unless told otherwise: labels, images, backgrounds, layers, masks.
// Main thread only (but for what is done with a snapshotContext).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/graphics/BitmapContext.h"
#include "platform/graphics/Image.h"
#include "platform/uikit/View.h"

namespace pf {

class AlertView;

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

// What the screen shows with `window`: the window drawn as snapshotContext
// draws it and, over it, the top alert on screen (the platform keeps alerts
// apart from the app's windows) on a dimmed screen. Null on failure.
std::unique_ptr<BitmapContext> screenSnapshotContext(View& window, double scale = 0);
// The same with `alert` in place of the top alert (none when null): for a
// picture of a moment already past, the alert shown then.
std::unique_ptr<BitmapContext> screenSnapshotContext(View& window, double scale,
                                                     const std::shared_ptr<AlertView>& alert);
// The same encoded as PNG and written to `path` (0644, atomically).
bool writeScreenSnapshotPNG(View& window, const std::string& path, double scale = 0);

// A view's picture that is made away from the main thread (a web view's
// page) shows what the view held when that picture was made: a snapshot
// taken right after a change may show the state before it. This brings the
// picture of every view under `view` (itself included) up to date with
// what it holds now (View::updatePicture) and then calls `done(true)` on the
// main thread, on a later turn. The main thread is never held meanwhile.
// `timeout` only guards against a view that never answers: past it `done`
// is called with false, and a view still painting shows its last picture (a
// picture taken then would show a state already past, so a caller that
// wants what shows fails instead). Painting takes as long as the machine
// needs, so the guard lies well above any loaded machine's painting time.
inline constexpr double kPictureWaitSeconds = 60;
void whenPicturesCurrent(View& view, std::function<void(bool current)> done, double timeout = kPictureWaitSeconds);

}  // namespace pf
