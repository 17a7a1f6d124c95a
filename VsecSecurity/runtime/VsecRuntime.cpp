/*
 * Keeps the current runtime in a process-wide slot and hands out its credentials and named queues
 * under locks. Queues are created on first request and cached by name, credentials are copied out,
 * and clear() empties the runtime in a fixed order: shared parts first, then queues and
 * credentials.
 */
#include "VsecSecurity/runtime/VsecRuntime.h"

#include <utility>

namespace vsec {
namespace {

pf::RuntimeSlot<VsecRuntime>& slot() {
  // Never destroyed (see RuntimeSlot).
  static auto* s = new pf::RuntimeSlot<VsecRuntime>;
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
  // One lock spans both reads, so the id and key are those of a single moment, which appId()
  // followed by appKey() could not promise.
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

VsecRuntime& VsecRuntime::current() { return slot().current(); }

void VsecRuntime::reset() { slot().reset(); }

pf::dispatch::QueuePtr VsecRuntime::dispatchQueue(const std::string& label, bool concurrent) {
  pf::MutexLock lock(mutex_);
  // Indexing inserts a null entry for a new label, and the reference lets the new queue be stored
  // in place. A later call with another concurrent value gets the queue as first made.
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
    // Set up under the lock, so no other caller gets the queue before its limit is in place.
    queue->setMaxConcurrentOperationCount(maxConcurrent);
    queue->setName(name);
  }
  return queue;
}

void VsecRuntime::clear() {
  // Parts go first, while the named queues still exist for their destructors.
  pf::SharedParts::clear();
  std::unordered_map<std::string, pf::dispatch::QueuePtr> dispatchQueues;
  std::unordered_map<std::string, std::shared_ptr<pf::OperationQueue>> operationQueues;
  {
    pf::MutexLock lock(mutex_);
    // Swapped into locals so that the queues are released after the lock; a destructor asking this
    // runtime for a queue would otherwise meet the held mutex.
    dispatchQueues.swap(dispatchQueues_);
    operationQueues.swap(operationQueues_);
  }
  signing_.setAppId(std::nullopt);
  signing_.setAppKey(std::nullopt);
  signing_.setLastSigningTime("");
  // The queues go here; work still outstanding on them finishes.
}

}  // namespace vsec
