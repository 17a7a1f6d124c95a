/*
 * Records app starts as summary infos and asks for their upload, driven by lifecycle
 * notifications. start() subscribes once and handles the cold start; later events are read from
 * ZodInfo and sent to a handler each. A return to the foreground is a hot start, which records or
 * uploads only when enough time has passed since the saved active and launch times. Both times are
 * atomics backed by user defaults, so they carry over from an earlier run.
 */
#include "Zod/crashhandler/internal/ZodAppLifecycleManager.h"

#include <cmath>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "Zod/ZodRuntime.h"

namespace zod {

ZodAppLifecycleManager& ZodAppLifecycleManager::sharedManager() {
  return *ZodRuntime::current().shared<ZodAppLifecycleManager>(
      [] { return std::shared_ptr<ZodAppLifecycleManager>(new ZodAppLifecycleManager()); });
}

ZodAppLifecycleManager::~ZodAppLifecycleManager() {
  // The observer's callback holds a plain this, so it must be gone before the object is.
  pf::NotificationCenter::defaultCenter().removeObserver(this);
}

void ZodAppLifecycleManager::start() {
  // The exchange lets one caller through, even when several threads call at once.
  if (started_.exchange(true)) return;
  auto info = ZodInfo::sharedInfo();
  info->subscribeForApplicationLifecycleEvents([](std::int64_t) {});
  pf::NotificationCenter::defaultCenter().addObserver(
      this, kZodApplicationLifecycleChangedNotification, nullptr,
      [this](const pf::Notification&) { receivedEventNotification(); });
  // Old records are cleared out before the cold start below adds a new one.
  if (ZodModelBase::isVersionChanged()) ZodSummaryInfoHandler::sharedHandler().deleteInvalidSummaryInfos();
  reportColdStart();
}

void ZodAppLifecycleManager::receivedEventNotification() {
  // The notification's content is not used; the event is whatever ZodInfo holds last when this
  // runs.
  switch (ZodInfo::sharedInfo()->lastEvent()) {
    case 1:
      didEnterBackgroundHandler();
      break;
    case 2:
      willEnterForegroundHandler();
      break;
    case 3:
      didFinishLaunchingHandler();
      break;
    case 4:
      didBecomeActiveHandler();
      break;
    case 6:
      pf::UserDefaults::standard().synchronize();
      break;
    default:
      break;
  }
}

std::int64_t ZodAppLifecycleManager::currentTimeInterval() {
  // Seconds to whole milliseconds, rounded: 12.3456 gives 12346.
  return static_cast<std::int64_t>(std::llround(pf::Clock::now() * 1000.0));
}

std::shared_ptr<ZodSummaryInfo> ZodAppLifecycleManager::createSummaryInfo() const {
  const bool cold = isColdStart();
  const auto strategy = ZodCrashModule::sharedInstance().localStrategy();
  // A cold start is recorded in any case; a hot start needs a strategy with userInfoEnable, and
  // having no strategy counts as off.
  if (!(strategy && strategy->userInfoEnable) && !cold) {
    consoleLog(kConsoleInfo,
               "<INFO> Ruzar: \nZodAppLifacycleManager | will not record start events because Reporter is disabled");
    return nullptr;
  }
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  auto info = std::make_shared<ZodSummaryInfo>();
  info->startType = cold ? 1 : 2;
  info->coldStart = cold;
  std::int64_t startTime = currentTimeInterval();
  // Shifts the time to the server's clock: 5000 with a delta of -200 gives 4800, and the session
  // id is the same number as text. The saved launch and active times stay on the device's clock.
  if (const std::int64_t delta = model.serverTimeDelta(); delta != 0) startTime += delta;
  info->startTime = startTime;
  info->sessionId = pf::text::format("%lld", static_cast<long long>(startTime));
  if (auto v = model.userid()) info->userid = *v;
  if (auto v = model.processName()) info->proc = *v;
  return info;
}

void ZodAppLifecycleManager::recordEvent() {
  if (auto info = createSummaryInfo()) ZodSummaryInfoHandler::sharedHandler().persistSummaryInfo(info);
}

void ZodAppLifecycleManager::reportEvents() {
  ZodSummaryInfoHandler::sharedHandler().startReport(isColdStart(), [this](bool success) {
    // The launch time moves on only after a successful upload, so after a failure the next hot
    // start can try again. The plain this must outlive the upload.
    if (success) setLaunchTimestamp(currentTimeInterval());
  });
}

void ZodAppLifecycleManager::reportColdStart() {
  // Comes first because both the record and the report read the flag.
  setColdStart(true);
  setLaunchTimestamp(currentTimeInterval());
  recordEvent();
  reportEvents();
}

void ZodAppLifecycleManager::hotStart() {
  setColdStart(false);
  const std::int64_t now = currentTimeInterval();
  // 0 means that no time is known, and nothing is recorded then. A gap of exactly kHotStartGapMs
  // counts, one millisecond less does not.
  if (const std::int64_t active = activeTimestamp(); active != 0 && now - active >= kHotStartGapMs) {
    recordEvent();
  }
  if (const std::int64_t launch = launchTimestamp(); launch != 0 && now - launch >= kReportIntervalMs) {
    reportEvents();
  }
  // Renewed last, since the gap above is measured from the old value.
  setActiveTimestamp(currentTimeInterval());
}

void ZodAppLifecycleManager::willEnterForegroundHandler() { hotStart(); }

void ZodAppLifecycleManager::didEnterBackgroundHandler() {
  setColdStart(false);
  setActiveTimestamp(currentTimeInterval());
}

void ZodAppLifecycleManager::didBecomeActiveHandler() { setActiveTimestamp(currentTimeInterval()); }

std::int64_t ZodAppLifecycleManager::storedTime(std::atomic<std::int64_t>& field, const char* key) {
  // 0 stands for "not loaded", so user defaults are asked again on each call until a time is
  // found.
  if (const std::int64_t v = field.load(); v != 0) return v;
  const pf::Value stored = objFromUserDefault(key);
  const std::int64_t v = stored.isNumber() ? stored.integerValue() : 0;
  field.store(v);
  return v;
}

void ZodAppLifecycleManager::storeTime(std::atomic<std::int64_t>& field, const char* key, std::int64_t ms) {
  field.store(ms);
  // A 0 is kept out of user defaults, so setting 0 does not erase the saved time: the next read
  // loads it again.
  if (ms != 0) saveToUserDefaultWithObj(pf::Value(ms), key);
}

std::int64_t ZodAppLifecycleManager::launchTimestamp() { return storedTime(launchTimestamp_, kLaunchTimeKey); }
void ZodAppLifecycleManager::setLaunchTimestamp(std::int64_t ms) { storeTime(launchTimestamp_, kLaunchTimeKey, ms); }
std::int64_t ZodAppLifecycleManager::activeTimestamp() { return storedTime(activeTimestamp_, kActiveTimeKey); }
void ZodAppLifecycleManager::setActiveTimestamp(std::int64_t ms) { storeTime(activeTimestamp_, kActiveTimeKey, ms); }

pf::Value ZodAppLifecycleManager::objFromUserDefault(const std::string& key) {
  if (key.empty()) return pf::Value();
  return pf::UserDefaults::standard().objectForKey(key);
}

void ZodAppLifecycleManager::saveToUserDefaultWithObj(const pf::Value& obj, const std::string& key) {
  if (obj.isNil() || key.empty()) return;
  pf::UserDefaults::standard().setObject(key, obj);
}

}  // namespace zod
