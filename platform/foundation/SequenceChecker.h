// pf::SequenceChecker — a debug-build check that an object is used only on
// the thread or queue it belongs to.
//
//   class Store {
//    public:
//     explicit Store(dispatch::QueuePtr queue) : queue_(std::move(queue)) {
//       PF_BIND_SEQUENCE_TO_QUEUE(sequence_, queue_);
//     }
//     void put(std::string key) { PF_DCHECK_CALLED_ON_VALID_SEQUENCE(sequence_); ... }
//    private:
//     dispatch::QueuePtr queue_;
//     PF_SEQUENCE_CHECKER(sequence_);
//   };
//
// A checker is bound to a queue (PF_BIND_SEQUENCE_TO_QUEUE: the calling code
// must run on it, directly or through nested syncs), to the main thread
// (PF_BIND_SEQUENCE_TO_MAIN_THREAD), or, when nothing bound it, to its first
// checked caller: the innermost serial queue that caller runs on, the main
// thread outside any queue, else the caller's thread. PF_UNBIND_SEQUENCE
// lets the next caller bind it anew (an object made on one thread and handed
// to another). A copied or moved checker starts unbound: the copy is a new
// object, used wherever its owner puts it.
//
// Classes that live on the main thread need no member:
// PF_DCHECK_ON_MAIN_THREAD() at the top of each public operation.
//
// In a debug build a failed check logs "dispatch: <function> ran off <where>
// (<file>:<line>)" and aborts (QueueCheck.h). In a release build (NDEBUG) the
// member is an empty [[no_unique_address]] one, so it adds nothing to its
// class, and the macros are nothing: their arguments are not evaluated.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/QueueCheck.h"

namespace pf {

// The debug build's checker.
class SequenceCheckerImpl {
 public:
  SequenceCheckerImpl() = default;
  SequenceCheckerImpl(const SequenceCheckerImpl&) {}
  SequenceCheckerImpl& operator=(const SequenceCheckerImpl&) { return *this; }

  void bindToQueue(const std::shared_ptr<dispatch::Queue>& queue) PF_EXCLUDES(mutex_);
  void bindToMainThread() PF_EXCLUDES(mutex_);
  void unbind() PF_EXCLUDES(mutex_);
  // Binds an unbound checker to the caller; then says whether the caller
  // runs where the checker is bound.
  bool calledOnValidSequence() const PF_EXCLUDES(mutex_);
  // calledOnValidSequence, or the failure naming `function` and the place.
  void check(const char* function, const char* file, int line) const PF_EXCLUDES(mutex_);

 private:
  enum class Binding { None, Queue, Thread };
  // Binds to the caller when unbound; true when the caller is where bound.
  bool validLocked() const PF_REQUIRES(mutex_);

  mutable Mutex mutex_;
  mutable Binding binding_ PF_GUARDED_BY(mutex_) = Binding::None;
  // Compared only: the queue may be gone by the time of a check.
  mutable const dispatch::Queue* queue_ PF_GUARDED_BY(mutex_) = nullptr;
  mutable std::thread::id thread_ PF_GUARDED_BY(mutex_);
  // What a failure names: "the main thread", "the queue \"LABEL\"", "its thread".
  mutable std::string where_ PF_GUARDED_BY(mutex_);
};

// The release build's checker: no state, no work.
class SequenceCheckerDoNothing {
 public:
  void bindToQueue(const std::shared_ptr<dispatch::Queue>&) {}
  void bindToMainThread() {}
  void unbind() {}
  bool calledOnValidSequence() const { return true; }
  void check(const char*, const char*, int) const {}
};

#if defined(NDEBUG)
using SequenceChecker = SequenceCheckerDoNothing;
#else
using SequenceChecker = SequenceCheckerImpl;
#endif

}  // namespace pf

#define PF_SEQUENCE_CHECKER(name) [[no_unique_address]] ::pf::SequenceChecker name

#if defined(NDEBUG)
#define PF_BIND_SEQUENCE_TO_QUEUE(name, queue) ((void)0)
#define PF_BIND_SEQUENCE_TO_MAIN_THREAD(name) ((void)0)
#define PF_UNBIND_SEQUENCE(name) ((void)0)
#define PF_DCHECK_CALLED_ON_VALID_SEQUENCE(name) ((void)0)
#define PF_DCHECK_ON_MAIN_THREAD() ((void)0)
#else
#define PF_BIND_SEQUENCE_TO_QUEUE(name, queue) (name).bindToQueue(queue)
#define PF_BIND_SEQUENCE_TO_MAIN_THREAD(name) (name).bindToMainThread()
#define PF_UNBIND_SEQUENCE(name) (name).unbind()
#define PF_DCHECK_CALLED_ON_VALID_SEQUENCE(name) (name).check(__func__, __FILE__, __LINE__)
#define PF_DCHECK_ON_MAIN_THREAD()                                                              \
  (::pf::dispatch::onMainThread() ? (void)0                                                     \
                                  : ::pf::dispatch::failSequenceCheck(__func__, "the main thread", \
                                                                      __FILE__, __LINE__))
#endif
