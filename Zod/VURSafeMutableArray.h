// VURSafeMutableArray — a small array whose every operation holds one
// recursive lock, so a compound step (lock(), several calls, unlock()) can be
// made atomic while single calls stay safe from any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/foundation/RecursiveMutex.h"

namespace zod {

template <class T>
class VURSafeMutableArray {
 public:
  static constexpr std::size_t kNotFound = std::numeric_limits<std::int64_t>::max();

  VURSafeMutableArray() = default;
  explicit VURSafeMutableArray(std::size_t capacity) { items_.reserve(capacity); }

  // Hold the array's lock across several calls. The lock is recursive, so
  // the calls in between take it again; the analysis cannot follow a lock
  // taken twice, so these two are not checked.
  void lock() PF_NO_THREAD_SAFETY_ANALYSIS { mutex_.lock(); }
  void unlock() PF_NO_THREAD_SAFETY_ANALYSIS { mutex_.unlock(); }

  std::size_t count() const {
    pf::RecursiveMutexLock g(mutex_);
    return items_.size();
  }
  std::optional<T> objectAtIndex(std::size_t i) const {
    pf::RecursiveMutexLock g(mutex_);
    if (i >= items_.size()) return std::nullopt;
    return items_[i];
  }
  std::optional<T> firstObject() const { return objectAtIndex(0); }
  std::optional<T> lastObject() const {
    pf::RecursiveMutexLock g(mutex_);
    if (items_.empty()) return std::nullopt;
    return items_.back();
  }
  void addObject(T v) {
    pf::RecursiveMutexLock g(mutex_);
    items_.push_back(std::move(v));
  }
  void insertObject(T v, std::size_t index) {
    pf::RecursiveMutexLock g(mutex_);
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())),
                  std::move(v));
  }
  void removeLastObject() {
    pf::RecursiveMutexLock g(mutex_);
    if (!items_.empty()) items_.pop_back();
  }
  void removeFirstObject() { removeObjectAtIndex(0); }
  void removeObjectAtIndex(std::size_t i) {
    pf::RecursiveMutexLock g(mutex_);
    if (i < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void replaceObjectAtIndex(std::size_t i, T v) {
    pf::RecursiveMutexLock g(mutex_);
    if (i < items_.size()) items_[i] = std::move(v);
  }
  void removeAllObjects() {
    pf::RecursiveMutexLock g(mutex_);
    items_.clear();
  }
  // Removes [location, min(location + length, count)); nothing when the
  // location is past the end or the length is 0.
  void removeObjectsInRange(std::size_t location, std::size_t length) {
    pf::RecursiveMutexLock g(mutex_);
    if (length == 0 || location >= items_.size()) return;
    const std::size_t end = std::min(items_.size(), location + std::min(length, items_.size()));
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(location),
                 items_.begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::size_t indexOfObject(const T& v) const {
    pf::RecursiveMutexLock g(mutex_);
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i] == v) return i;
    }
    return kNotFound;
  }
  // A copy of every element (under the lock).
  std::vector<T> snapshot() const {
    pf::RecursiveMutexLock g(mutex_);
    return items_;
  }

 private:
  mutable pf::RecursiveMutex mutex_;
  std::vector<T> items_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod
