/*
 * Renders a view's layer tree into a bitmap and passes it on as a context, an image, PNG bytes or
 * a file, each step built on the one before and handing its failure upward as null, empty or
 * false. Screen pictures add an alert over the window. A separate wait asks a view tree to refresh
 * its pictures and reports once through the main run loop, so it belongs before a snapshot that
 * must show current content.
 */
#include "platform/uikit/Snapshot.h"

#include <cstdint>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/SequenceChecker.h"
#include "platform/uikit/AlertView.h"
#include "platform/uikit/LayerRenderer.h"
#include "platform/uikit/Screen.h"

namespace pf {

std::unique_ptr<BitmapContext> snapshotContext(View& view, double scale) {
  PF_DCHECK_ON_MAIN_THREAD();
  if (scale <= 0) scale = Screen::main().scale();
  // Layout comes before the layers are prepared, so that rendering sees the final frames.
  view.layoutIfNeeded();
  view.layer()->prepareTreeForRendering();
  Rect b = view.bounds();
  auto ctx = BitmapContext::createImageContext(b.size, false, scale);
  if (!ctx) return nullptr;
  // Moves the bounds origin to the bitmap's corner: in a view scrolled to y = 120, content at y =
  // 120 lands at 0.
  ctx->translateCTM(-b.origin.x, -b.origin.y);
  renderLayerInOwnSpace(*ctx, *view.layer());
  return ctx;
}

ImagePtr snapshotImage(View& view, double scale) {
  PF_DCHECK_ON_MAIN_THREAD();
  std::unique_ptr<BitmapContext> ctx = snapshotContext(view, scale);
  return ctx ? ctx->makeImage() : nullptr;
}

ImageData snapshotPNG(View& view, double scale) {
  ImagePtr image = snapshotImage(view, scale);
  return image ? image->pngData() : ImageData();
}

bool writeSnapshotPNG(View& view, const std::string& path, double scale) {
  ImageData png = snapshotPNG(view, scale);
  // An empty encoding stops here, so a failed snapshot leaves an existing file at the path
  // untouched.
  return !png.empty() && FileManager::writeFileAtomically(path, png, 0644);
}

std::unique_ptr<BitmapContext> screenSnapshotContext(View& window, double scale) {
  return screenSnapshotContext(window, scale, AlertRegistry::topAlert());
}

std::unique_ptr<BitmapContext> screenSnapshotContext(View& window, double scale,
                                                     const std::shared_ptr<AlertView>& alert) {
  PF_DCHECK_ON_MAIN_THREAD();
  std::unique_ptr<BitmapContext> ctx = snapshotContext(window, scale);
  if (!ctx) return nullptr;
  if (alert) {
    // The context is already shifted into the window's bounds space, so these bounds cover the
    // whole picture even when their origin is not zero.
    const Rect b = window.bounds();
    // What lies behind an alert is dimmed, as the platform does.
    ctx->setFillColor(Color::white(0.0, 0.4));
    ctx->fillRect(b);
    alert->drawOnScreen(*ctx, b);
  }
  return ctx;
}

bool writeScreenSnapshotPNG(View& window, const std::string& path, double scale) {
  std::unique_ptr<BitmapContext> ctx = screenSnapshotContext(window, scale);
  ImagePtr image = ctx ? ctx->makeImage() : nullptr;
  ImageData png = image ? image->pngData() : ImageData();
  return !png.empty() && FileManager::writeFileAtomically(path, png, 0644);
}

namespace {
// Collects the view and then its descendants, parents first, holding strong references.
void collectViews(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<View>>& out) {
  out.push_back(view);
  for (const auto& sub : view->subviews()) collectViews(sub, out);
}
}  // namespace

void whenPicturesCurrent(View& view, std::function<void(bool current)> done, double timeout) {
  PF_DCHECK_ON_MAIN_THREAD();
  struct Wait {
    std::size_t pending = 1;  // the walk itself, until every view was asked
    bool called = false;
    std::uint64_t guard = 0;
    std::function<void(bool)> done;
    void answer() {
      // With a view and two subviews the count reaches 4: three answers and the walk's own bring
      // it to 0.
      if (!called && --pending == 0) finish(true);
    }
    void finish(bool current) {
      // Whichever comes first, the last answer or the guard, decides the result; the other finds
      // this flag set.
      if (called) return;
      called = true;
      // The guard's turn is not kept waiting once every view answered.
      if (current) RunLoop::main().cancelPerform(guard);
      // Never inside the caller's own call.
      if (done) RunLoop::main().perform([done = std::move(done), current] { done(current); });
    }
  };
  auto wait = std::make_shared<Wait>();
  wait->done = std::move(done);
  std::vector<std::shared_ptr<View>> views;
  // The tree is listed before any view is asked, so a callback that changes subviews cannot
  // disturb the loop.
  for (const auto& sub : view.subviews()) collectViews(sub, views);
  // The guard holds the wait alive until then; the views' answers only
  // while it is there.
  std::weak_ptr<Wait> weak = wait;
  // The guard must be set before the first request, since finish cancels it by this id.
  wait->guard = RunLoop::main().perform([wait] { wait->finish(false); }, timeout);
  auto answer = [weak] {
    if (auto w = weak.lock()) w->answer();
  };
  // Counted before the call, because a view may answer at once.
  ++wait->pending;
  view.updatePicture(answer);
  for (const auto& v : views) {
    ++wait->pending;
    v->updatePicture(answer);
  }
  wait->answer();
}

}  // namespace pf
