#include "platform/uikit/RefreshControl.h"

#include "platform/uikit/MainThread.h"

namespace pf {

RefreshControl::RefreshControl() : Control(Rect()) {}

void RefreshControl::beginRefreshing() {
  assertMainThread("RefreshControl::beginRefreshing");
  refreshing_ = true;
}

void RefreshControl::endRefreshing() {
  assertMainThread("RefreshControl::endRefreshing");
  refreshing_ = false;
}

}  // namespace pf
