#include "Zod/crashhandler/ZodCrashModule.h"

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodSummaryInfo.h"

namespace zod {

// The reply command whose body is a strategy.
static constexpr std::int32_t kStrategyCommand = 510;

ZodCrashModule& ZodCrashModule::sharedInstance() {
  static ZodCrashModule* instance = [] {
    auto* module = new ZodCrashModule();  // lives for the process
    // Requests carry the update time of the strategy in force.
    ZodRequestPackage::setStrategyLastUpdateTimeSource([module] {
      auto strategy = module->localStrategy();
      return strategy ? strategy->strategylastUpdateTime() : std::int64_t{0};
    });
    // Request bodies are enciphered with the key of the strategy in force
    // once one has been loaded or received.
    ZodNetRequest::setRequestKeySource([module]() -> std::optional<std::string> {
      if (!module->hasLocalDB()) return std::nullopt;
      auto strategy = module->localStrategy();
      return strategy ? strategy->usableRequestKey() : std::nullopt;
    });
    return module;
  }();
  return *instance;
}

ZodCrashModule::ZodCrashModule() {
  registerZodRecordClasses();
  ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
      ZodResponseObjectType::of<ZodLocalStrategy>("ZodLocalStrategy"), kStrategyCommand);
}

std::shared_ptr<const ZodLocalStrategy> ZodCrashModule::localStrategy() const {
  pf::MutexLock lock(mutex_);
  return localStrategy_;
}

void ZodCrashModule::setLocalStrategy(std::shared_ptr<ZodLocalStrategy> strategy) {
  pf::MutexLock lock(mutex_);
  if (strategy && localStrategy_ && localStrategy_->isEqual(strategy.get())) return;
  if (strategy) strategy->setATSEnabled(atsEnabled_.load());
  localStrategy_ = std::move(strategy);
}

std::string ZodCrashModule::targetUrl() const {
  auto strategy = localStrategy();
  const bool ats = strategy ? strategy->ATSEnabled() : atsEnabled_.load();
  if (!ats) return ZodLocalStrategy::httpSyncUrl();
  const std::string fallback = ZodLocalStrategy::kSecureTransportAvailable
                                   ? ZodLocalStrategy::httpsSyncUrl()
                                   : ZodLocalStrategy::httpSyncUrl();
  if (!strategy) return fallback;
  if (!strategy->expUrl().empty()) return strategy->expUrl();
  if (!strategy->url().empty()) return strategy->url();
  return fallback;
}

std::shared_ptr<ZodSummaryInfo> ZodCrashModule::creatSummaryInfo(std::int32_t startType,
                                                                 std::int64_t timeMs) const {
  if (!isModuleEnabled() && (hasLocalDB() || hasSyncServer())) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: server startegy closed Crash module, will not create");
    return nullptr;
  }
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  std::int64_t t = timeMs;
  if (const std::int64_t delta = model.serverTimeDelta(); delta != 0) t += delta;
  auto info = std::make_shared<ZodSummaryInfo>();
  info->time = t;
  info->startTime = t;
  info->startType = startType;
  if (auto v = model.userid()) info->userid = *v;
  if (auto v = model.processName()) info->proc = *v;
  if (auto v = model.sessionId()) info->sessionId = *v;
  return info;
}

}  // namespace zod
