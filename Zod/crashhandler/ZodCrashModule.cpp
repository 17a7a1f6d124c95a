#include "Zod/crashhandler/internal/ZodCrashModule.h"

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/crashhandler/internal/ZodCaptureUploadContext.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "Zod/ZodRuntime.h"
#include "Zod/upload/ZodBlockReportManager.h"
#include "Zod/upload/ZodServerStrategy.h"
#include "Zod/upload/ZodUploadContext.h"

namespace zod {

namespace {

// The uploads' context of the face: each call reaches the current runtime's
// crash module or shared stall configuration, made on first use.
class CaptureUploadContext final : public ZodUploadContext {
 public:
  void strategyValues(const pf::Value& valueMap, bool effectiveImmediately) override {
    // The module first: made, it has made the stall upload that the stall
    // configuration switches.
    ZodCrashModule::sharedInstance();
    ZodBlockMonitorConfigManager::sharedManager().updateStrategy(valueMap, effectiveImmediately);
  }
  void strategyApplied() override { ZodCrashModule::sharedInstance().checkAndEnable(); }
  bool stallReporterEnabled() const override { return ZodBlockMonitorConfigManager::sharedManager().isReporterEnable(); }
  std::uint64_t stallAllowance() const override { return ZodBlockMonitorConfigManager::sharedManager().isLimitToReport(); }
  void countStallUpload(std::int64_t bytes, std::int64_t networkType) override {
    ZodBlockMonitorConfigManager::sharedManager().updateTodayConfig(bytes, networkType);
  }
};

}  // namespace

void installCaptureUploadContext() { ZodUploadContext::install(std::make_shared<CaptureUploadContext>()); }

ZodCrashModule& ZodCrashModule::sharedInstance() {
  std::shared_ptr<ZodCrashModule> module =
      ZodRuntime::current().shared<ZodCrashModule>([] { return std::shared_ptr<ZodCrashModule>(new ZodCrashModule()); });
  // Once per module; a second caller meanwhile waits, so no request goes out
  // before the strategy's sources are in place.
  std::call_once(module->wired_, [] {
    // The server strategy: the strategy reply's type and the requests'
    // strategy sources.
    ZodServerStrategy::sharedInstance();
    // Strategies the uploads receive reach the module and the stall
    // configuration through the uploads' context.
    installCaptureUploadContext();
    // The stall upload answers the stall configuration from the start, so
    // that the strategies handed over can switch it.
    ZodBlockReportManager::sharedManager();
  });
  return *module;
}

ZodCrashModule::ZodCrashModule() = default;

ZodCrashModule::~ZodCrashModule() { pf::NotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<const ZodLocalStrategy> ZodCrashModule::localStrategy() const {
  return ZodServerStrategy::sharedInstance().localStrategy();
}

void ZodCrashModule::setLocalStrategy(std::shared_ptr<ZodLocalStrategy> strategy) {
  ZodServerStrategy::sharedInstance().setLocalStrategy(std::move(strategy));
}

bool ZodCrashModule::processStrategy(const std::shared_ptr<pf::Object>& body) {
  return ZodServerStrategy::sharedInstance().processStrategy(body);
}

bool ZodCrashModule::hasLocalDB() const { return ZodServerStrategy::sharedInstance().hasLocalDB(); }
void ZodCrashModule::setHasLocalDB(bool v) { ZodServerStrategy::sharedInstance().setHasLocalDB(v); }
bool ZodCrashModule::ATSEnabled() const { return ZodServerStrategy::sharedInstance().ATSEnabled(); }
void ZodCrashModule::setATSEnabled(bool v) { ZodServerStrategy::sharedInstance().setATSEnabled(v); }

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

std::string ZodCrashModule::targetUrl() const { return ZodServerStrategy::sharedInstance().targetUrl(); }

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
