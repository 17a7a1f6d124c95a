// pf::RecursiveMutex — a std::recursive_mutex that clang's thread-safety
// analysis can follow, beside pf::Mutex (see Mutex.h for the annotations).
#pragma once

#include <mutex>

#include "platform/foundation/Mutex.h"

namespace pf {

// A recursive mutex: the thread that holds it may take it again (each lock
// matched by an unlock). For locks whose guarded steps call one another.
class PF_CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() PF_ACQUIRE() { m_.lock(); }
  void unlock() PF_RELEASE() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

// Holds a RecursiveMutex for its scope.
class PF_SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& m) PF_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~RecursiveMutexLock() PF_RELEASE() { m_.unlock(); }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

 private:
  RecursiveMutex& m_;
};

}  // namespace pf
