/*
 * Ties an activity indicator view to the progress of a session task or a connection operation.
 * Both binding functions set the view from the present state, then pass rebindViewToNotifications
 * a table that maps each notification to begin() or end(). The ht_ functions are separate: they
 * only queue a start or stop on the main queue.
 */
#include "http/ui/UIActivityIndicatorView+HTNetworking.h"

#include "http/ui/internal/HTNotificationNames.h"
#include "http/ui/internal/HTStateBinding.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"

namespace http::UIActivityIndicatorViewHT {
namespace {

// The cast is unchecked, so begin() and end() may only be registered for an ActivityIndicatorView;
// the bindings below guarantee that by their parameter type.
void begin(pf::Object& view) { static_cast<pf::ActivityIndicatorView&>(view).startAnimating(); }
void end(pf::Object& view) { static_cast<pf::ActivityIndicatorView&>(view).stopAnimating(); }

}  // namespace

void setAnimatingWithStateOfTask(const std::shared_ptr<pf::ActivityIndicatorView>& view,
                                 const std::shared_ptr<pf::net::URLSessionTask>& task) {
  PF_DCHECK_ON_MAIN_THREAD();
  const std::vector<std::string> names = {internal::kTaskResume, internal::kTaskSuspend, internal::kTaskComplete};
  // A null or completed task is not live: the view's animation is left as it is and no sender is
  // passed on below.
  const bool live = task && task->state() != pf::net::URLSessionTaskState::Completed;
  if (live) {
    if (task->state() == pf::net::URLSessionTaskState::Running) {
      view->startAnimating();
    } else {
      // Any live state other than Running, a suspended task for one, stops the view until a resume
      // notification.
      view->stopAnimating();
    }
  }
  internal::rebindViewToNotifications(
      view, names, live ? task.get() : nullptr,
      {{internal::kTaskResume, begin}, {internal::kTaskSuspend, end}, {internal::kTaskComplete, end}});
}

void setAnimatingWithStateOfOperation(const std::shared_ptr<pf::ActivityIndicatorView>& view,
                                      const std::shared_ptr<HTURLConnectionOperation>& operation) {
  PF_DCHECK_ON_MAIN_THREAD();
  const std::vector<std::string> names = {internal::kOperationStart, internal::kOperationFinish};
  // An operation that is waiting to start is live but not executing, so the view stops now and
  // starts with the operation's start notification.
  const bool live = operation && !operation->isFinished();
  if (live) {
    if (operation->isExecuting()) {
      view->startAnimating();
    } else {
      view->stopAnimating();
    }
  }
  internal::rebindViewToNotifications(view, names, live ? operation.get() : nullptr,
                                      {{internal::kOperationStart, begin}, {internal::kOperationFinish, end}});
}

void ht_startAnimating(const std::shared_ptr<pf::ActivityIndicatorView>& view) {
  // The block holds the view strongly, so it still exists when the main queue gets to it.
  pf::dispatch::async(pf::dispatch::mainQueue(), [view] { view->startAnimating(); });
}

void ht_stopAnimating(const std::shared_ptr<pf::ActivityIndicatorView>& view) {
  pf::dispatch::async(pf::dispatch::mainQueue(), [view] { view->stopAnimating(); });
}

}  // namespace http::UIActivityIndicatorViewHT
