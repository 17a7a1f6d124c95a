/*
 * Ties a refresh control's spinner to a session task or connection operation. Each binding
 * function sets the spinner from the current state, then hands rebindViewToNotifications the
 * notifications to follow and the action for each. The two ht_ functions skip that and simply
 * queue a change on the main queue.
 */
#include "http/ui/UIRefreshControl+HTNetworking.h"

#include "http/ui/internal/HTNotificationNames.h"
#include "http/ui/internal/HTStateBinding.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"

namespace http::UIRefreshControlHT {
namespace {

// Has the signature the binding's action map needs. The cast holds because the binding passes back
// the same view it was given, here a RefreshControl.
void begin(pf::Object& control) { static_cast<pf::RefreshControl&>(control).beginRefreshing(); }
void end(pf::Object& control) { static_cast<pf::RefreshControl&>(control).endRefreshing(); }

}  // namespace

void setRefreshingWithStateOfTask(const std::shared_ptr<pf::RefreshControl>& control,
                                  const std::shared_ptr<pf::net::URLSessionTask>& task) {
  PF_DCHECK_ON_MAIN_THREAD();
  const std::vector<std::string> names = {internal::kTaskResume, internal::kTaskSuspend, internal::kTaskComplete};
  // A null or completed task leaves the spinner as it is, and the null sender passed below makes
  // the rebind remove the old observations without adding new ones.
  const bool live = task && task->state() != pf::net::URLSessionTaskState::Completed;
  if (live) {
    if (task->state() == pf::net::URLSessionTaskState::Running) {
      control->beginRefreshing();
    } else {
      control->endRefreshing();
    }
  }
  internal::rebindViewToNotifications(
      control, names, live ? task.get() : nullptr,
      {{internal::kTaskResume, begin}, {internal::kTaskSuspend, end}, {internal::kTaskComplete, end}});
}

void setRefreshingWithStateOfOperation(const std::shared_ptr<pf::RefreshControl>& control,
                                       const std::shared_ptr<HTURLConnectionOperation>& operation) {
  PF_DCHECK_ON_MAIN_THREAD();
  const std::vector<std::string> names = {internal::kOperationStart, internal::kOperationFinish};
  const bool live = operation && !operation->isFinished();
  if (live) {
    if (operation->isExecuting()) {
      control->beginRefreshing();
    } else {
      control->endRefreshing();
    }
  }
  internal::rebindViewToNotifications(control, names, live ? operation.get() : nullptr,
                                      {{internal::kOperationStart, begin}, {internal::kOperationFinish, end}});
}

// May be called off the main thread; the block's copy of the pointer keeps the control alive until
// it runs.
void ht_beginRefreshing(const std::shared_ptr<pf::RefreshControl>& control) {
  pf::dispatch::async(pf::dispatch::mainQueue(), [control] { control->beginRefreshing(); });
}

void ht_endRefreshing(const std::shared_ptr<pf::RefreshControl>& control) {
  pf::dispatch::async(pf::dispatch::mainQueue(), [control] { control->endRefreshing(); });
}

}  // namespace http::UIRefreshControlHT
