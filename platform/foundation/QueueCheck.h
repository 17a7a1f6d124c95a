// Debug-build checks that code runs on the queue that owns the data it
// touches.
//
//   PF_DCHECK_ON_QUEUE(condition) — `condition` says whether the calling code
//   runs on the owning queue (dispatch::isOnQueue, or an owner's own test).
//   When it is false in a debug build the failure is logged with the place
//   and the process aborts; in a release build (NDEBUG) the macro is nothing
//   and the condition is not evaluated, so it may be used on hot paths.
//
// SequenceChecker.h builds on these for objects that belong to one thread or
// queue (PF_DCHECK_ON_MAIN_THREAD, PF_DCHECK_CALLED_ON_VALID_SEQUENCE).
#pragma once

#include <memory>

namespace pf::dispatch {

class Queue;

// Is the calling code running on `q`, directly or through nested syncs
// (unlike isCurrent, which looks at the innermost queue only)? On the main
// thread, code outside any queue counts as running on the main queue.
bool isOnQueue(const std::shared_ptr<Queue>& q);
// The same by the queue's address, which is only compared: `q` may be gone.
bool isOnQueue(const Queue* q);
// Is the calling code on the main thread?
bool onMainThread();

// The innermost serial queue (or the main queue) the calling code runs on,
// through nested syncs; on the main thread outside any queue, the main
// queue; null elsewhere (a plain thread, a concurrent queue's task).
const Queue* currentSerialQueue();

// Logs "dispatch: <what> ran off <where> (<file>:<line>)" and aborts.
[[noreturn]] void failSequenceCheck(const char* what, const char* where, const char* file,
                                    int line);
// failSequenceCheck with `where` "its queue".
[[noreturn]] void failQueueCheck(const char* what, const char* file, int line);

}  // namespace pf::dispatch

#if defined(NDEBUG)
#define PF_DCHECK_ON_QUEUE(condition) ((void)0)
#else
#define PF_DCHECK_ON_QUEUE(condition) \
  ((condition) ? (void)0 : ::pf::dispatch::failQueueCheck(#condition, __FILE__, __LINE__))
#endif
