/*
 * Scrolls by moving the view's own bounds origin; the delegate hears only of an offset that
 * differs.
 */
#include "platform/uikit/ScrollView.h"

namespace pf {

ScrollView::ScrollView(const Rect& frame) : View(frame) { setClipsToBounds(true); }

void ScrollView::setContentOffset(Point offset, bool) {
  Rect b = bounds();
  if (b.origin == offset) return;
  setBounds(Rect(offset, b.size));
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

}  // namespace pf
