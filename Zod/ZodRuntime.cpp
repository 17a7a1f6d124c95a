#include "Zod/ZodRuntime.h"

#include <atomic>
#include <vector>

namespace zod {
namespace {

// Where the current runtime is found. The runtimes that reset() replaced
// are kept here too, never freed (see ZodRuntime.h).
struct ZodRuntimeSlot {
  std::atomic<ZodRuntime*> current{nullptr};
  pf::Mutex mutex;  // makes the first runtime and serialises reset()
  std::vector<ZodRuntime*> replaced PF_GUARDED_BY(mutex);
};

ZodRuntimeSlot& slot() {
  // Never destroyed: shared instances may be asked for while the process
  // exits (from other threads' last callbacks).
  static ZodRuntimeSlot* s = new ZodRuntimeSlot;
  return *s;
}

}  // namespace

ZodRuntime& ZodRuntime::current() {
  ZodRuntimeSlot& s = slot();
  if (ZodRuntime* runtime = s.current.load(std::memory_order_acquire)) return *runtime;
  pf::MutexLock lock(s.mutex);
  ZodRuntime* runtime = s.current.load(std::memory_order_relaxed);
  if (!runtime) {
    runtime = new ZodRuntime;
    s.current.store(runtime, std::memory_order_release);
  }
  return *runtime;
}

void ZodRuntime::reset() {
  ZodRuntimeSlot& s = slot();
  pf::MutexLock lock(s.mutex);
  // Emptied while still current, so that the parts' destructors reach the
  // old runtime's parts, not new ones. The slot's lock is only taken here
  // and by the first current(), so destructors may ask for parts.
  if (ZodRuntime* old = s.current.load(std::memory_order_relaxed)) {
    old->clear();
    s.replaced.push_back(old);
  }
  s.current.store(new ZodRuntime, std::memory_order_release);
}

std::shared_ptr<void> ZodRuntime::sharedErased(std::type_index type,
                                                const std::function<std::shared_ptr<void>()>& make) {
  {
    pf::MutexLock lock(mutex_);
    auto it = instances_.find(type);
    if (it != instances_.end()) return it->second.instance;
  }
  std::shared_ptr<void> made = make();
  pf::MutexLock lock(mutex_);
  auto [it, inserted] = instances_.try_emplace(type, Part{std::move(made), madeCount_});
  if (inserted) ++madeCount_;
  return it->second.instance;
}

std::shared_ptr<void> ZodRuntime::existingErased(std::type_index type) {
  pf::MutexLock lock(mutex_);
  auto it = instances_.find(type);
  return it == instances_.end() ? nullptr : it->second.instance;
}

void ZodRuntime::releaseErased(std::type_index type) {
  std::shared_ptr<void> old;
  {
    pf::MutexLock lock(mutex_);
    auto it = instances_.find(type);
    if (it == instances_.end()) return;
    old = std::move(it->second.instance);
    instances_.erase(it);
  }
  // Destroyed here, outside the lock (see clear()).
}

void ZodRuntime::clear() {
  // The latest part first, each let go outside the lock while the others
  // stay in place: its destructor may ask for them. One that a destructor
  // makes anew meanwhile goes in a later round.
  for (;;) {
    std::shared_ptr<void> part;
    {
      pf::MutexLock lock(mutex_);
      if (instances_.empty()) break;
      auto latest = instances_.begin();
      for (auto it = instances_.begin(); it != instances_.end(); ++it) {
        if (it->second.made > latest->second.made) latest = it;
      }
      part = std::move(latest->second.instance);
      instances_.erase(latest);
    }
    part.reset();
  }
}

}  // namespace zod
