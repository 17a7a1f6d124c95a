#include "platform/uikit/Snapshot.h"

#include "platform/foundation/FileManager.h"
#include "platform/uikit/LayerRenderer.h"
#include "platform/uikit/MainThread.h"
#include "platform/uikit/Screen.h"

namespace pf {

std::unique_ptr<BitmapContext> snapshotContext(View& view, double scale) {
  assertMainThread("snapshotContext");
  if (scale <= 0) scale = Screen::main().scale();
  view.layoutIfNeeded();
  view.layer()->prepareTreeForRendering();
  Rect b = view.bounds();
  auto ctx = BitmapContext::createImageContext(b.size, false, scale);
  if (!ctx) return nullptr;
  ctx->translateCTM(-b.origin.x, -b.origin.y);
  renderLayerInOwnSpace(*ctx, *view.layer());
  return ctx;
}

ImagePtr snapshotImage(View& view, double scale) {
  assertMainThread("snapshotImage");
  std::unique_ptr<BitmapContext> ctx = snapshotContext(view, scale);
  return ctx ? ctx->makeImage() : nullptr;
}

ImageData snapshotPNG(View& view, double scale) {
  ImagePtr image = snapshotImage(view, scale);
  return image ? image->pngData() : ImageData();
}

bool writeSnapshotPNG(View& view, const std::string& path, double scale) {
  ImageData png = snapshotPNG(view, scale);
  return !png.empty() && FileManager::writeFileAtomically(path, png, 0644);
}

}  // namespace pf
