#include "auth/HUERuntime.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "auth/HUEAPIClient.h"
#include "auth/HUE_NetAPIManager.h"
#include "auth/HUESDK.h"
#include "auth/HUESecurityModules.h"
#include "auth/internal/RuntimeParts.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/URL.h"

namespace auth {
namespace {

std::atomic<HUERuntime*>& holder() {
  static std::atomic<HUERuntime*> runtime{new HUERuntime()};
  return runtime;
}

}  // namespace

HUERuntime::HUERuntime() : parts_(std::make_unique<internal::RuntimeParts>()) {}
HUERuntime::~HUERuntime() = default;

HUERuntime& HUERuntime::current() { return *holder().load(std::memory_order_acquire); }

void HUERuntime::reset() {
  // The old runtime stays allocated: parts of it may still be referenced.
  // Orders the swaps; `replaced` is only touched under it.
  static pf::Mutex mutex;
  static auto* replaced = new std::vector<HUERuntime*>();
  pf::MutexLock lock(mutex);
  replaced->push_back(holder().exchange(new HUERuntime(), std::memory_order_acq_rel));
}

std::string HUERuntime::signatureTime() const {
  pf::MutexLock lock(mutex_);
  return signatureTime_;
}

void HUERuntime::setSignatureTime(std::string time) {
  pf::MutexLock lock(mutex_);
  signatureTime_ = std::move(time);
}

std::shared_ptr<HUEAPIClient> HUERuntime::jsonClient() {
  const std::string base = globalConf_.kNetPath_Code_Base();
  pf::MutexLock lock(mutex_);
  if (!jsonClient_) jsonClient_ = HUEAPIClient::initWithBaseURL(pf::URL::parse(base));
  return jsonClient_;
}

std::shared_ptr<HUE_NetAPIManager> HUERuntime::netAPIManager() {
  pf::MutexLock lock(mutex_);
  if (!netAPIManager_) netAPIManager_ = std::make_shared<HUE_NetAPIManager>();
  return netAPIManager_;
}

}  // namespace auth
