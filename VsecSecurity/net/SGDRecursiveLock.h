// vsec::SGDRecursiveLock — a named recursive lock that clang's thread-safety
// analysis can follow (the operations' "com.htnetworking.networking.operation.lock").
//
// Recursive because an operation's guarded steps call one another (resume
// calls start, cancel runs inside pause) while the same thread holds it.
#pragma once

#include <mutex>
#include <string>

#include "platform/foundation/Mutex.h"

namespace vsec {

class PF_CAPABILITY("mutex") SGDRecursiveLock {
 public:
  SGDRecursiveLock() = default;
  SGDRecursiveLock(const SGDRecursiveLock&) = delete;
  SGDRecursiveLock& operator=(const SGDRecursiveLock&) = delete;

  void lock() PF_ACQUIRE() { m_.lock(); }
  void unlock() PF_RELEASE() { m_.unlock(); }
  void setName(std::string name) { name_ = std::move(name); }
  const std::string& name() const { return name_; }

 private:
  std::recursive_mutex m_;
  std::string name_;
};

// Holds an SGDRecursiveLock for its scope.
class PF_SCOPED_CAPABILITY SGDLockHolder {
 public:
  explicit SGDLockHolder(SGDRecursiveLock& l) PF_ACQUIRE(l) : l_(l) { l_.lock(); }
  ~SGDLockHolder() PF_RELEASE() { l_.unlock(); }
  SGDLockHolder(const SGDLockHolder&) = delete;
  SGDLockHolder& operator=(const SGDLockHolder&) = delete;

 private:
  SGDRecursiveLock& l_;
};

}  // namespace vsec
