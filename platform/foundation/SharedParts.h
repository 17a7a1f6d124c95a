// pf::SharedParts — the shared instances a runtime object holds for an SDK,
// one per type, each made on first use by the factory its accessor passes;
// and pf::RuntimeSlot, where such a runtime object is found and replaced.
//
// SharedParts is thread-safe. A factory runs without the table's lock held,
// so it may ask for other parts; when two threads race on first use, the
// first instance stored wins and the other is dropped. clear() lets go of the
// parts one at a time, the latest made first, each outside the lock while the
// others stay in place, so that a part's destructor still finds the parts it
// was made with; one that a destructor makes anew goes in a later round.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Mutex.h"

namespace pf {

class SharedParts {
 public:
  SharedParts() = default;
  SharedParts(const SharedParts&) = delete;
  SharedParts& operator=(const SharedParts&) = delete;

  // The shared T, made by `make` when none is held.
  template <class T>
  std::shared_ptr<T> shared(const std::function<std::shared_ptr<T>()>& make) {
    return std::static_pointer_cast<T>(sharedErased(
        std::type_index(typeid(T)), [&make]() -> std::shared_ptr<void> { return make(); }));
  }
  // The same, made with T's default constructor.
  template <class T>
  std::shared_ptr<T> shared() {
    return shared<T>([] { return std::make_shared<T>(); });
  }
  // The shared T when one was made, else nullptr.
  template <class T>
  std::shared_ptr<T> existing() {
    return std::static_pointer_cast<T>(existingErased(std::type_index(typeid(T))));
  }
  // Lets go of the shared T (destroyed outside the lock when it was the
  // last holder); the next shared<T>() makes a new one.
  template <class T>
  void release() {
    releaseErased(std::type_index(typeid(T)));
  }

  // Lets go of every part, the latest made first (see above).
  void clear() PF_EXCLUDES(mutex_);

 private:
  std::shared_ptr<void> sharedErased(std::type_index type, const std::function<std::shared_ptr<void>()>& make)
      PF_EXCLUDES(mutex_);
  std::shared_ptr<void> existingErased(std::type_index type) PF_EXCLUDES(mutex_);
  void releaseErased(std::type_index type) PF_EXCLUDES(mutex_);

  struct Part {
    std::shared_ptr<void> instance;
    std::uint64_t made;  // the order parts were stored in
  };

  Mutex mutex_;
  std::unordered_map<std::type_index, Part> instances_ PF_GUARDED_BY(mutex_);
  std::uint64_t madeCount_ PF_GUARDED_BY(mutex_) = 0;
};

// Where a runtime class R finds its current object. reset() empties the old
// one while it is still current (R::clear(), so that its parts' destructors
// reach the old runtime's parts, not new ones), then puts a new R in place.
// Replaced runtimes are kept, never freed: current() hands out references
// that another thread may still be using. R makes this class a friend (its
// constructor and clear() may be private). Held by a function-local pointer
// that is never destroyed, since parts may be asked for while the process
// exits.
template <class R>
class RuntimeSlot {
 public:
  R& current() {
    if (R* runtime = current_.load(std::memory_order_acquire)) return *runtime;
    MutexLock lock(mutex_);
    R* runtime = current_.load(std::memory_order_relaxed);
    if (!runtime) {
      runtime = new R;
      current_.store(runtime, std::memory_order_release);
    }
    return *runtime;
  }

  // The slot's lock is only taken here and by the first current(), so the
  // old parts' destructors may ask for parts.
  void reset() {
    MutexLock lock(mutex_);
    if (R* old = current_.load(std::memory_order_relaxed)) {
      old->clear();
      replaced_.push_back(old);
    }
    current_.store(new R, std::memory_order_release);
  }

 private:
  std::atomic<R*> current_{nullptr};
  Mutex mutex_;  // makes the first runtime and serialises reset()
  std::vector<R*> replaced_ PF_GUARDED_BY(mutex_);
};

}  // namespace pf
