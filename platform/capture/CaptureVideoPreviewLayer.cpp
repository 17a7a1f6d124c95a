/*
 * Draws the session's newest frame into the layer, centred and scaled by the video gravity;
 * nothing is drawn once the session is gone or before its first frame.
 */
#include "platform/capture/CaptureVideoPreviewLayer.h"

#include <algorithm>

namespace pf {

void CaptureVideoPreviewLayer::renderOwnContent(BitmapContext& ctx) const {
  CaptureSessionPtr session = session_.lock();
  PixelBufferRef frame = session ? session->currentFrame() : nullptr;
  if (!frame) return;
  if (frame != shownFrame_) {
    BitmapRef bitmap = frame->toBitmap();
    // A failed conversion is remembered as null with its frame, so the same frame isn't tried
    // again on each render.
    shownPicture_ = bitmap ? Image::withBitmap(bitmap) : nullptr;
    shownFrame_ = frame;
  }
  if (!shownPicture_) return;
  const Rect b = bounds();
  const Size size = shownPicture_->size();
  if (size.width <= 0 || size.height <= 0 || b.size.width <= 0 || b.size.height <= 0) return;
  const double sx = b.size.width / size.width, sy = b.size.height / size.height;
  // Fill takes the larger ratio and covers the bounds; other gravities take the smaller and fit
  // inside. A 640 x 480 picture in 320 x 480 bounds has ratios 0.5 and 1: 320 x 240 fitted, 640 x
  // 480 filled and clipped.
  const double s = videoGravity_ == kLayerVideoGravityResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
  const Size shown(size.width * s, size.height * s);
  ctx.saveGState();
  ctx.clipToRect(b);
  ctx.drawImage(*shownPicture_, Rect(b.midX() - shown.width / 2, b.midY() - shown.height / 2, shown.width, shown.height));
  ctx.restoreGState();
}

}  // namespace pf
