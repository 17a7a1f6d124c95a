// ZodCrashModule — the crash reporter's controller. Its state side: the
// user's switch, the server strategy in force (kept, with the
// transport-security switch copied into every strategy put in force and the
// collection address of stall and extension uploads, by the uploads'
// ZodServerStrategy, which the module's accessors reach), the kill-detection
// switch, the process-wide start-up flags, and the building of launch
// records. Its start-up side
// (ZodCrashModuleStartup.cpp): crash capture switched on and off, the
// background start-up, strategies from the server put in force, user-change
// launch records, and the inference at the next start that the last run was
// killed without a crash (three user-defaults flags kept across runs).
//
// One instance per process (sharedInstance); when made it installs the
// uploads' context (ZodCaptureUploadContext), through which strategies the
// uploads receive reach the stall configuration and the module. Any thread:
// the flags are atomics; enabling, disabling and the other start-up steps
// that must not interleave take the module's own (recursive) lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/RecursiveMutex.h"

namespace zod {

class ZodLocalStrategy;
class ZodSummaryInfo;

class ZodCrashModule {
 public:
  // Made once, with the uploads' server strategy (which registers the
  // strategy as the body of reply command 510 and is the source of the
  // requests' strategy update time) and the stall upload.
  static ZodCrashModule& sharedInstance();

  ZodCrashModule(const ZodCrashModule&) = delete;
  ZodCrashModule& operator=(const ZodCrashModule&) = delete;

  // The strategy in force; null until one is put in force
  // (ZodServerStrategy::localStrategy).
  std::shared_ptr<const ZodLocalStrategy> localStrategy() const;
  // Keeps the current strategy when `strategy` equals it; otherwise gives it
  // the transport-security switch and puts it in force. It must not be
  // changed afterwards. Null clears the strategy in force.
  void setLocalStrategy(std::shared_ptr<ZodLocalStrategy> strategy);

  // Puts a strategy received from the server in force
  // (ZodServerStrategy::processStrategy): its value map goes to the stall
  // configuration, which starts or stops the stall monitor and the stall
  // upload by it, and at the end the module is brought in line with it
  // (checkAndEnable). Any thread (the reply's).
  bool processStrategy(const std::shared_ptr<pf::Object>& strategy);

  // Puts the strategy the crash store keeps (or the store's default one) in
  // force when none is, and hands its values to the stall configuration
  // without starting the stall monitor; false when a strategy was in force
  // already or the store gives none.
  bool fetchCrashStrategyFormDB();
  // Drops the stored strategy and the one in force, then loads the store's.
  void cleanLocalStrategy();

  // ---- Start-up (ZodCrashModuleStartup.cpp) ----

  // Switches crash capture on: the handlers installed, the crash upload
  // registered as crash listener, the background start-up queued on a
  // global queue and the stall monitor started 5 s later on the main queue.
  // Nothing when already enabled. Takes moduleLock_, which is recursive:
  // checkAndEnable calls it holding the lock.
  void enableModule();
  // Switches crash capture off (handlers removed, the lifecycle observation
  // dropped). Nothing but a line when already disabled. Takes moduleLock_
  // (recursive), as enableModule.
  void disableModule();
  // Enables or disables the module as the user's switch and the strategy's
  // `enable` both allow; true when it changed state. It enables only while
  // the facade is installed: a start-up or a server reply still running when
  // the application uninstalls must not bring the handlers back.
  bool checkAndEnable() PF_EXCLUDES(moduleLock_);
  // Set by the facade's install, cleared by its uninstall.
  bool reporterInstalled() const { return reporterInstalled_.load(); }
  void setReporterInstalled(bool v) { reporterInstalled_.store(v); }
  // Whether a stored crash waits for upload.
  bool expExist();
  // A user-change launch record, stored and uploaded (once the module is
  // enabled and its background start-up has run).
  void insertUserChangeSm() PF_EXCLUDES(moduleLock_);
  // Fills the environment record's process and device facts, once.
  void initCrashProperties() PF_EXCLUDES(moduleLock_);

  // Kill detection: reads and resets the flags the last run (or the last
  // background period) left, and reports a run that ended in the foreground
  // without a crash.
  void checkUnexpectedExit();
  // Reports the kill once per process, 5 s later on a global queue.
  void reportUnexpectExit(bool lowMemory);
  void didReceiveAppLifeCycleEvent();
  void didReceiveMemoryWarning();
  void leavingAppSafely();
  void registObserver();
  // Drops the lifecycle observation only; the memory-warning one stays.
  void unregistObserver();
  void appResumed() PF_EXCLUDES(moduleLock_);
  void appEnterBackground() PF_EXCLUDES(moduleLock_);
  void appZODStarted() {}
  void appZODResumed() {}
  void appZODEnterBack() {}

  // How many background start-ups have run to their end (tests wait on it).
  std::uint64_t backgroundStartupsFinished() const { return startupsFinished_.load(); }

  // The address of stall and extension crash uploads: the strategy's
  // expUrl, else its url, else the built-in HTTPS address; the built-in
  // plain-HTTP address when transport security is off (the strategy's
  // switch, or the module's while no strategy is in force).
  std::string targetUrl() const;
  // The module's transport-security switch, and whether a strategy has been
  // loaded or received: the server strategy's.
  bool hasLocalDB() const;
  void setHasLocalDB(bool v);
  bool ATSEnabled() const;
  void setATSEnabled(bool v);

  // A launch record of `startType` at `timeMs` (plus the server time offset),
  // with the environment record's user, process and session; null (with a
  // warning line) when a strategy has switched the module off.
  std::shared_ptr<ZodSummaryInfo> creatSummaryInfo(std::int32_t startType, std::int64_t timeMs) const;

  bool userEnabled() const { return userEnabled_.load(); }
  void setUserEnabled(bool v) { userEnabled_.store(v); }
  // Nothing sets it; read by creatSummaryInfo.
  bool hasSyncServer() const { return hasSyncServer_.load(); }
  void setHasSyncServer(bool v) { hasSyncServer_.store(v); }
  bool isAppUnexpectedTerminatingDetectionEnabled() const { return killDetection_.load(); }
  void setAppUnexpectedTerminatingDetectionEnabled(bool v) { killDetection_.store(v); }
  bool didLogLowMemoryWarning() const { return didLogLowMemoryWarning_.load(); }
  void setDidLogLowMemoryWarning(bool v) { didLogLowMemoryWarning_.store(v); }

  // Process-wide state that start-up (enable/disable, the background start,
  // resume handling) keeps.
  bool isModuleEnabled() const { return moduleEnabled_.load(); }
  void setModuleEnabled(bool v) { moduleEnabled_.store(v); }
  bool backgroundStarted() const { return backgroundStarted_.load(); }
  void setBackgroundStarted(bool v) { backgroundStarted_.store(v); }
  bool moduleStarted() const { return moduleStarted_.load(); }
  void setModuleStarted(bool v) { moduleStarted_.store(v); }
  bool crashPropertiesInitialized() const { return crashPropertiesInitialized_.load(); }
  void setCrashPropertiesInitialized(bool v) { crashPropertiesInitialized_.store(v); }
  std::int64_t lastResumeTime() const { return lastResumeTime_.load(); }
  void setLastResumeTime(std::int64_t ms) { lastResumeTime_.store(ms); }

  // Stops observing the notifications it subscribed to.
  ~ZodCrashModule();

 private:
  ZodCrashModule();
  void backgroundStartup();

  // Passed once the module has installed the uploads' context
  // (sharedInstance).
  std::once_flag wired_;

  // The start-up steps that must not interleave (they call one another).
  pf::RecursiveMutex moduleLock_;
  std::atomic<bool> killReported_{false};
  std::atomic<bool> reporterInstalled_{false};
  std::atomic<bool> memoryObserved_{false};
  std::atomic<std::uint64_t> startupsFinished_{0};
  pf::Mutex observerMutex_;
  std::optional<pf::NotificationCenter::Token> lifecycleToken_ PF_GUARDED_BY(observerMutex_);

  std::atomic<bool> userEnabled_{true};
  std::atomic<bool> hasSyncServer_{false};
  std::atomic<bool> killDetection_{true};
  std::atomic<bool> didLogLowMemoryWarning_{false};

  std::atomic<bool> moduleEnabled_{false};
  std::atomic<bool> backgroundStarted_{false};
  std::atomic<bool> moduleStarted_{false};
  std::atomic<bool> crashPropertiesInitialized_{false};
  std::atomic<std::int64_t> lastResumeTime_{0};
};

}  // namespace zod
