// HUERuntime — the authorisation SDK's process-wide state in one object: the
// service addresses (HUEGlobalConf), the time text of the latest request
// signature, the shared API client and the service-call manager, the shared
// facade (HUESDK) with its class-level app id and key, the installed security
// modules, and the helpers' kept objects (the date helpers' calendar and
// formatter, the device facts, the ICU formatter and transliterator). The
// singleton accessors of those classes hand out the current runtime's parts.
//
// Tests build a fresh runtime with reset() before anything else runs; a
// replaced runtime is kept alive (never freed) so that a reference handed out
// earlier never dangles. Any thread.
#pragma once

#include <memory>
#include <string>

#include "auth/HUEGlobalConf.h"
#include "platform/foundation/Mutex.h"

namespace auth {

class HUEAPIClient;
class HUE_NetAPIManager;
namespace internal {
struct RuntimeParts;
}

class HUERuntime {
 public:
  static HUERuntime& current();
  // Replaces the current runtime with a fresh one (tests).
  static void reset();

  HUEGlobalConf& globalConf() { return globalConf_; }

  // The signature time text kept by the request signature ("" before the
  // first one).
  std::string signatureTime() const PF_EXCLUDES(mutex_);
  void setSignatureTime(std::string time) PF_EXCLUDES(mutex_);

  // Made on first use with the base URL of globalConf() at that moment.
  std::shared_ptr<HUEAPIClient> jsonClient() PF_EXCLUDES(mutex_);
  std::shared_ptr<HUE_NetAPIManager> netAPIManager() PF_EXCLUDES(mutex_);

  // The parts only the library's own units reach (auth/internal/RuntimeParts.h).
  internal::RuntimeParts& parts() { return *parts_; }

  HUERuntime();
  ~HUERuntime();
  HUERuntime(const HUERuntime&) = delete;
  HUERuntime& operator=(const HUERuntime&) = delete;

 private:
  HUEGlobalConf globalConf_;
  const std::unique_ptr<internal::RuntimeParts> parts_;
  mutable pf::Mutex mutex_;
  std::string signatureTime_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<HUEAPIClient> jsonClient_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<HUE_NetAPIManager> netAPIManager_ PF_GUARDED_BY(mutex_);
};

}  // namespace auth
