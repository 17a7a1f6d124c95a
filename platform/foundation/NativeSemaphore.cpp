#include "platform/foundation/NativeSemaphore.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <ctime>

namespace pf {

NativeSemaphore::NativeSemaphore() {
  [[maybe_unused]] const int rc = sem_init(&sem_, 0, 0);
  assert(rc == 0);
}

NativeSemaphore::~NativeSemaphore() { sem_destroy(&sem_); }

void NativeSemaphore::post() {
  // Fails only past SEM_VALUE_MAX posts nobody has taken.
  [[maybe_unused]] const int rc = sem_post(&sem_);
  assert(rc == 0);
}

// The calls fail otherwise only on a semaphore that is not one (EINVAL).

void NativeSemaphore::wait() {
  while (sem_wait(&sem_) != 0 && errno == EINTR) {
  }
}

bool NativeSemaphore::tryWait() {
  for (;;) {
    if (sem_trywait(&sem_) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool NativeSemaphore::waitUntil(std::chrono::steady_clock::time_point deadline) {
  using namespace std::chrono;
  // steady_clock is CLOCK_MONOTONIC. A deadline before the clock's start
  // has passed already; the wait still takes a post that is there.
  const nanoseconds since = std::max(deadline.time_since_epoch(), steady_clock::duration::zero());
  const auto secs = duration_cast<seconds>(since);
  timespec at{};
  at.tv_sec = static_cast<time_t>(secs.count());
  at.tv_nsec = static_cast<long>((since - secs).count());
  // The deadline is absolute, so a wait cut short by a signal handler goes
  // on with only the time that is left.
  for (;;) {
    if (sem_clockwait(&sem_, CLOCK_MONOTONIC, &at) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace pf
