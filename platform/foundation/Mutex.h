// pf::Mutex — a std::mutex that clang's thread-safety analysis can follow.
//
// Data a lock protects is declared PF_GUARDED_BY(lock_); a function that
// expects the caller to hold a lock says PF_REQUIRES(lock_); a function that
// takes the lock itself says PF_EXCLUDES(lock_). A clang build with
// -Wthread-safety (scripts/test) then checks every access at compile time;
// with other compilers the annotations compile to nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define PF_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define PF_THREAD_ANNOTATION(x)
#endif

#define PF_CAPABILITY(x) PF_THREAD_ANNOTATION(capability(x))
#define PF_SCOPED_CAPABILITY PF_THREAD_ANNOTATION(scoped_lockable)
#define PF_GUARDED_BY(x) PF_THREAD_ANNOTATION(guarded_by(x))
#define PF_PT_GUARDED_BY(x) PF_THREAD_ANNOTATION(pt_guarded_by(x))
#define PF_ACQUIRED_BEFORE(...) PF_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define PF_ACQUIRED_AFTER(...) PF_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define PF_REQUIRES(...) PF_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define PF_ACQUIRE(...) PF_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define PF_RELEASE(...) PF_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define PF_TRY_ACQUIRE(...) PF_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define PF_EXCLUDES(...) PF_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define PF_RETURN_CAPABILITY(x) PF_THREAD_ANNOTATION(lock_returned(x))
#define PF_NO_THREAD_SAFETY_ANALYSIS PF_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace pf {

class PF_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() PF_ACQUIRE() { m_.lock(); }
  void unlock() PF_RELEASE() { m_.unlock(); }
  bool try_lock() PF_TRY_ACQUIRE(true) { return m_.try_lock(); }

  // For std::condition_variable, which needs the std::mutex itself. Waiting
  // releases and retakes the lock inside the call, which the analysis
  // cannot see; the caller holds it before and after.
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope.
class PF_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) PF_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() PF_RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

// A condition variable for pf::Mutex. wait() is called with the mutex held
// and returns with it held (it is released while waiting); loop on the
// condition around it.
class CondVar {
 public:
  void wait(Mutex& m) PF_REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.native(), std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // False when the time ran out.
  template <class Rep, class Period>
  bool waitFor(Mutex& m, std::chrono::duration<Rep, Period> timeout) PF_REQUIRES(m) {
    std::unique_lock<std::mutex> lock(m.native(), std::adopt_lock);
    bool signalled = cv_.wait_for(lock, timeout) == std::cv_status::no_timeout;
    lock.release();
    return signalled;
  }
  void notifyOne() { cv_.notify_one(); }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace pf
