#include "Zod/crashhandler/internal/ZodCrashModule.h"

#include <cctype>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/crashhandler/internal/ZodBlockReportManager.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/protocol/ZodProtocolDataRegister.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "Zod/ZodRuntime.h"

namespace zod {

// The reply command whose body is a strategy.
static constexpr std::int32_t kStrategyCommand = 510;

ZodCrashModule& ZodCrashModule::sharedInstance() {
  std::shared_ptr<ZodCrashModule> module =
      ZodRuntime::current().shared<ZodCrashModule>([] { return std::shared_ptr<ZodCrashModule>(new ZodCrashModule()); });
  // Installed once per module; a second caller meanwhile waits for them, so
  // no request goes out before its sources are in place.
  std::call_once(module->wired_, [&module] {
    std::weak_ptr<ZodCrashModule> weak = module;
    // Requests carry the update time of the strategy in force.
    ZodRequestPackage::setStrategyLastUpdateTimeSource([weak] {
      auto self = weak.lock();
      auto strategy = self ? self->localStrategy() : nullptr;
      return strategy ? strategy->strategylastUpdateTime() : std::int64_t{0};
    });
    // Request bodies are enciphered with the key of the strategy in force
    // once one has been loaded or received.
    ZodNetRequest::setRequestKeySource([weak]() -> std::optional<std::string> {
      auto self = weak.lock();
      if (!self || !self->hasLocalDB()) return std::nullopt;
      auto strategy = self->localStrategy();
      return strategy ? strategy->usableRequestKey() : std::nullopt;
    });
    // The stall upload answers the stall configuration from the start, so
    // that the strategies handed over below can switch it.
    ZodBlockReportManager::sharedManager();
  });
  return *module;
}

ZodCrashModule::ZodCrashModule() {
  registerZodRecordClasses();
  ZodProtocolDataRegister::sharedInstance().registResponseObjectType(
      ZodResponseObjectType::of<ZodLocalStrategy>("ZodLocalStrategy"), kStrategyCommand);
}

ZodCrashModule::~ZodCrashModule() { pf::NotificationCenter::defaultCenter().removeObserver(this); }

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

bool ZodCrashModule::processStrategy(const std::shared_ptr<pf::Object>& body) {
  auto strategy = std::dynamic_pointer_cast<ZodLocalStrategy>(body);
  if (!strategy) return false;
  const auto current = localStrategy();
  // Only http and https addresses are taken; anything else keeps the one in
  // force (the built-in one when none is).
  auto usable = [](const std::string& url) {
    std::string head = url.substr(0, 4);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return head == "http";
  };
  if (!usable(strategy->url())) strategy->setUrl(current ? current->url() : ZodLocalStrategy::httpsSyncUrl());
  if (!usable(strategy->expUrl())) {
    strategy->setExpUrl(current ? current->expUrl() : ZodLocalStrategy::httpsSyncUrl());
  }
  ZodBlockMonitorConfigManager& stallConfig = ZodBlockMonitorConfigManager::sharedManager();
  if (current && current->isEqual(strategy.get())) {
    // The same strategy again: the stall configuration takes its values anew.
    stallConfig.updateStrategy(current->valueMap, true);
    return true;
  }

  setLocalStrategy(strategy);
  setHasLocalDB(true);
  if (!strategy->valueMap.isNil()) {
    if (strategy->valueMap.isDictionary() && strategy->valueMap.has("isMerge")) {
      const pf::Value merge = strategy->valueMap.get("isMerge");
      ZodCrashHandler::sharedInstance().setExpMergeStrategy(merge.isString() && merge.string() == "true");
    }
    stallConfig.updateStrategy(strategy->valueMap, true);
  }
  consoleLog(kConsoleInfo, "<INFO> Ruzar: sdk reloaded remote strategy, %s", strategy->description().c_str());
  ZodFilePersistHandler::sharedInstance().saveCommonStrategy(strategy);
  checkAndEnable();
  return true;
}

bool ZodCrashModule::fetchCrashStrategyFormDB() {
  if (localStrategy()) return false;
  auto stored = ZodFilePersistHandler::sharedInstance().loadCommonStrategyFile();
  if (!stored) return false;
  setLocalStrategy(stored);
  setHasLocalDB(true);
  // The stored values configure the stall monitor without starting it: its
  // start is scheduled by the module's own start-up.
  ZodBlockMonitorConfigManager::sharedManager().updateStrategy(stored->valueMap, false);
  return true;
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
