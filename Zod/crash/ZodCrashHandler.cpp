/*
 * Installs and watches the crash handlers, holds the crash settings and answers whether the last
 * run ended in a crash. Setters change their field under mutex_ and then publish a snapshot to the
 * slots the crash path reads. installHandler() recovers old crashes, prepares the capture side and
 * fills the slots before the handlers go in; protectHandler() later restores handlers that fail
 * their check and publishes again. The marks about the last crash go through the environment model
 * and are discarded once the version has changed.
 */
#include "Zod/crash/ZodCrashHandler.h"

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/ZodRuntime.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashRecovery.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/crash/ZodNSExpHandler.h"
#include "Zod/crash/ZodSigHandler.h"
#include "Zod/crash/internal/ZodCrashCapture.h"
#include "Zod/crash/internal/ZodCrashSlots.h"
#include "Zod/protocol/ZodExpObj.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

namespace zod {
namespace {

constexpr const char* kDidCrashKey = "ZodDidCrashLastSession";
constexpr const char* kLastCrashTimeKey = "last_crash_time";
constexpr const char* kLastCrashReportedKey = "last_crash_reported";

// Lines of the signal side outside a crash go to the SDK's console.
void consoleSink(int level, const char* line) {
  // Levels below 0 are raised to 0. The line is passed as an argument, not as the format, so
  // percent signs in it print as they are.
  if (level <= 0) {
    consoleLog(0, "%s", line);
  } else {
    consoleLog(level, "%s", line);
  }
}

}  // namespace

ZodCrashHandler& ZodCrashHandler::sharedInstance() {
  return *ZodRuntime::current().shared<ZodCrashHandler>(
      [] { return std::shared_ptr<ZodCrashHandler>(new ZodCrashHandler()); });
}

// Passing false clears only the in-memory flag; a true stored in the user defaults by an earlier
// run stays.
ZodCrashHandler::ZodCrashHandler() { setCrashAccidentHappen(false); }

std::optional<std::string> ZodCrashHandler::attachLog() const {
  pf::MutexLock lock(mutex_);
  return attachLog_;
}
void ZodCrashHandler::setAttachLog(std::optional<std::string> text) {
  {
    pf::MutexLock lock(mutex_);
    attachLog_ = std::move(text);
  }
  // Called after the block has released mutex_, because currentSettings() takes that lock again.
  // The other setters follow the same pattern.
  publishSettings();
}
ZodCrashHandler::Names ZodCrashHandler::excludeShortNames() const {
  pf::MutexLock lock(mutex_);
  return excludeShortNames_;
}
void ZodCrashHandler::setExcludeShortNames(Names names) {
  {
    pf::MutexLock lock(mutex_);
    excludeShortNames_ = std::move(names);
  }
  publishSettings();
}
ZodCrashHandler::Names ZodCrashHandler::includeShortNames() const {
  pf::MutexLock lock(mutex_);
  return includeShortNames_;
}
void ZodCrashHandler::setIncludeShortNames(Names names) {
  {
    pf::MutexLock lock(mutex_);
    includeShortNames_ = std::move(names);
  }
  publishSettings();
}
bool ZodCrashHandler::enableLastCloseRecord() const {
  pf::MutexLock lock(mutex_);
  return enableLastCloseRecord_;
}
void ZodCrashHandler::setEnableLastCloseRecord(bool on) {
  {
    pf::MutexLock lock(mutex_);
    enableLastCloseRecord_ = on;
  }
  publishSettings();
}

bool ZodCrashHandler::isCrashAccidentHappen() const {
  return crashAccidentHappen_.load() || stage::crashInProgress();
}

void ZodCrashHandler::setCrashAccidentHappen(bool happened) {
  crashAccidentHappen_.store(happened);
  // Only true is stored; false returns before the defaults are touched.
  if (!happened) return;
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  defaults.setBool(kDidCrashKey, true);
  // Asks for the write now, since a crashing process may not last until a later one.
  defaults.synchronize();
}

void ZodCrashHandler::registCrashListerner(std::shared_ptr<ZodCrashListener> listener) {
  // Null is ignored, but a listener registered twice is kept twice.
  if (!listener) return;
  pf::MutexLock lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void ZodCrashHandler::setExpMergeUpload(bool merge) {
  {
    pf::MutexLock lock(mutex_);
    // From here on the user's choice outranks the strategy's, and nothing in this class's code
    // here clears the mark. After setExpMergeUpload(false), a later setExpMergeStrategy(true)
    // still leaves merging off.
    mergeChosenByUser_ = true;
    mergeOfUser_ = merge;
  }
  publishSettings();
}

void ZodCrashHandler::setExpMergeStrategy(bool merge) {
  {
    pf::MutexLock lock(mutex_);
    mergeOfStrategy_ = merge;
  }
  publishSettings();
}

bool ZodCrashHandler::isExpMergeUpload() const {
  pf::MutexLock lock(mutex_);
  return mergeChosenByUser_ ? mergeOfUser_ : mergeOfStrategy_;
}

void ZodCrashHandler::installHandler() {
  // The sink and level come first so that lines from the steps below already reach the console.
  capture::setLineSink(consoleSink);
  stage::setConsoleLevel(consoleLogLevel());
  // The last run's fatal crashes first: they are saved before anything
  // asks whether the last run ended by a crash.
  ZodCrashRecovery::recoverPendingCrashes();
  capture::prepare(store().folderPath());
  // From here every change of a value crash records carry reaches the crash
  // path's copy at once (the background start-up fills most of them).
  ZodModelBase::getDefualtAnaModel().setCrashValuesListener(
      [] { ZodCrashHandler::sharedInstance().publishEnvironment(); });
  // Filled before the handlers go in, so a crash right after installation finds published values.
  publishCrashValues();

  ZodSigHandler::sharedInstance().install();
  ZodNSExpHandler::sharedInstance().install();
  // Both checks wait until both installs are done, so the log line describes the final state.
  const bool exceptionOk = ZodNSExpHandler::sharedInstance().checkHandler();
  const bool signalOk = ZodSigHandler::sharedInstance().checkHandler();
  consoleLog(0, "Ruzar: Install exception handler %s, signal handler %s", exceptionOk ? "SUCCESS" : "FAILED",
             signalOk ? "SUCCESS" : "FAILED");

  pf::NotificationCenter::defaultCenter().addObserver(
      this, kZodApplicationLifecycleChangedNotification, nullptr,
      [this](const pf::Notification&) { didReceiveAppLifeCycleEvent(); });
  pf::NotificationCenter::defaultCenter().addObserver(
      this, kZodNetworkStatusChangedNotification, nullptr, [this](const pf::Notification&) { publishSettings(); });
  // The instance lives to the end of the process, so the check always finds it.
  pf::dispatch::after(10.0, pf::dispatch::mainQueue(), [this] { protectHandler(); });
}

void ZodCrashHandler::uninstallHandler() {
  consoleLog(kConsoleInfo, "<INFO> Ruzar: uninstall crash report");
  // Reverse order of installation.
  ZodNSExpHandler::sharedInstance().uninstall();
  ZodSigHandler::sharedInstance().uninstall();
}

// Runs ten seconds after installation and on life-cycle events 1 and 2. A handler that passes its
// check is left alone; the values are published again in either case.
void ZodCrashHandler::protectHandler() {
  stage::setConsoleLevel(consoleLogLevel());
  if (!ZodSigHandler::sharedInstance().checkHandler()) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: Resume [ Signal Handler ]");
    ZodSigHandler::sharedInstance().reset();
  }
  if (!ZodNSExpHandler::sharedInstance().checkHandler()) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: Resume [ NSException Handler ]");
    ZodNSExpHandler::sharedInstance().install();
  }
  // The images loaded since, and the environment as it is now.
  publishCrashValues();
}

void ZodCrashHandler::didReceiveAppLifeCycleEvent() {
  const std::int64_t event = ZodInfo::sharedInfo()->lastEvent();
  if (event == 1 || event == 2) protectHandler();
}

// Reads the stored mark once per instance and clears it, so the next run does not report the same
// crash again. Later calls get the cached answer, since the cleared mark would now say false.
// mutex_ is held throughout so that two first callers cannot read and clear in turn and get
// different answers; the two helpers called here must therefore not take it.
bool ZodCrashHandler::isLastCloseByCrash() {
  pf::MutexLock lock(mutex_);
  if (lastCloseAnswered_) return lastCloseAnswer_;
  const bool answer = hasLastCrashNeedReport();
  if (answer) persistLastCrashNeedReport(false);
  lastCloseAnswer_ = answer;
  lastCloseAnswered_ = true;
  return answer;
}

void ZodCrashHandler::persistLastCrashNeedReport(bool needReport) {
  ZodModelBase::getDefualtAnaModel().persistKey(kLastCrashReportedKey, pf::Value(needReport));
}

bool ZodCrashHandler::hasLastCrashNeedReport() {
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  // A mark left under another version is removed and counts as no crash.
  if (ZodModelBase::isVersionChanged()) {
    model.unSetKey(kLastCrashReportedKey);
    return false;
  }
  const pf::Value v = model.getKey(kLastCrashReportedKey);
  return v.isNumber() && v.boolValue();
}

void ZodCrashHandler::persistLastCrashTime(std::int64_t timeMs) {
  // Times below 1 are refused and leave the stored time as it was, which lets getLastCrashTime()
  // use 0 for "none".
  if (timeMs < 1) return;
  ZodModelBase::getDefualtAnaModel().persistKey(kLastCrashTimeKey, pf::Value(timeMs));
}

std::int64_t ZodCrashHandler::getLastCrashTime() {
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  if (ZodModelBase::isVersionChanged()) {
    model.unSetKey(kLastCrashTimeKey);
    return 0;
  }
  const pf::Value v = model.getKey(kLastCrashTimeKey);
  return v.isNumber() ? v.integerValue() : 0;
}

// The returned pointer shares ownership, so the object outlives a later change of current_. It is
// null while none is set.
std::shared_ptr<ZodExpObj> ZodCrashHandler::getCurrExpObj() const {
  pf::MutexLock lock(mutex_);
  return current_;
}

ZodCrashSettings ZodCrashHandler::currentSettings() const {
  ZodCrashSettings s;
  {
    pf::MutexLock lock(mutex_);
    s.attachLog = attachLog_;
    s.includeShortNames = includeShortNames_;
    s.excludeShortNames = excludeShortNames_;
    s.enableLastCloseRecord = enableLastCloseRecord_;
    // The two merge settings are reduced to one flag here, so the stored settings carry only the
    // result.
    s.mergeUpload = mergeChosenByUser_ ? mergeOfUser_ : mergeOfStrategy_;
  }
  // Read after the lock is released, so no call into ZodInfo is made while mutex_ is held.
  s.wifi = ZodInfo::sharedInfo()->isWIFIAvailable();
  return s;
}

void ZodCrashHandler::publishSettings() {
  // The snapshot is complete before the slot is touched, so the writer callback needs no mutex_.
  // It borrows the snapshot by reference and must finish before this method returns.
  const ZodCrashSettings settings = currentSettings();
  ZodCrashSlots::shared().publish(ZodCrashSlots::kHandlerSettings,
                                  [&settings](raw::RawWriter& out) { settings.write(out); });
}

void ZodCrashHandler::publishCrashValues() {
  ZodCrashRecovery::publishImages();
  publishEnvironment();
  publishSettings();
  ZodCrashData::expData().publishValues();
}

void ZodCrashHandler::publishEnvironment() {
  // Read under the slot's lock: of two publishers racing (a setter and the
  // periodic check), the one published last read the values last.
  ZodCrashSlots::shared().publish(ZodCrashSlots::kEnvironment,
                                  [](raw::RawWriter& out) { ZodCrashEnvironment::fields().write(out); });
}

// The pointer is not owned: the store must outlive its use here. Null brings back the shared
// instance.
void ZodCrashHandler::setStoreForTesting(ZodFilePersistHandler* store) { store_.store(store); }

ZodFilePersistHandler& ZodCrashHandler::store() const {
  // Loaded once, so a concurrent setStoreForTesting() cannot change the pointer between the null
  // test and its use.
  ZodFilePersistHandler* store = store_.load();
  return store != nullptr ? *store : ZodFilePersistHandler::sharedInstance();
}

}  // namespace zod
