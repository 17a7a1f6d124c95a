// pf::RefreshControl — the pull-to-refresh control (UIRefreshControl), as
// state: refreshing or not. Beginning or ending refreshing by code sends no
// control events (only a user's pull would send ValueChanged). Main thread
// only.
#pragma once

#include "platform/uikit/Control.h"

namespace pf {

class RefreshControl : public Control {
 public:
  RefreshControl();
  std::string className() const override { return "UIRefreshControl"; }

  bool isRefreshing() const { return refreshing_; }
  void beginRefreshing();
  void endRefreshing();

 private:
  bool refreshing_ = false;
};

}  // namespace pf
