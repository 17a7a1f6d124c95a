// ZodCrashHandler — stands between the fatal-crash handlers and the crash
// store: installs ZodSigHandler and ZodNSExpHandler and re-checks them
// (10 s after install and on every background or foreground event), keeps
// the crash flags (in memory, the user defaults and the settings file), the
// crash listeners and the settings the facade forwards (merge upload,
// attached log, short-name filters, last-close record), and saves crash
// records: filters, builds the upload record, stores or merges it and tells
// the listeners.
//
// A fatal crash is saved at the next install: installHandler first decodes
// the raw records the last run's signal handler wrote (ZodCrashRecovery) and
// saves each with the values of that run; listeners are not told (the
// start-up upload sends the record). Reported exceptions are saved at once.
//
// One instance per ZodRuntime (sharedInstance). Settings and flags are guarded by the
// instance's lock; saving may run on several threads at once (each store
// operation locks the store). installHandler runs on the thread that enables
// the crash module: the app's install on the main thread, but the facade's
// install and uninstall may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/crash/ZodCrashEnvironment.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodCrashData;
class ZodExpObj;
class ZodFilePersistHandler;

class ZodCrashListener {
 public:
  virtual ~ZodCrashListener() = default;
  virtual void onCrashHappened(const std::shared_ptr<ZodExpObj>& exp) = 0;
};

class ZodCrashHandler {
 public:
  using Names = std::optional<std::vector<std::string>>;

  static ZodCrashHandler& sharedInstance();
  ZodCrashHandler(const ZodCrashHandler&) = delete;
  ZodCrashHandler& operator=(const ZodCrashHandler&) = delete;

  // ---- settings ----
  std::optional<std::string> attachLog() const PF_EXCLUDES(mutex_);
  void setAttachLog(std::optional<std::string> text) PF_EXCLUDES(mutex_);
  Names excludeShortNames() const PF_EXCLUDES(mutex_);
  void setExcludeShortNames(Names names) PF_EXCLUDES(mutex_);
  Names includeShortNames() const PF_EXCLUDES(mutex_);
  void setIncludeShortNames(Names names) PF_EXCLUDES(mutex_);
  bool enableLastCloseRecord() const PF_EXCLUDES(mutex_);
  void setEnableLastCloseRecord(bool on) PF_EXCLUDES(mutex_);

  bool isCrashAccidentHappen() const;
  // YES also sets "ZodDidCrashLastSession" in the user defaults at once.
  void setCrashAccidentHappen(bool happened);

  // Listeners are told of every saved record, in registration order.
  void registCrashListerner(std::shared_ptr<ZodCrashListener> listener) PF_EXCLUDES(mutex_);

  void setExpMergeUpload(bool merge) PF_EXCLUDES(mutex_);
  void setExpMergeStrategy(bool merge) PF_EXCLUDES(mutex_);
  bool isExpMergeUpload() const PF_EXCLUDES(mutex_);
  void setUserMachHandler(bool on) { userMachHandler_.store(on); }
  bool userMachHandler() const { return userMachHandler_.load(); }

  // ---- installation ----
  void installHandler();
  void uninstallHandler();
  void protectHandler();
  // A lifecycle notification: re-checks on events 1 and 2.
  void didReceiveAppLifeCycleEvent();

  // ---- crash flags of the settings file ----
  bool isLastCloseByCrash() PF_EXCLUDES(mutex_);
  void persistLastCrashNeedReport(bool needReport);
  bool hasLastCrashNeedReport();
  void persistLastCrashTime(std::int64_t timeMs);
  std::int64_t getLastCrashTime();

  std::shared_ptr<ZodExpObj> getCurrExpObj() const PF_EXCLUDES(mutex_);

  // ---- saving ----
  bool crashHapped(ZodCrashData& record);
  bool crashHapped();
  // Filters, builds, stores; null when nothing was stored.
  std::shared_ptr<ZodExpObj> saveCrashData(ZodCrashData* record);
  std::shared_ptr<ZodExpObj> generateExpUploadObj(const ZodCrashData& record);
  bool persistCrashToFile(std::shared_ptr<ZodExpObj>& exp);

  // The saving step over given values (a crash of the last run). `stored`
  // (when given) says whether the store holds the record afterwards.
  std::shared_ptr<ZodExpObj> saveCrashData(ZodCrashData& record, const ZodCrashEnvironment& environment,
                                           const ZodCrashSettings& settings, bool* stored);
  std::shared_ptr<ZodExpObj> generateExpUploadObj(const ZodCrashData& record,
                                                  const ZodCrashEnvironment& environment);

  // The settings as the crash path needs them, with the network state.
  ZodCrashSettings currentSettings() const PF_EXCLUDES(mutex_);
  // Re-publishes what the crash path copies: images, environment,
  // settings and the shared record's values.
  void publishCrashValues();
  // Re-publishes the environment record's values alone (a user id, version
  // or channel just set must reach a crash that follows at once).
  void publishEnvironment();

  // The store saving uses (the shared one unless replaced; tests).
  void setStoreForTesting(ZodFilePersistHandler* store);
  ZodFilePersistHandler& store() const;

 private:
  ZodCrashHandler();
  bool persistCrashToFile(std::shared_ptr<ZodExpObj>& exp, bool merge);
  void publishSettings();

  mutable pf::Mutex mutex_;
  std::optional<std::string> attachLog_ PF_GUARDED_BY(mutex_);
  Names excludeShortNames_ PF_GUARDED_BY(mutex_);
  Names includeShortNames_ PF_GUARDED_BY(mutex_);
  bool enableLastCloseRecord_ PF_GUARDED_BY(mutex_) = true;
  std::vector<std::shared_ptr<ZodCrashListener>> listeners_ PF_GUARDED_BY(mutex_);
  bool mergeChosenByUser_ PF_GUARDED_BY(mutex_) = false;
  bool mergeOfUser_ PF_GUARDED_BY(mutex_) = false;
  bool mergeOfStrategy_ PF_GUARDED_BY(mutex_) = false;
  bool lastCloseAnswered_ PF_GUARDED_BY(mutex_) = false;
  bool lastCloseAnswer_ PF_GUARDED_BY(mutex_) = false;
  std::shared_ptr<ZodExpObj> current_ PF_GUARDED_BY(mutex_);
  std::atomic<bool> crashAccidentHappen_{false};
  std::atomic<bool> userMachHandler_{false};
  std::atomic<ZodFilePersistHandler*> store_{nullptr};
};

}  // namespace zod
