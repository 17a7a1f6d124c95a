#include "platform/uikit/ProgressView.h"

#include <cmath>

#include "platform/uikit/MainThread.h"

namespace pf {

ProgressView::ProgressView(const Rect& frame) : View(frame) {}

void ProgressView::setProgress(float progress, bool animated) {
  assertMainThread("ProgressView::setProgress");
  if (std::isnan(progress)) progress = 0;
  progress_ = progress < 0 ? 0 : (progress > 1 ? 1 : progress);
  lastAnimated_ = animated;
  setNeedsDisplay();
}

}  // namespace pf
