#include "VsecSecurity/tsc/identity/VsecRuntime.h"

#include <utility>

namespace vsec {

VsecRuntime& VsecRuntime::current() {
  // Never destroyed: shared instances may be asked for while the process
  // exits (from other threads' last callbacks).
  static VsecRuntime* runtime = new VsecRuntime;
  return *runtime;
}

void VsecRuntime::reset() { current().clear(); }

std::shared_ptr<void> VsecRuntime::sharedErased(std::type_index type,
                                                const std::function<std::shared_ptr<void>()>& make) {
  {
    pf::MutexLock lock(mutex_);
    auto it = instances_.find(type);
    if (it != instances_.end()) return it->second;
  }
  std::shared_ptr<void> made = make();
  pf::MutexLock lock(mutex_);
  auto [it, inserted] = instances_.emplace(type, std::move(made));
  return it->second;
}

std::shared_ptr<void> VsecRuntime::existingErased(std::type_index type) {
  pf::MutexLock lock(mutex_);
  auto it = instances_.find(type);
  return it == instances_.end() ? nullptr : it->second;
}

void VsecRuntime::releaseErased(std::type_index type) {
  std::shared_ptr<void> old;
  {
    pf::MutexLock lock(mutex_);
    auto it = instances_.find(type);
    if (it == instances_.end()) return;
    old = std::move(it->second);
    instances_.erase(it);
  }
  // Destroyed here, outside the lock (see clear()).
}

void VsecRuntime::clear() {
  std::unordered_map<std::type_index, std::shared_ptr<void>> old;
  {
    pf::MutexLock lock(mutex_);
    old.swap(instances_);
  }
  // Instances are destroyed here, outside the lock: their destructors may
  // ask the runtime for others.
}

}  // namespace vsec
