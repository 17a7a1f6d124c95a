// The crash module's start-up side: switching crash capture on and off, the
// background start-up, user-change launch records, kill detection and the
// lifecycle handling that feeds it.
#include <cctype>
#include <cmath>

#include "Zod/ZodBundleUtil.h"
#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorManager.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/upload/ZodSummaryInfoHandler.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodCustomizedException.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/crash/ZodStackCollector.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "Zod/ZodRuntime.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/Device.h"
#include "platform/uikit/UIKitConstants.h"

namespace zod {
namespace {

// User-defaults flags of kill detection, kept across runs.
constexpr const char* kDidCrashLastSession = "ZodDidCrashLastSession";
// Holds three states: absent when no earlier run armed detection, false while a run is in the
// foreground, true once the app has entered the background or been told it will terminate.
constexpr const char* kWentIntoBackgroundSafely = "ZodAppWentIntoBackgroundSafely";
constexpr const char* kDidReceiveLowMemory = "ZodAppDidReceiveLowMemoryNotification";

// The stall monitor starts, and a detected kill is reported, this long after.
constexpr double kStallMonitorStartDelaySeconds = 5.0;
constexpr double kKillReportDelaySeconds = 5.0;
// The start type of a user-change launch record.
constexpr std::int32_t kUserChangeStartType = 4;

std::int64_t nowMs() { return static_cast<std::int64_t>(pf::Clock::now() * 1000.0); }

// The language and country of the user's locale: its first preferred
// language, "zh-Hans-CN" or "zh_CN" read as language "zh", country "CN".
void localeCodes(std::optional<std::string>* language, std::optional<std::string>* country) {
  // With no preferred language both outputs are left as the caller passed them, so
  // initCrashProperties() hands empty optionals to the model.
  const std::vector<std::string> languages = pf::Locale::preferredLanguages();
  if (languages.empty()) return;
  std::vector<std::string> parts;
  std::string part;
  for (const char c : languages.front()) {
    if (c == '-' || c == '_') {
      parts.push_back(part);
      part.clear();
    } else if (c == '.' || c == '@') {
      // An encoding or modifier suffix ends the scan: "en_US.UTF-8" gives the parts "en" and "US".
      break;
    } else {
      part.push_back(c);
    }
  }
  // The last part has no separator after it and is added here, so parts has at least one element
  // and front() below is valid.
  parts.push_back(part);
  if (!parts.front().empty()) *language = parts.front();
  // The region is the last two-letter or three-digit part after the language.
  for (std::size_t i = parts.size(); i-- > 1;) {
    // The walk goes from the back and stops before index 0, so a two-letter language is not taken
    // for its own region. In "zh-Hans-CN" the part "CN" matches at once; in "zh-Hans" the part
    // "Hans" fails both tests and the country stays unset.
    const std::string& p = parts[i];
    const bool letters = p.size() == 2 && std::isalpha(static_cast<unsigned char>(p[0])) &&
                         std::isalpha(static_cast<unsigned char>(p[1]));
    const bool digits = p.size() == 3 && std::isdigit(static_cast<unsigned char>(p[0])) &&
                        std::isdigit(static_cast<unsigned char>(p[1])) && std::isdigit(static_cast<unsigned char>(p[2]));
    if (letters || digits) {
      std::string upper = p;
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      *country = upper;
      return;
    }
  }
}

}  // namespace

// ---- Enabling and disabling ------------------------------------------------

void ZodCrashModule::enableModule() {
  {
    // The flag is tested and set in one locked step, so of two callers arriving together just one
    // goes on to install the handler.
    pf::RecursiveMutexLock lock(moduleLock_);
    if (isModuleEnabled()) return;
    setModuleEnabled(true);
  }
  ZodModelBase::getDefualtAnaModel();
  ZodCrashHandler& handler = ZodCrashHandler::sharedInstance();
  handler.installHandler();
  handler.registCrashListerner(ZodCrashUploadHandler::sharedInstance());
  // A module enabled again after a strategy disabled it observes the
  // lifecycle again: its background start-up stops early and would leave
  // background periods unseen, so that a later kill there would read as one
  // in the foreground.
  if (moduleStarted()) registObserver();
  // Counted: the start-up may go on to a kill report and its upload.
  ZodRuntime::current().deferredWork().after(0, pf::dispatch::globalQueue(), "start-up",
                                            [this] { backgroundStartup(); });
  pf::dispatch::after(kStallMonitorStartDelaySeconds, pf::dispatch::mainQueue(),
                      [] { ZodBlockMonitorManager::sharedManager().start(); });
}

// Clears the flag first, so a second call only logs. What backgroundStartup() has already done
// stays done, which is why enableModule() registers the lifecycle observer itself when the module
// has started before.
void ZodCrashModule::disableModule() {
  {
    pf::RecursiveMutexLock lock(moduleLock_);
    if (!isModuleEnabled()) {
      consoleLog(kConsoleInfo, "<INFO> Ruzar: crash module already uninstalled");
      return;
    }
    setModuleEnabled(false);
  }
  ZodCrashHandler::sharedInstance().uninstallHandler();
  unregistObserver();
  consoleLog(kConsoleInfo, "<INFO> Ruzar: crash module is disable");
}

// Brings the module in line with the user's switch and the local strategy. The result says whether
// the state was changed, not whether the module is now on. A missing strategy counts as not
// allowed. The lock is held throughout, and enableModule() and disableModule() take it again, so
// it has to be recursive.
bool ZodCrashModule::checkAndEnable() {
  pf::RecursiveMutexLock lock(moduleLock_);
  const auto strategy = localStrategy();
  const bool allowed = userEnabled() && strategy && strategy->enable;
  if (isModuleEnabled()) {
    if (allowed) return false;
    disableModule();
    return true;
  }
  if (!allowed || !reporterInstalled()) return false;
  enableModule();
  return true;
}

bool ZodCrashModule::expExist() {
  ZodCrashHandler& handler = ZodCrashHandler::sharedInstance();
  // A last run that ended in a crash answers the question without loading the store; otherwise the
  // records are loaded before the store is asked.
  if (handler.isLastCloseByCrash()) return true;
  ZodFilePersistHandler& store = handler.store();
  store.loadAllDatas();
  if (handler.isExpMergeUpload()) {
    const auto stale = store.getCrashesNeedDel();
    if (!stale.empty()) return store.deleteCrashes(stale);
  }
  return store.hasCrash();
}

// ---- Background start-up ---------------------------------------------------

void ZodCrashModule::backgroundStartup() {
  // The identifiers are set before the once-only check further down, so this part runs again each
  // time the module is enabled.
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  if (!model.sharedudid()) {
    const std::string udid = ZodBundleUtil::getAnaSharedUdid();
    if (!udid.empty()) model.setDeviceId(udid);
  }
  if (const auto zidev = ZodBundleUtil::getZidev()) model.setZidev(zidev);
  consoleLog(kConsoleInfo, "<INFO> Ruzar: sdk open udid: %s", model.sharedudid().value_or("(null)").c_str());

  // The exchange lets one call through. Later ones, made when the module is enabled again, stop
  // here. Each way out of this function adds one to startupsFinished_, so a new return has to do
  // the same.
  if (backgroundStarted_.exchange(true)) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: sdk crash module has been initialized");
    startupsFinished_.fetch_add(1);
    return;
  }
  initCrashProperties();
  fetchCrashStrategyFormDB();
  // The strategy is fetched first because checkAndEnable() decides by it and may switch the module
  // off again. Without a local one this check is skipped and the module goes on as enabled.
  if (hasLocalDB()) {
    checkAndEnable();
    if (!isModuleEnabled()) {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: sdk crash module is DISABLE");
      startupsFinished_.fetch_add(1);
      return;
    }
    consoleLog(kConsoleInfo, "<INFO> Ruzar: sdk crash module is ENABLE");
  }
  // From here on enableModule() registers the observer itself and insertUserChangeSm() does its
  // work.
  setModuleStarted(true);
  registObserver();
  ZodFilePersistHandler& store = ZodCrashHandler::sharedInstance().store();
  store.loadAllDatas();
  store.deleteAllInvalidCrashes();
  // Judges the end of the previous run by the flags it left, then arms them for this one.
  checkUnexpectedExit();
  startupsFinished_.fetch_add(1);
}

void ZodCrashModule::initCrashProperties() {
  pf::RecursiveMutexLock lock(moduleLock_);
  // The flag is set at the end under the same lock, so a second caller waits until the properties
  // are complete and then leaves.
  if (crashPropertiesInitialized()) return;
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  if (const std::int64_t parent = ZodDeviceUtil::getParentProcessId(); parent >= 1) model.setParentProcId(parent);
  if (const std::string parent = ZodDeviceUtil::getParentProcessName(); !parent.empty()) model.setParentProcName(parent);
  model.setCpuArch(ZodDeviceUtil::getCPUArchName());
  model.setProcessId(ZodDeviceUtil::getProcessId());
  const std::string processName = ZodDeviceUtil::getProcessName();
  model.setProcessName(processName);
  const pf::Value executable = ZodDeviceUtil::executableInfo();
  if (executable.isDictionary()) {
    // An entry that is missing or not a string is passed to the setter as an empty optional, not
    // as an empty string.
    auto text = [&](const char* key) -> std::optional<std::string> {
      const pf::Value v = executable.get(key);
      if (v.isString()) return v.string();
      return std::nullopt;
    };
    model.setExecutableUUID(text("UUID"));
    model.setExecutableArch(text("Arch"));
    model.setExecutableBaseAddress(text("BaseAddress"));
  }
  ZodStackCollector::sharedInstance().setProcName(processName);
  const float disk = ZodDeviceUtil::getTotalSpace();
  // Converting an infinity or NaN to an integer is undefined behaviour, so such a size becomes 0.
  model.setDiskSize(std::isfinite(disk) ? static_cast<std::int64_t>(disk) : 0);
  model.setMemSize(ZodDeviceUtil::getTotalMemorySize());
  std::optional<std::string> language;
  std::optional<std::string> country;
  localeCodes(&language, &country);
  model.setCountry(country);
  model.setLanguage(language);
  // The vendor identifier is asked for only while the model has none; an empty answer leaves it
  // unset.
  if (model.osVerFloat() >= 6.0f && !model.idfv()) {
    const std::string vendor = pf::Device::current().identifierForVendor();
    if (!vendor.empty()) {
      model.setIdfv(vendor);
      consoleLog(kConsoleInfo, "<INFO> Ruzar: sdk vendor udid: %s", vendor.c_str());
    }
  }
  setCrashPropertiesInitialized(true);
}

void ZodCrashModule::cleanLocalStrategy() {
  // The stored strategy is deleted and the one in memory dropped before the fetch, so that the
  // fetch starts from neither.
  ZodFilePersistHandler::sharedInstance().deleteCommonStrategy();
  setLocalStrategy(nullptr);
  fetchCrashStrategyFormDB();
}

void ZodCrashModule::insertUserChangeSm() {
  if (!isModuleEnabled() || !moduleStarted()) return;
  pf::RecursiveMutexLock lock(moduleLock_);
  consoleLog(kConsoleInfo, "<INFO> Ruzar: create one summary info for user change");
  // Cut to whole seconds before the conversion, so the record's milliseconds end in 000:
  // 1700000000.789 becomes 1700000000000.
  const std::int64_t seconds = static_cast<std::int64_t>(pf::Clock::now());
  auto info = creatSummaryInfo(kUserChangeStartType, seconds * 1000);
  if (!info) return;
  // The record is stored before the report is started, so that it is already there when the report
  // begins.
  ZodCrashHandler::sharedInstance().store().saveOneData(info);
  ZodSummaryInfoHandler::sharedHandler().startReport(true, nullptr);
}

// ---- Kill detection --------------------------------------------------------

void ZodCrashModule::checkUnexpectedExit() {
  // Runs at start-up and at each return to the foreground. A run killed in the foreground leaves
  // the safe flag false and is reported; one killed after entering the background leaves it true
  // and is not. On a first launch the flag is absent, which is no evidence of a kill. A recorded
  // crash already explains the end, so it rules out a report.
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  const bool detection = isAppUnexpectedTerminatingDetectionEnabled();
  if (!defaults.boolForKey(kDidCrashLastSession) && detection) {
    const pf::Value lowMemory = defaults.objectForKey(kDidReceiveLowMemory);
    const pf::Value safely = defaults.objectForKey(kWentIntoBackgroundSafely);
    if (!safely.isNil() && !safely.boolValue()) reportUnexpectExit(!lowMemory.isNil() && lowMemory.boolValue());
  }
  if (detection) {
    // Armed only after the old values were read. A kill gives no chance to save anything later, so
    // the flags are written out now; false stays in place until the app leaves the foreground.
    defaults.setBool(kWentIntoBackgroundSafely, false);
    defaults.setBool(kDidReceiveLowMemory, false);
    defaults.synchronize();
  }
  // Cleared even when detection is off, so one crash accounts for one check only.
  defaults.setBool(kDidCrashLastSession, false);
}

void ZodCrashModule::reportUnexpectExit(bool lowMemory) {
  consoleLog(kConsoleInfo, "<INFO> Ruzar: SIGKILL detected for last session");
  // Later detections are logged but not reported, since this flag is never reset here.
  if (killReported_.exchange(true)) return;
  std::string reason = "The application did not terminate cleanly but no crash occured.";
  if (lowMemory) reason += "\nThe application received at least one Low Memory Warning.";
  ZodRuntime::current().deferredWork().after(kKillReportDelaySeconds, pf::dispatch::globalQueue(), "kill report",
                                            [reason] {
    // The reason is captured by value because the caller's string is gone when the delayed work
    // runs. The report has no frames: the process it speaks of no longer exists.
    auto report = ZodCustomizedException::exceptionWithType(ZodCustomizedException::kCategoryCocoa,
                                                            std::string("SIGKILL"), reason,
                                                            std::vector<std::string>{}, pf::Value());
    if (report) report->reportExceptionAndQuit(false);
  });
}

// ---- Lifecycle -------------------------------------------------------------

void ZodCrashModule::didReceiveAppLifeCycleEvent() {
  switch (ZodInfo::sharedInfo()->lastEvent()) {
    case 1:  // entered the background
    case 6:  // will terminate
      // The process may be ended at any time after this event, so the data is saved now and the
      // exit marked as safe afterwards.
      ZodModelBase::getDefualtAnaModel().persistAllKey();
      ZodCrashHandler::sharedInstance().store().persistAllUserInfoDatas();
      leavingAppSafely();
      break;
    case 2:  // will enter the foreground
      // Entering the background set the safe flag to true, so this call reports no kill for it and
      // sets the flag back to false for the new foreground period.
      checkUnexpectedExit();
      break;
    default:
      break;
  }
}

void ZodCrashModule::leavingAppSafely() {
  if (isAppUnexpectedTerminatingDetectionEnabled()) {
    pf::UserDefaults::standard().setBool(kWentIntoBackgroundSafely, true);
  }
}

void ZodCrashModule::didReceiveMemoryWarning() {
  if (didLogLowMemoryWarning_.exchange(true)) return;
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  defaults.setBool(kDidReceiveLowMemory, true);
  // Written out at once, because a kill for lack of memory may follow without notice.
  defaults.synchronize();
}

void ZodCrashModule::registObserver() {
  pf::NotificationCenter& center = pf::NotificationCenter::defaultCenter();
  {
    pf::MutexLock lock(observerMutex_);
    // Both enableModule() and backgroundStartup() may come here; the token check keeps it to one
    // registration, so an event is not handled twice.
    if (!lifecycleToken_) {
      lifecycleToken_ = center.addObserver(this, kZodApplicationLifecycleChangedNotification, nullptr,
                                           [this](const pf::Notification&) { didReceiveAppLifeCycleEvent(); });
    }
  }
  // The memory-warning observation is made once and kept for the process.
  if (!memoryObserved_.exchange(true)) {
    center.addObserver(this, pf::kApplicationDidReceiveMemoryWarningNotification, nullptr,
                       [this](const pf::Notification&) { didReceiveMemoryWarning(); });
  }
}

void ZodCrashModule::unregistObserver() {
  std::optional<pf::NotificationCenter::Token> token;
  {
    pf::MutexLock lock(observerMutex_);
    // The token is taken out under the lock and removed after it is released, so the notification
    // center is not called with observerMutex_ held. A second call finds no token and does
    // nothing.
    token.swap(lifecycleToken_);
  }
  if (token) pf::NotificationCenter::defaultCenter().removeObserver(*token);
}

void ZodCrashModule::appResumed() {
  pf::RecursiveMutexLock lock(moduleLock_);
  consoleLog(kConsoleInfo, "<INFO> Ruzar: ######### appResumed ");
  const std::int64_t now = nowMs();
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setResumeTime(now);
  model.setLastRecordTime(now);
  // The model's times are updated on each resume, but one within a second of the last handled
  // resume goes no further. With one handled at 5000, a resume at 5600 stops here, and one at 6100
  // passes because it is measured from 5000, not 5600.
  if (now - lastResumeTime() < 1000) return;
  setLastResumeTime(now);
  appZODResumed();
}

void ZodCrashModule::appEnterBackground() {
  pf::RecursiveMutexLock lock(moduleLock_);
  consoleLog(kConsoleInfo, "<INFO> Ruzar: ######### appEnterBackground ");
  const std::int64_t now = nowMs();
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setBackGroundTime(now);
  model.setLastRecordTime(now);
  // A resume time of 0 means no resume was recorded, so the start time stands in as the beginning
  // of the foreground period.
  if (model.resumeTime() == 0) model.setResumeTime(model.startTime());
  appZODEnterBack();
}

}  // namespace zod
