// vsec::VsecRuntime — everything the security SDK keeps for the process, in
// one object that every library of the SDK reaches: the one shared instance
// of each facade, kit, clock and cache (device-id module, transaction-code
// facade, algorithm kit, network clock and time kit, image cache, message
// tables, keychain setting, storage random source, ...), the signing
// credentials of the security service's requests, and the SDK's own
// dispatch and operation queues. The SDK keeps no state outside it, only
// constants and the process's threads (the network thread, the SNTP
// association threads), which hold none of their own.
//
// Each facade's "shared instance" is taken from the current runtime, keyed
// by its type, and made on first use by the factory the facade passes.
//
// reset() puts a new, empty runtime in place: the next call of any shared
// accessor makes its part anew, so a test that calls it starts from a fresh
// process as far as the SDK can tell. First the old runtime, still current,
// lets go of its parts one at a time, the latest made first (as static
// objects go), so that a part's destructor still finds the parts it was
// made with; parts still held elsewhere live on with their holders, unseen
// by the new runtime. The old runtime object itself is kept, never freed,
// because current() hands out references that a caller on another thread
// may still be using.
//
// Thread-safe. A factory runs without the runtime's lock held, so it may
// itself ask for other shared instances; when two threads race on first
// use, the first instance stored wins and the other is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/SharedParts.h"

namespace vsec {

// The application id and key that requests to the security service are
// signed with by default, and the time text of the latest signing.
class VsecSigningCredentials {
 public:
  struct IdAndKey {
    std::optional<std::string> appId;
    std::optional<std::string> appKey;
  };

  std::optional<std::string> appId() const PF_EXCLUDES(mutex_);
  void setAppId(std::optional<std::string> appId) PF_EXCLUDES(mutex_);
  std::optional<std::string> appKey() const PF_EXCLUDES(mutex_);
  void setAppKey(std::optional<std::string> appKey) PF_EXCLUDES(mutex_);
  // Both, read at once.
  IdAndKey idAndKey() const PF_EXCLUDES(mutex_);
  std::string lastSigningTime() const PF_EXCLUDES(mutex_);
  void setLastSigningTime(std::string time) PF_EXCLUDES(mutex_);

 private:
  mutable pf::Mutex mutex_;
  std::optional<std::string> appId_ PF_GUARDED_BY(mutex_);
  std::optional<std::string> appKey_ PF_GUARDED_BY(mutex_);
  std::string lastTime_ PF_GUARDED_BY(mutex_);
};

class VsecRuntime : private pf::SharedParts {
 public:
  // The process's current runtime.
  static VsecRuntime& current();

  // Puts a new runtime in place and lets go of everything the old one held
  // (see above). For tests: call it on the main thread with nothing of the
  // SDK running.
  static void reset();

  // shared<T>(make), shared<T>(), existing<T>(), release<T>(): the
  // runtime's shared instances, one per type (see pf::SharedParts).
  // release<T>() is a facade's "destroy".
  using pf::SharedParts::existing;
  using pf::SharedParts::release;
  using pf::SharedParts::shared;

  // The signing credentials of this runtime.
  VsecSigningCredentials& signing() { return signing_; }

  // The runtime's dispatch queue labelled `label`, made on first use
  // (concurrent or serial as `concurrent` says at that first use).
  pf::dispatch::QueuePtr dispatchQueue(const std::string& label, bool concurrent) PF_EXCLUDES(mutex_);
  // The runtime's operation queue named `name`, made on first use with
  // `maxConcurrent` operations at most at once.
  std::shared_ptr<pf::OperationQueue> operationQueue(const std::string& name, long maxConcurrent)
      PF_EXCLUDES(mutex_);

  VsecRuntime(const VsecRuntime&) = delete;
  VsecRuntime& operator=(const VsecRuntime&) = delete;

 private:
  friend class pf::RuntimeSlot<VsecRuntime>;
  VsecRuntime() = default;
  void clear() PF_EXCLUDES(mutex_);

  pf::Mutex mutex_;  // guards the named queues
  std::unordered_map<std::string, pf::dispatch::QueuePtr> dispatchQueues_ PF_GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::shared_ptr<pf::OperationQueue>> operationQueues_
      PF_GUARDED_BY(mutex_);
  VsecSigningCredentials signing_;
};

}  // namespace vsec
