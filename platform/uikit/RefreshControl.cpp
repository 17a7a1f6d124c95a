/*
 * Flips one flag on the main thread; repeating a call leaves the state as it was.
 */
#include "platform/uikit/RefreshControl.h"

#include "platform/foundation/SequenceChecker.h"

namespace pf {

RefreshControl::RefreshControl() : Control(Rect()) {}

void RefreshControl::beginRefreshing() {
  PF_DCHECK_ON_MAIN_THREAD();
  refreshing_ = true;
}

void RefreshControl::endRefreshing() {
  PF_DCHECK_ON_MAIN_THREAD();
  refreshing_ = false;
}

}  // namespace pf
