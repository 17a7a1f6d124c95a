// ZodModelBase — the crash reporter's environment record: who and what is
// reporting (app, bundle, device, system and process facts, user and device
// ids, session, server time offset), and the settings file ".zodios.plist"
// (Documents/.vidize, a 0600 file in a 0700 folder: it holds device ids)
// that keeps a few keys across runs.
//
// The file is read once, on first use; afterwards memory is the master copy
// and every persisting write replaces the whole file. Writes go through one
// serial writer that always writes the newest copy, so the file ends with
// the last state whatever the order of the callers.
//
// Any thread: scalars are atomics, strings sit behind a leaf lock, the
// settings dictionary and the version check behind the record's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RecursiveMutex.h"
#include "platform/foundation/Value.h"

namespace zod {

class ZodModelBase {
 public:
  using OptString = std::optional<std::string>;
  static constexpr const char* kSettingsFileName = ".zodios.plist";
  static constexpr const char* kSdkVersion = "1.4.5.1";
  static constexpr const char* kExtraKeyPrefix = "C04_";
  static constexpr std::size_t kMaxExtraKeyLength = 128;
  static constexpr std::size_t kMaxExtraValueLength = 256;
  static constexpr std::size_t kMaxExtras = 20;

  // The process's record, made once.
  static ZodModelBase& getDefualtAnaModel();
  // A record of its own (tests: a second run over the same files).
  ZodModelBase();
  ~ZodModelBase();
  ZodModelBase(const ZodModelBase&) = delete;
  ZodModelBase& operator=(const ZodModelBase&) = delete;

  // ---- settings file ----
  // Nothing for a nil key or value; sets in memory and writes the whole file.
  void persistKey(const OptString& key, const pf::Value& value);
  // In memory only.
  void setKey(const OptString& key, const pf::Value& value);
  void unSetKey(const OptString& key);
  pf::Value getKey(const OptString& key);
  void persistAllKey();
  void initBundleFile();
  // Moves the file into `directory` (made when missing); a directory that
  // cannot be made leaves the old path.
  void resetBundlePath(const OptString& directory);
  std::string settingsFilePath();
  // Waits until every write queued so far has reached the file.
  void waitForPendingWrites();

  void checkVer();
  static bool isVersionChanged();
  OptString getVersionHash();
  void saveVersionHash(const OptString& version);

  // ---- persisting setters ----
  void setAppId(const OptString& appId);
  void setStrategyStatus(const OptString& status);
  void setZidev(const OptString& zidev);

  // ---- extras carried into crash records ----
  void addExtraValue(const OptString& value, const OptString& key);
  void removeExtraValueForKey(const std::string& key);
  void removeAllExtraValues();
  pf::Value extras() const;  // a copy

  // ---- the crash path's copy ----
  // Called after every change of a value that crash records carry (the
  // fields marked "carried" below, the app id, zidev and the extras), on the
  // changing thread with none of the record's locks held: the crash path
  // keeps its own copy of them, which must never lag behind. None at first.
  using CrashValuesListener = void (*)();
  void setCrashValuesListener(CrashValuesListener listener) { crashValuesListener_.store(listener); }

  // ---- plain fields ----
  // `carried`: crash records carry the value (a change tells the listener).
#define ZOD_STRING_FIELD(name, setter, carried)       \
  OptString name() const {                            \
    pf::MutexLock lock(fieldsMutex_);                 \
    return name##_;                                   \
  }                                                   \
  void setter(OptString v) {                          \
    {                                                 \
      pf::MutexLock lock(fieldsMutex_);               \
      if (name##_ == v) return;                       \
      name##_ = std::move(v);                         \
    }                                                 \
    if (carried) crashValueChanged();                 \
  }
#define ZOD_SCALAR_FIELD(Type, name, setter, carried)                   \
  Type name() const { return name##_.load(std::memory_order_relaxed); } \
  void setter(Type v) {                                                 \
    if (name##_.exchange(v, std::memory_order_relaxed) == v) return;    \
    if (carried) crashValueChanged();                                   \
  }
  OptString appId() const {
    pf::MutexLock lock(fieldsMutex_);
    return appId_;
  }
  OptString strategyStatus() const {
    pf::MutexLock lock(fieldsMutex_);
    return strategyStatus_;
  }
  OptString zidev() const {
    pf::MutexLock lock(fieldsMutex_);
    return zidev_;
  }
  ZOD_STRING_FIELD(appVersion, setAppVersion, true)
  ZOD_STRING_FIELD(bundleId, setBundleId, false)
  ZOD_STRING_FIELD(pIdentity, setPIdentity, true)
  ZOD_SCALAR_FIELD(std::int32_t, platformId, setPlatformId, false)
  ZOD_SCALAR_FIELD(std::int64_t, serverTimeDelta, setServerTimeDelta, true)
  ZOD_STRING_FIELD(userid, setUserId, true)
  ZOD_STRING_FIELD(gatewayIP, setGatewayIP, true)
  ZOD_STRING_FIELD(osVer, setOsVer, true)
  ZOD_SCALAR_FIELD(float, osVerFloat, setOsVerFloat, false)
  ZOD_STRING_FIELD(hardwareModel, setHardwareModel, false)
  ZOD_STRING_FIELD(sharedudid, setDeviceId, true)
  ZOD_SCALAR_FIELD(std::int64_t, lastRecordTime, setLastRecordTime, false)
  ZOD_STRING_FIELD(country, setCountry, true)
  ZOD_STRING_FIELD(language, setLanguage, false)
  ZOD_STRING_FIELD(channel, setChannel, false)
  ZOD_STRING_FIELD(sdkVersion, setSdkVersion, false)
  ZOD_SCALAR_FIELD(std::int64_t, processId, setProcessId, true)
  ZOD_STRING_FIELD(processName, setProcessName, true)
  ZOD_SCALAR_FIELD(std::int64_t, parentProcId, setParentProcId, true)
  ZOD_STRING_FIELD(parentProcName, setParentProcName, true)
  ZOD_STRING_FIELD(cpuArch, setCpuArch, true)
  ZOD_SCALAR_FIELD(std::int64_t, diskSize, setDiskSize, true)
  ZOD_SCALAR_FIELD(std::int64_t, memSize, setMemSize, true)
  ZOD_STRING_FIELD(idfv, setIdfv, true)
  ZOD_SCALAR_FIELD(std::int64_t, startTime, setStartTime, true)
  ZOD_SCALAR_FIELD(std::int64_t, backGroundTime, setBackGroundTime, true)
  ZOD_SCALAR_FIELD(std::int64_t, resumeTime, setResumeTime, true)
  ZOD_STRING_FIELD(sessionId, setSessionId, true)
  ZOD_STRING_FIELD(executableUUID, setExecutableUUID, true)
  ZOD_STRING_FIELD(executableArch, setExecutableArch, true)
  ZOD_STRING_FIELD(executableBaseAddress, setExecutableBaseAddress, true)
#undef ZOD_STRING_FIELD
#undef ZOD_SCALAR_FIELD
  bool isATSAllowsArbitraryLoads() const { return false; }
  // Sets the application version text and checks it against the stored one.
  void setBundleVer(const OptString& version);

 private:
  void crashValueChanged() const {
    if (const CrashValuesListener listener = crashValuesListener_.load()) listener();
  }
  void initBundleFileLocked() PF_REQUIRES(mutex_);
  void queueWriteLocked() PF_REQUIRES(mutex_);

  // The record's lock: the settings dictionary, its path and the version check.
  pf::RecursiveMutex mutex_;
  pf::Value zodBundleData_ PF_GUARDED_BY(mutex_);  // nil until loaded
  std::string settingsPath_ PF_GUARDED_BY(mutex_);
  OptString localVer_ PF_GUARDED_BY(mutex_);

  // The newest copy waiting for the writer.
  pf::Mutex writeMutex_;
  std::optional<std::pair<std::string, pf::Value>> pendingWrite_ PF_GUARDED_BY(writeMutex_);
  pf::dispatch::QueuePtr writer_;

  // Leaf lock of the string fields.
  mutable pf::Mutex fieldsMutex_;
  OptString appId_ PF_GUARDED_BY(fieldsMutex_);
  OptString strategyStatus_ PF_GUARDED_BY(fieldsMutex_);
  OptString zidev_ PF_GUARDED_BY(fieldsMutex_);
  OptString appVersion_ PF_GUARDED_BY(fieldsMutex_);
  OptString bundleId_ PF_GUARDED_BY(fieldsMutex_);
  OptString pIdentity_ PF_GUARDED_BY(fieldsMutex_);
  OptString userid_ PF_GUARDED_BY(fieldsMutex_);
  OptString gatewayIP_ PF_GUARDED_BY(fieldsMutex_);
  OptString osVer_ PF_GUARDED_BY(fieldsMutex_);
  OptString hardwareModel_ PF_GUARDED_BY(fieldsMutex_);
  OptString sharedudid_ PF_GUARDED_BY(fieldsMutex_);
  OptString country_ PF_GUARDED_BY(fieldsMutex_);
  OptString language_ PF_GUARDED_BY(fieldsMutex_);
  OptString channel_ PF_GUARDED_BY(fieldsMutex_);
  OptString sdkVersion_ PF_GUARDED_BY(fieldsMutex_);
  OptString processName_ PF_GUARDED_BY(fieldsMutex_);
  OptString parentProcName_ PF_GUARDED_BY(fieldsMutex_);
  OptString cpuArch_ PF_GUARDED_BY(fieldsMutex_);
  OptString idfv_ PF_GUARDED_BY(fieldsMutex_);
  OptString sessionId_ PF_GUARDED_BY(fieldsMutex_);
  OptString executableUUID_ PF_GUARDED_BY(fieldsMutex_);
  OptString executableArch_ PF_GUARDED_BY(fieldsMutex_);
  OptString executableBaseAddress_ PF_GUARDED_BY(fieldsMutex_);
  pf::Value extras_ PF_GUARDED_BY(fieldsMutex_);
  std::atomic<std::int32_t> platformId_{0};
  std::atomic<std::int64_t> serverTimeDelta_{0};
  std::atomic<float> osVerFloat_{0};
  std::atomic<std::int64_t> lastRecordTime_{0};
  std::atomic<std::int64_t> processId_{0};
  std::atomic<std::int64_t> parentProcId_{0};
  std::atomic<std::int64_t> diskSize_{0};
  std::atomic<std::int64_t> memSize_{0};
  std::atomic<std::int64_t> startTime_{0};
  std::atomic<std::int64_t> backGroundTime_{0};
  std::atomic<std::int64_t> resumeTime_{0};
  std::atomic<CrashValuesListener> crashValuesListener_{nullptr};
};

}  // namespace zod
