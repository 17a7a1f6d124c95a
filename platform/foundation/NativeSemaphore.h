// pf::NativeSemaphore — the kernel's counting semaphore, for a thread that
// sleeps until another one hands it something.
//
// A thread woken from a condition variable takes its mutex back marked as
// contended, so releasing it costs one more futex call on every hand-off;
// a woken semaphore waiter holds nothing and returns at once. A post made
// before the wait begins is kept: the wait then returns without sleeping.
//
// Any thread may post and wait. The semaphore must outlive every call on
// it: when a woken waiter may free the owner, the poster keeps the owner
// alive (a shared_ptr) until its post has returned.
// Waits are on CLOCK_MONOTONIC (std::chrono::steady_clock) and go on after
// a signal handler runs on the waiting thread.
#pragma once

#include <semaphore.h>

#include <chrono>

namespace pf {

class NativeSemaphore {
 public:
  NativeSemaphore();
  ~NativeSemaphore();
  NativeSemaphore(const NativeSemaphore&) = delete;
  NativeSemaphore& operator=(const NativeSemaphore&) = delete;

  void post();
  // Takes one post, sleeping until there is one.
  void wait();
  // Takes one post if there is one; false when there was none.
  bool tryWait();
  // Takes one post, sleeping until there is one or `deadline` has passed;
  // false when the time ran out.
  bool waitUntil(std::chrono::steady_clock::time_point deadline);

 private:
  sem_t sem_;
};

}  // namespace pf
