// CrashReporter — the crash reporter's one facade as the application reaches
// it: installation with the app id, the switches of capture and logging, the
// environment, scene and session values, the queries about the last crash,
// exceptions the application reports itself, the stall monitor and the
// extension and watch forwarding.
//
// It keeps almost nothing of its own: every operation checks its input (and
// the process-wide installed flag where it must) and forwards to the part of
// the reporter that owns the matter. Any thread: install and uninstall run
// under the facade's lock; the flags are atomics; the other operations rely
// on the locks of what they reach.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace zod {

class CrashException;

class CrashReporter {
 public:
  using OptString = std::optional<std::string>;
  using Names = std::optional<std::vector<std::string>>;

  // The process's one facade, made on first use.
  static CrashReporter& sharedInstance();

  // ---- Installation and switches ----

  // The start-up of the reporter: true when this call installed it. A second
  // install (while installed) and an app id that is missing or blank answer
  // false and start nothing; blanks around the id are trimmed off.
  bool installWithAppId(const OptString& appId) PF_EXCLUDES(mutex_);
  bool installWithAppkey(const OptString& appId) PF_EXCLUDES(mutex_);
  // The same, keeping `groupId` as the app-group container of extension crashes.
  bool installWithAppId(const OptString& appId, const OptString& groupId) PF_EXCLUDES(mutex_);
  bool installWithAppkey(const OptString& appId, const OptString& groupId) PF_EXCLUDES(mutex_);
  // Disables the crash module and clears the installed flag.
  void uninstall() PF_EXCLUDES(mutex_);
  bool isInstalled() const;   // the process-wide installed flag

  // YES: the console log level 5; NO: 0, the start value.
  void enableLog(bool enabled);
  int logLevel() const;

  void enableAppTransportSecurity(bool enabled);
  void enableUnexpectedTerminatingDetection(bool enabled);
  void enableNSExceptionReporter(bool enabled);
  void enableSignalErrorReporter(bool enabled);
  bool enableSignalHandlerCheckable(bool enabled);
  bool checkSignalHandler();
  bool checkNSExceptionHandler();
  void setEnableSymbolicateInProcess(bool enabled);
  void setUserMachHandler(bool enabled);
  void setExpMergeUpload(bool merge);
  bool setExcludeShortName(const Names& names);
  bool setIncludeShortName(const Names& names);
  bool setLastCloseByIncludExclued(bool enabled);
  void setAttachLog(const OptString& text);
  // Moves the settings file and the crash store to `directory`.
  bool resetDBPath(const std::string& directory);
  // Meant to run before install: once installed it only says so.
  void cleanUncaughtExceptionAndSignalHandler();
  void cleanUncaughtExceptionHandler(bool exceptionHandler, bool signalHandler);

  std::optional<std::string> applicationGroupIdentifier() const PF_EXCLUDES(mutex_);

  // ---- Environment values ----

  // Missing, empty and unchanged ids are ignored; a new one makes a
  // user-change launch record.
  void setUserId(const OptString& userId);
  void setDeviceId(const OptString& deviceId);
  void setChannel(const OptString& channel);
  void setBundleId(const OptString& bundleId);
  void setBundleVer(const OptString& version);
  std::string sdkVersion() const;
  OptString deviceIdentifier() const;

  // ---- Scene and session values (the shared crash record) ----

  void setSceneTag(std::uint64_t tag);
  void setSceneValue(const OptString& value, const OptString& key);
  void removeSceneValueForKey(const std::string& key);
  void removeAllSceneValues();
  OptString sceneValueForKey(const std::string& key) const;
  std::map<std::string, std::string> allSceneValues() const;
  void sessionEvent(const OptString& text);

  // ---- The last crash and user data ----

  std::shared_ptr<CrashException> getCurrentException() const;
  std::string getCrashLog() const;
  std::string getCrashStack() const;
  std::string getCrashType() const;
  void setUserData(const OptString& key, const OptString& value);
  bool isLastCloseByCrash();
  // Whether a stored crash waits for upload.
  bool expExist();
  bool checkAndUpload();

  // ---- Exceptions the application reports ----
  // Each goes the crash road from the saving step on, with the reporting
  // thread's stack; dropped while not installed.

  void reportError(const pf::ErrorPtr& error, const OptString& reason, const pf::Value& extraInfo);
  void reportException(const std::shared_ptr<const pf::ExceptionRecord>& exception, const OptString& reason,
                       const pf::Value& extraInfo);
  void reportException(const std::shared_ptr<const pf::ExceptionRecord>& exception, const OptString& message);
  // reportException:name:reason:callStack:extraInfo:terminateApp:
  void reportException(std::uint64_t category, const std::optional<std::string>& name,
                       const std::optional<std::string>& reason,
                       const std::optional<std::string>& callStack, const pf::Value& extraInfo,
                       bool terminateApp);
  void reportUnityExceptionWithName(const OptString& name, const OptString& reason, const OptString& stack);

  // ---- Stall monitor ----

  void enableBlockMonitor(bool enabled);
  void enableBlockMonitor(bool enabled, bool autoReport);
  void setBlockMonitorJudgementLoopTimeout(double seconds);
  bool checkBlockDataExistAndReport();
  void startBlockMonitor();
  void stopBlockMonitor();

  // ---- Extensions and watch ----

  void checkExtensionExceptions();
  void handleWatchKitExtensionRequest(const pf::Value& request,
                                      const std::function<void(const pf::Value&)>& reply);

  // ---- Test crashes ----

  // An uncaught std::out_of_range on the calling thread.
  [[noreturn]] void testThrowNSException();
  // SIGSEGV raised in the calling thread.
  void testSignalError();

  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

 private:
  CrashReporter() = default;

  // Install steps 1–10; the caller holds nothing.
  bool install(const OptString& appId) PF_EXCLUDES(mutex_);
  static void checkExtensionExceptionsOf(const OptString& groupId);

  mutable pf::Mutex mutex_;
  std::atomic<bool> installed_{false};
  OptString applicationGroupIdentifier_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod
