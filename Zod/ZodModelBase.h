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

  // ---- plain fields ----
#define ZOD_STRING_FIELD(name, setter)                \
  OptString name() const {                            \
    pf::MutexLock lock(fieldsMutex_);                 \
    return name##_;                                   \
  }                                                   \
  void setter(OptString v) {                          \
    pf::MutexLock lock(fieldsMutex_);                 \
    name##_ = std::move(v);                           \
  }
#define ZOD_SCALAR_FIELD(Type, name, setter)                          \
  Type name() const { return name##_.load(std::memory_order_relaxed); } \
  void setter(Type v) { name##_.store(v, std::memory_order_relaxed); }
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
  ZOD_STRING_FIELD(appVersion, setAppVersion)
  ZOD_STRING_FIELD(bundleId, setBundleId)
  ZOD_STRING_FIELD(pIdentity, setPIdentity)
  ZOD_SCALAR_FIELD(std::int32_t, platformId, setPlatformId)
  ZOD_SCALAR_FIELD(std::int64_t, serverTimeDelta, setServerTimeDelta)
  ZOD_STRING_FIELD(userid, setUserId)
  ZOD_STRING_FIELD(gatewayIP, setGatewayIP)
  ZOD_STRING_FIELD(osVer, setOsVer)
  ZOD_SCALAR_FIELD(float, osVerFloat, setOsVerFloat)
  ZOD_STRING_FIELD(hardwareModel, setHardwareModel)
  ZOD_STRING_FIELD(sharedudid, setDeviceId)
  ZOD_SCALAR_FIELD(std::int64_t, lastRecordTime, setLastRecordTime)
  ZOD_STRING_FIELD(country, setCountry)
  ZOD_STRING_FIELD(language, setLanguage)
  ZOD_STRING_FIELD(channel, setChannel)
  ZOD_STRING_FIELD(sdkVersion, setSdkVersion)
  ZOD_SCALAR_FIELD(std::int64_t, processId, setProcessId)
  ZOD_STRING_FIELD(processName, setProcessName)
  ZOD_SCALAR_FIELD(std::int64_t, parentProcId, setParentProcId)
  ZOD_STRING_FIELD(parentProcName, setParentProcName)
  ZOD_STRING_FIELD(cpuArch, setCpuArch)
  ZOD_SCALAR_FIELD(std::int64_t, diskSize, setDiskSize)
  ZOD_SCALAR_FIELD(std::int64_t, memSize, setMemSize)
  ZOD_STRING_FIELD(idfv, setIdfv)
  ZOD_SCALAR_FIELD(std::int64_t, startTime, setStartTime)
  ZOD_SCALAR_FIELD(std::int64_t, backGroundTime, setBackGroundTime)
  ZOD_SCALAR_FIELD(std::int64_t, resumeTime, setResumeTime)
  ZOD_STRING_FIELD(sessionId, setSessionId)
  ZOD_STRING_FIELD(executableUUID, setExecutableUUID)
  ZOD_STRING_FIELD(executableArch, setExecutableArch)
  ZOD_STRING_FIELD(executableBaseAddress, setExecutableBaseAddress)
#undef ZOD_STRING_FIELD
#undef ZOD_SCALAR_FIELD
  bool isATSAllowsArbitraryLoads() const { return false; }
  // Sets the application version text and checks it against the stored one.
  void setBundleVer(const OptString& version);

 private:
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
};

}  // namespace zod
