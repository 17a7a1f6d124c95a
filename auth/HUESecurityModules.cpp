/*
 * Forwards device-identity, transaction-code and time calls to the security SDK, and keeps the one
 * implementation in use among the current runtime's parts. Callers fetch it through shared(),
 * which builds the real one on first need, while install() swaps in another. Both take the same
 * mutex, so a swap and a first use cannot interleave.
 */
#include "auth/HUESecurityModules.h"

#include <utility>

#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/codes/SGDTSC.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/tsc/codes/VsecTokenGenUtil.h"
#include "auth/HUERuntime.h"
#include "auth/internal/RuntimeParts.h"
#include "platform/foundation/Mutex.h"

namespace auth {
namespace {

// The security SDK itself.
class RealSecurityModules final : public HUESecurityModules {
 public:
  void initDeviceIdentity(const pf::Value& context, ErrorBlock completion) override {
    // The wrapper outlives this call by owning the completion, and lets callers pass an empty one.
    vsec::SGDDID::init(context, [completion = std::move(completion)](const pf::ErrorPtr& error) {
      if (completion) completion(error);
    });
  }
  std::optional<std::string> deviceId() override { return vsec::VSECDevice::deviceId(); }
  void initTransactionCodes(const pf::Value& context, ErrorBlock completion) override {
    vsec::SGDTSC::init(context, std::move(completion));
  }
  void generateDigitCode(const std::string& businessType, const std::string& externalId, std::int64_t refreshTime,
                         CodeBlock block) override {
    vsec::SGDTSC::generateDigitCodeWithbusinessType(businessType, externalId, refreshTime, std::move(block));
  }
  void startTimeSync(std::int64_t mode, ReadyBlock completion) override {
    vsec::SGDTSC::start(mode, std::move(completion));
  }
  void logout(const std::string& businessType) override { vsec::SGDTSC::logout(businessType); }
  std::string currentTimeText() override { return vsec::VsecTokenGenUtil::getCurrTimeStr(); }
};

}  // namespace

std::shared_ptr<HUESecurityModules> HUESecurityModules::shared() {
  internal::RuntimeParts& holder = HUERuntime::current().parts();
  pf::MutexLock lock(holder.mutex);
  // Check and creation happen under one lock, so two threads asking first get the same object.
  // After install(nullptr) this line builds the real modules again.
  if (!holder.securityModules) holder.securityModules = makeReal();
  // The returned pointer shares ownership: a caller holding it keeps the old modules alive after a
  // later install().
  return holder.securityModules;
}

void HUESecurityModules::install(std::shared_ptr<HUESecurityModules> modules) {
  internal::RuntimeParts& holder = HUERuntime::current().parts();
  pf::MutexLock lock(holder.mutex);
  holder.securityModules = std::move(modules);
}

std::shared_ptr<HUESecurityModules> HUESecurityModules::makeReal() { return std::make_shared<RealSecurityModules>(); }

}  // namespace auth
