/*
 * Keeps one type-erased instance per type in a table behind one lock, numbered in the order of
 * storing. Lookups hand out shared ownership, so a part taken out of the table lives on while a
 * caller holds it. Releasing and clearing move the instance out under the lock and drop it
 * afterwards.
 */
#include "platform/foundation/SharedParts.h"

#include <utility>

namespace pf {

std::shared_ptr<void> SharedParts::sharedErased(std::type_index type,
                                                const std::function<std::shared_ptr<void>()>& make) {
  {
    MutexLock lock(mutex_);
    auto it = instances_.find(type);
    if (it != instances_.end()) return it->second.instance;
  }
  std::shared_ptr<void> made = make();
  MutexLock lock(mutex_);
  // Another thread may have stored this type while make() ran; its part then stays. If A's factory
  // asks for B, B is stored as 0 and A as 1, so clear() drops A first.
  auto [it, inserted] = instances_.try_emplace(type, Part{std::move(made), madeCount_});
  if (inserted) ++madeCount_;
  return it->second.instance;
}

std::shared_ptr<void> SharedParts::existingErased(std::type_index type) {
  MutexLock lock(mutex_);
  auto it = instances_.find(type);
  return it == instances_.end() ? nullptr : it->second.instance;
}

void SharedParts::releaseErased(std::type_index type) {
  std::shared_ptr<void> old;
  {
    MutexLock lock(mutex_);
    auto it = instances_.find(type);
    if (it == instances_.end()) return;
    old = std::move(it->second.instance);
    instances_.erase(it);
  }
  // Destroyed here, outside the lock (see clear()).
}

void SharedParts::clear() {
  for (;;) {
    std::shared_ptr<void> part;
    {
      MutexLock lock(mutex_);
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

}  // namespace pf
