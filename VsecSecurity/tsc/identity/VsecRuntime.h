// vsec::VsecRuntime — the security SDK's process-wide state: the one shared
// instance of each facade and kit (device-id module, transaction-code
// facade, algorithm kit, user-token kit, ...).
//
// Each facade's "shared instance" is taken from the current runtime, keyed
// by its type, and made on first use by the factory the facade passes. The
// SDK keeps no other singleton state, so a test that calls reset() starts
// from a fresh process as far as the SDK can tell: instances made earlier
// are let go (held on by whoever still has them) and the next call makes
// new ones.
//
// Thread-safe. A factory runs without the runtime's lock held, so it may
// itself ask for other shared instances; when two threads race on first
// use, the first instance stored wins and the other is dropped.
#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

#include "platform/foundation/Mutex.h"

namespace vsec {

class VsecRuntime {
 public:
  // The process's runtime.
  static VsecRuntime& current();

  // Lets go of every shared instance; the next shared<T>() makes new ones.
  // For tests: call it on the main thread with nothing of the SDK running.
  static void reset();

  // The shared T, made by `make` when the runtime holds none.
  template <class T>
  std::shared_ptr<T> shared(const std::function<std::shared_ptr<T>()>& make) {
    return std::static_pointer_cast<T>(sharedErased(
        std::type_index(typeid(T)), [&make]() -> std::shared_ptr<void> { return make(); }));
  }

  // The shared T when one was made, else nullptr (made by no one).
  template <class T>
  std::shared_ptr<T> existing() {
    return std::static_pointer_cast<T>(existingErased(std::type_index(typeid(T))));
  }

  // Lets go of the shared T (a facade's "destroy"); the next shared<T>()
  // makes a new one.
  template <class T>
  void release() {
    releaseErased(std::type_index(typeid(T)));
  }

  VsecRuntime(const VsecRuntime&) = delete;
  VsecRuntime& operator=(const VsecRuntime&) = delete;

 private:
  VsecRuntime() = default;
  std::shared_ptr<void> sharedErased(std::type_index type,
                                     const std::function<std::shared_ptr<void>()>& make)
      PF_EXCLUDES(mutex_);
  std::shared_ptr<void> existingErased(std::type_index type) PF_EXCLUDES(mutex_);
  void releaseErased(std::type_index type) PF_EXCLUDES(mutex_);
  void clear() PF_EXCLUDES(mutex_);

  pf::Mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> instances_ PF_GUARDED_BY(mutex_);
};

}  // namespace vsec
