// Refresh controls that spin while a session task or a connection operation
// runs: the binding sets the control from the argument's state at once
// (caller's thread, the main thread), then follows its start and end
// notifications on the main queue. Each binding replaces the control's
// previous binding of the same kind; a null or ended argument only removes
// it.
#pragma once

#include <memory>

#include "http/HTURLConnectionOperation.h"
#include "platform/net/URLSession.h"
#include "platform/uikit/RefreshControl.h"

namespace http::UIRefreshControlHT {

// Running: refreshing; suspended (or cancelling): not, until it resumes.
void setRefreshingWithStateOfTask(const std::shared_ptr<pf::RefreshControl>& control,
                                  const std::shared_ptr<pf::net::URLSessionTask>& task);
// Executing: refreshing; otherwise not, until it starts.
void setRefreshingWithStateOfOperation(const std::shared_ptr<pf::RefreshControl>& control,
                                       const std::shared_ptr<HTURLConnectionOperation>& operation);
// beginRefreshing / endRefreshing on the main queue, later.
void ht_beginRefreshing(const std::shared_ptr<pf::RefreshControl>& control);
void ht_endRefreshing(const std::shared_ptr<pf::RefreshControl>& control);

}  // namespace http::UIRefreshControlHT
