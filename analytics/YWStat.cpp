// The facade's start-up, its lifecycle observers and its session operations.
#include "analytics/YWStat.h"

#include <utility>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatDataConfig.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/YWStatSession.h"
#include "analytics/YWStatStore.h"
#include "analytics/internal/FacadeOps.h"
#include "analytics/internal/FacadeState.h"
#include "analytics/internal/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIKitConstants.h"

namespace analytics {
namespace {

// The configuration holder's error reports become the facade's error and
// exception reports of the runtime that made the holder.
class FacadeErrorReporter final : public YWStatErrorReporter {
 public:
  explicit FacadeErrorReporter(YWStatRuntime& runtime) : runtime_(runtime) {}
  void trackError(const std::string& error) override;
  void trackException(const pf::ExceptionRecord& exception) override;

 private:
  // Held by reference and not owned, so the runtime has to outlive the reporter.
  YWStatRuntime& runtime_;
};

void FacadeErrorReporter::trackError(const std::string& error) {
  // No app key and real time off, the same defaults the facade's short forms use.
  internal::trackError(runtime_, error, std::nullopt, false);
}

void FacadeErrorReporter::trackException(const pf::ExceptionRecord& exception) {
  // The address of a reference is never null, so the "no exception" case of the pointer form can't
  // arise here. The pointer is good only for this call.
  internal::trackException(runtime_, &exception, std::nullopt, false);
}

}  // namespace

// The creation lock stays held until init returns, so a second thread asking meanwhile waits and
// then gets an instance whose init has finished.
std::shared_ptr<YWStat> YWStatGetInstance(YWStatRuntime& runtime) {
  internal::FacadeState& state = runtime.facade();
  pf::MutexLock lock(state.creationMutex);
  if (!state.instance) {
    // The constructor is private and open to this function as a friend, which std::make_shared is
    // not. The shared_ptr must also exist before init, because init calls weak_from_this.
    std::shared_ptr<YWStat> instance(new YWStat(runtime));
    state.instance = instance;
    instance->init();
  }
  return state.instance;
}

std::shared_ptr<YWStat> YWStat::getInstance() { return YWStatGetInstance(YWStatRuntime::current()); }

YWStat::YWStat(YWStatRuntime& runtime) : runtime_(runtime) {}

void YWStat::init() {
  // From here on the SDK counts as started: what init itself reports (a
  // stored configuration that fails to apply) goes to the report path.
  runtime_.facade().started.store(true);
  taskQueue_ = runtime_.taskQueue();
  YWStatHelper& helper = runtime_.helper();
  // Reporting operations test this flag first and drop their events while it is off.
  helper.setYWStatEnableFlag(true);
  YWStatStore& store = runtime_.store();
  // Set before the configuration holder is made, so that errors raised while it loads already have
  // somewhere to go.
  runtime_.setErrorReporter(std::make_shared<FacadeErrorReporter>(runtime_));
  runtime_.initConfigHolder([] {});
  helper.getUser();
  store.launch();
  // 3 is also the value YWStatConfig::init sets, so with the strategy left alone each start sends
  // everything stored. The store has to be launched first.
  if (runtime_.config().reportStrategy() == 3) store.sendCachedEvents(-1);

  // Observers hold the instance weakly: the runtime owns it, and its
  // tear-down removes them.
  pf::NotificationCenter& center = pf::NotificationCenter::defaultCenter();
  std::weak_ptr<YWStat> weak = weak_from_this();
  // The outer lambda borrows locals of init and is used only here. The stored callback copies the
  // weak pointer and the method, and its lock() keeps the instance alive while the method runs.
  auto observe = [&](const char* name, void (YWStat::*method)()) {
    center.addObserver(this, name, nullptr, [weak, method](const pf::Notification&) {
      if (std::shared_ptr<YWStat> self = weak.lock()) ((*self).*method)();
    });
  };
  observe(pf::kApplicationWillResignActiveNotification, &YWStat::onWillApplicationResignActive);
  // Despite the method's name, this runs once the application has already entered the background.
  observe(pf::kApplicationDidEnterBackgroundNotification, &YWStat::onWillApplicationEnterBackground);
  observe(pf::kApplicationDidBecomeActiveNotification, &YWStat::onDidApplicationBecomeActive);
  observe(pf::kApplicationWillEnterForegroundNotification, &YWStat::onWillApplicationEnterForeground);
  observe(pf::kApplicationWillTerminateNotification, &YWStat::onWillApplicationWillTerminate);
  // The automatic exception capture belongs to the crash reporter: the
  // facade reads its setting and installs no handler of its own.
  (void)runtime_.config().autoExceptionCaught();
}

void YWStat::startWithAppkey(const Text& appkey) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  YWStatConfig& config = runtime.config();
  if (!config.statEnable()) return;
  if (!appkey || appkey->empty()) {
    internal::debugLog("[ERROR]Failed to start YWStat sdk with nil/empty appkey.");
    return;
  }
  // Each start appends its key, as the server reads "ky": the app starts
  // once per launch.
  const Text old = config.appkey();
  // Keys are not compared: "a" then "b" gives "a|b", and "a" twice gives "a|a".
  config.setAppkey(old ? *old + "|" + *appkey : *appkey);
  internal::debugLog("YWStat instance started");
  // Called for its effect. The key is already in the configuration when init launches the store,
  // and the session check below needs the instance's set-up done.
  YWStatGetInstance(runtime);
  YWStatCheckSessionForKey(runtime, true, std::nullopt);
}

// Numeric comparison makes "1.10" newer than "1.4.1", since 10 > 4, so requiring it fails the
// gate; "1.4.1" itself passes. True means only that the gate was passed: an empty key still ends
// the start early.
bool YWStat::startWithAppkey(const Text& appkey, const Text& checkedSdkVersion) {
  if (checkedSdkVersion && YWStatCompareVersions(checkedSdkVersion.value(), kVersion) > 0) {
    internal::debugLogf(
        "[ERROR]Current SDK's version %s is lower than expected %s, use latest YWStat SDK instead.",
        kVersion, checkedSdkVersion->c_str());
    // Later starts return at their first test until something turns statEnable on again.
    YWStatConfig::getInstance().setStatEnable(false);
    return false;
  }
  startWithAppkey(appkey);
  return true;
}

void YWStat::commitCachedStats(int count) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  // statEnable is tested first, so a disabled SDK doesn't warn about not being started.
  if (!runtime.config().statEnable() || !YWStatWarnNotStarted(runtime)) return;
  runtime.store().sendCachedEvents(count);
}

std::string YWStat::getYWStatUDID() { return YWStatStore::getInstance().getYWStatSharedUDID(); }

void YWStat::startNewSession() {
  YWStatRuntime& runtime = YWStatRuntime::current();
  if (runtime.config().statEnable()) YWStatCheckSessionForKey(runtime, true, std::nullopt);
}

void YWStat::startNewSession(bool isRealTime) {
  YWStatRuntime& runtime = YWStatRuntime::current();
  if (runtime.config().statEnable()) YWStatCheckSession(runtime, true, std::nullopt, isRealTime);
}

void YWStat::stopSession() {
  YWStatRuntime& runtime = YWStatRuntime::current();
  if (!YWStatWarnNotStarted(runtime)) return;
  internal::FacadeState& state = runtime.facade();
  pf::RecursiveMutexLock lock(state.sessionMutex);
  // Nothing is reported here. A zero last activity makes the idle gap exceed the session timeout
  // at the next check with the idle test.
  state.lastActivity = 0;
}

void YWStat::onWillApplicationResignActive() {
  if (!runtime_.config().statEnable()) return;
  // False leaves out the idle test: leaving the foreground is no reason to begin a session.
  YWStatCheckSessionForKey(runtime_, false, std::nullopt);
  const Text page = YWStatCurrentPage();
  if (!page) return;
  internal::debugLogf("nil != [[YWStat getInstance] currentPage] ,currentPage is %s", page->c_str());
  // The direct form leaves the current page set, which lets onDidApplicationBecomeActive reopen
  // the same page.
  internal::directPageViewEnd(runtime_, page, std::nullopt, false);
}

// Resigning active comes first and has already closed the page view, so only the session is
// checked here.
void YWStat::onWillApplicationEnterBackground() {
  if (runtime_.config().statEnable()) YWStatCheckSessionForKey(runtime_, false, std::nullopt);
}

void YWStat::onDidApplicationBecomeActive() {
  if (!runtime_.config().statEnable()) return;
  // The session is checked before the page is reopened, so after a long absence the new session
  // begins ahead of the page's new view.
  YWStatCheckSessionForKey(runtime_, true, std::nullopt);
  const Text page = YWStatCurrentPage();
  if (page) internal::directPageViewBegin(runtime_, page, std::nullopt);
}

// Coming back from the background, UIKit posts this before did-become-active, so the idle test
// runs here first and the page is left to the later observer.
void YWStat::onWillApplicationEnterForeground() {
  if (runtime_.config().statEnable()) YWStatCheckSessionForKey(runtime_, true, std::nullopt);
}

// The store is closed whatever statEnable says. The system can kill a suspended app without this
// notification, so stored data must not depend on it.
void YWStat::onWillApplicationWillTerminate() {
  internal::debugLog("YWStat shutdown.");
  runtime_.store().close();
}

}  // namespace analytics
