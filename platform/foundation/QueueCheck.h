// Debug-build checks that code runs on the queue that owns the data it
// touches.
//
//   PF_DCHECK_ON_QUEUE(condition) — `condition` says whether the calling code
//   runs on the owning queue (dispatch::isOnQueue, or an owner's own test).
//   When it is false in a debug build the failure is logged with the place
//   and the process aborts; in a release build (NDEBUG) the macro is nothing
//   and the condition is not evaluated, so it may be used on hot paths.
#pragma once

#include <memory>

namespace pf::dispatch {

class Queue;

// Is the calling code running on `q`, directly or through nested syncs
// (unlike isCurrent, which looks at the innermost queue only)? On the main
// thread, code outside any queue counts as running on the main queue.
bool isOnQueue(const std::shared_ptr<Queue>& q);

// Logs "dispatch: <what> ran off its queue (<file>:<line>)" and aborts.
[[noreturn]] void failQueueCheck(const char* what, const char* file, int line);

}  // namespace pf::dispatch

#if defined(NDEBUG)
#define PF_DCHECK_ON_QUEUE(condition) ((void)0)
#else
#define PF_DCHECK_ON_QUEUE(condition) \
  ((condition) ? (void)0 : ::pf::dispatch::failQueueCheck(#condition, __FILE__, __LINE__))
#endif
