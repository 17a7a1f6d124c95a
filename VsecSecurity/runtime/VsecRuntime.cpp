#include "VsecSecurity/runtime/VsecRuntime.h"

#include <atomic>
#include <utility>
#include <vector>

namespace vsec {
namespace {

// Where the current runtime is found. The runtimes that reset() replaced
// are kept here too, never freed (see VsecRuntime.h).
struct RuntimeSlot {
  std::atomic<VsecRuntime*> current{nullptr};
  pf::Mutex mutex;  // makes the first runtime and serialises reset()
  std::vector<VsecRuntime*> replaced PF_GUARDED_BY(mutex);
};

RuntimeSlot& slot() {
  // Never destroyed: shared instances may be asked for while the process
  // exits (from other threads' last callbacks).
  static RuntimeSlot* s = new RuntimeSlot;
  return *s;
}

}  // namespace

// ---------------------------------------------------------------------------
// VsecSigningCredentials

std::optional<std::string> VsecSigningCredentials::appId() const {
  pf::MutexLock lock(mutex_);
  return appId_;
}

void VsecSigningCredentials::setAppId(std::optional<std::string> appId) {
  pf::MutexLock lock(mutex_);
  appId_ = std::move(appId);
}

std::optional<std::string> VsecSigningCredentials::appKey() const {
  pf::MutexLock lock(mutex_);
  return appKey_;
}

void VsecSigningCredentials::setAppKey(std::optional<std::string> appKey) {
  pf::MutexLock lock(mutex_);
  appKey_ = std::move(appKey);
}

VsecSigningCredentials::IdAndKey VsecSigningCredentials::idAndKey() const {
  pf::MutexLock lock(mutex_);
  return {appId_, appKey_};
}

std::string VsecSigningCredentials::lastSigningTime() const {
  pf::MutexLock lock(mutex_);
  return lastTime_;
}

void VsecSigningCredentials::setLastSigningTime(std::string time) {
  pf::MutexLock lock(mutex_);
  lastTime_ = std::move(time);
}

// ---------------------------------------------------------------------------
// VsecRuntime

VsecRuntime& VsecRuntime::current() {
  RuntimeSlot& s = slot();
  if (VsecRuntime* runtime = s.current.load(std::memory_order_acquire)) return *runtime;
  pf::MutexLock lock(s.mutex);
  VsecRuntime* runtime = s.current.load(std::memory_order_relaxed);
  if (!runtime) {
    runtime = new VsecRuntime;
    s.current.store(runtime, std::memory_order_release);
  }
  return *runtime;
}

void VsecRuntime::reset() {
  RuntimeSlot& s = slot();
  pf::MutexLock lock(s.mutex);
  // Emptied while still current, so that the parts' destructors reach the
  // old runtime's parts, not new ones. The slot's lock is only taken here
  // and by the first current(), so destructors may ask for parts.
  if (VsecRuntime* old = s.current.load(std::memory_order_relaxed)) {
    old->clear();
    s.replaced.push_back(old);
  }
  s.current.store(new VsecRuntime, std::memory_order_release);
}

std::shared_ptr<void> VsecRuntime::sharedErased(std::type_index type,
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

std::shared_ptr<void> VsecRuntime::existingErased(std::type_index type) {
  pf::MutexLock lock(mutex_);
  auto it = instances_.find(type);
  return it == instances_.end() ? nullptr : it->second.instance;
}

void VsecRuntime::releaseErased(std::type_index type) {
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

pf::dispatch::QueuePtr VsecRuntime::dispatchQueue(const std::string& label, bool concurrent) {
  pf::MutexLock lock(mutex_);
  pf::dispatch::QueuePtr& queue = dispatchQueues_[label];
  if (!queue) {
    queue = concurrent ? pf::dispatch::createConcurrentQueue(label) : pf::dispatch::createSerialQueue(label);
  }
  return queue;
}

std::shared_ptr<pf::OperationQueue> VsecRuntime::operationQueue(const std::string& name, long maxConcurrent) {
  pf::MutexLock lock(mutex_);
  std::shared_ptr<pf::OperationQueue>& queue = operationQueues_[name];
  if (!queue) {
    queue = std::make_shared<pf::OperationQueue>();
    queue->setMaxConcurrentOperationCount(maxConcurrent);
    queue->setName(name);
  }
  return queue;
}

void VsecRuntime::clear() {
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
  std::unordered_map<std::string, pf::dispatch::QueuePtr> dispatchQueues;
  std::unordered_map<std::string, std::shared_ptr<pf::OperationQueue>> operationQueues;
  {
    pf::MutexLock lock(mutex_);
    dispatchQueues.swap(dispatchQueues_);
    operationQueues.swap(operationQueues_);
  }
  signing_.setAppId(std::nullopt);
  signing_.setAppKey(std::nullopt);
  signing_.setLastSigningTime("");
  // The queues go here; work still outstanding on them finishes.
}

}  // namespace vsec
