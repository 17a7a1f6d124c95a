/*
 * Stores the new fraction and animation flag, then asks for a redraw.
 */
#include "platform/uikit/ProgressView.h"

#include <cmath>

#include "platform/foundation/SequenceChecker.h"

namespace pf {

ProgressView::ProgressView(const Rect& frame) : View(frame) {}

void ProgressView::setProgress(float progress, bool animated) {
  PF_DCHECK_ON_MAIN_THREAD();
  // Must precede the clamp: NaN fails both comparisons and would be stored.
  if (std::isnan(progress)) progress = 0;
  progress_ = progress < 0 ? 0 : (progress > 1 ? 1 : progress);
  lastAnimated_ = animated;
  setNeedsDisplay();
}

}  // namespace pf
