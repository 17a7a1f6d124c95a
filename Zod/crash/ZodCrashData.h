// ZodCrashData — the in-memory description of one crash: what the capture
// side fills while the process dies (type, error, threads, frames, images,
// registers) and what the application sets for future reports (session
// events, user key-values, scene values). expData() is the shared
// record, one per ZodRuntime; reported exceptions build records of their
// own. The signal handler never reads it: what it needs goes into the
// stage's record-values slot (publishValues).
//
// Any thread: every field sits behind the record's one lock, so reporting
// threads, the facade and the crash path may use it together; counting and
// storing happen under the same hold.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Zod/crash/CrashBinInfo.h"
#include "Zod/crash/CrashException.h"
#include "Zod/crash/ZodThreadInfo.h"
#include "platform/foundation/Mutex.h"

namespace zod {

// A field kept under the record's lock, read as a copy.
#define ZOD_CRASH_FIELD(Type, name, setter, init)                                   \
 public:                                                                            \
  Type name() const PF_EXCLUDES(mutex_) {                                           \
    pf::MutexLock lock(mutex_);                                                     \
    return name##_;                                                                 \
  }                                                                                 \
  void setter(Type value) PF_EXCLUDES(mutex_) {                                     \
    pf::MutexLock lock(mutex_);                                                     \
    name##_ = std::move(value);                                                     \
  }                                                                                 \
                                                                                    \
 private:                                                                           \
  Type name##_ PF_GUARDED_BY(mutex_) = init;

class ZodCrashData {
 public:
  using ThreadPtr = std::shared_ptr<ZodThreadInfo>;
  using StringMap = std::map<std::string, std::string>;

  static constexpr std::size_t kMaxSessionEvents = 100;
  static constexpr std::size_t kMaxSessionEventLength = 200;
  static constexpr std::size_t kMaxUserMaps = 20;
  static constexpr std::size_t kMaxSceneValues = 15;
  static constexpr std::size_t kMaxKeyLength = 50;
  static constexpr std::size_t kMaxValueLength = 512;

  // The process-wide record, made on first use.
  static ZodCrashData& expData();

  ZodCrashData() = default;
  ZodCrashData(const ZodCrashData&) = delete;
  ZodCrashData& operator=(const ZodCrashData&) = delete;

  ZOD_CRASH_FIELD(std::int64_t, time, setTime, 0)
  ZOD_CRASH_FIELD(std::string, type, setType, {})
  ZOD_CRASH_FIELD(std::string, error, setError, {})
  ZOD_CRASH_FIELD(std::string, address, setAddress, {})
  ZOD_CRASH_FIELD(std::string, errorStack, setErrorStack, {})
  ZOD_CRASH_FIELD(std::string, thread, setThread, {})
  ZOD_CRASH_FIELD(std::int32_t, crashThread, setCrashThread, 0)
  ZOD_CRASH_FIELD(std::string, processName, setProcessName, {})
  ZOD_CRASH_FIELD(std::string, processUUID, setProcessUUID, {})
  ZOD_CRASH_FIELD(std::string, processArch, setProcessArch, {})
  ZOD_CRASH_FIELD(std::string, processAddr, setProcessAddr, {})
  ZOD_CRASH_FIELD(std::vector<std::shared_ptr<CrashBinInfo>>, crashBinInfos, setCrashBinInfos, {})
  ZOD_CRASH_FIELD(std::vector<std::string>, crashStackShortNames, setCrashStackShortNames, {})
  // Whether crashStackShortNames was set at all (an empty list is a list).
  ZOD_CRASH_FIELD(bool, hasCrashStackShortNames, setHasCrashStackShortNames, false)
  ZOD_CRASH_FIELD(std::vector<std::string>, allStackShortNames, setAllStackShortNames, {})
  ZOD_CRASH_FIELD(std::shared_ptr<CrashException>, exp, setExp, {})
  ZOD_CRASH_FIELD(std::string, crashlog, setCrashlog, {})
  ZOD_CRASH_FIELD(std::string, handler, setHandler, {})
  ZOD_CRASH_FIELD(std::vector<std::string>, sessionEvents, setSessionEvents, {})
  ZOD_CRASH_FIELD(StringMap, userMaps, setUserMaps, {})
  ZOD_CRASH_FIELD(std::vector<ThreadPtr>, allThreadInfos, setAllThreadInfos, {})
  ZOD_CRASH_FIELD(ThreadPtr, crashThreadInfo, setCrashThreadInfo, {})
  ZOD_CRASH_FIELD(ThreadPtr, ocThreadInfo, setOcThreadInfo, {})
  ZOD_CRASH_FIELD(std::string, registerDatas, setRegisterDatas, {})
  ZOD_CRASH_FIELD(std::optional<std::string>, objcMsgData, setObjcMsgData, {})
  ZOD_CRASH_FIELD(StringMap, sceneData, setSceneData, {})
  ZOD_CRASH_FIELD(bool, crashOnceMore, setCrashOnceMore, false)
  ZOD_CRASH_FIELD(std::string, lastExceptionInfo, setLastExceptionInfo, {})
  ZOD_CRASH_FIELD(bool, isCustomizedException, setCustomizedException, false)
  ZOD_CRASH_FIELD(std::shared_ptr<ZodCrashData>, currentCustomizedCrashData,
                  setCurrentCustomizedCrashData, {})
  ZOD_CRASH_FIELD(std::vector<std::string>, sdkCrashCallStack, setSdkCrashCallStack, {})

 public:
  // Stores a session event unless it is missing, blank after trimming, or
  // longer than 200 UTF-16 units; the oldest goes when 100 are stored.
  void appendSessionEvent(const std::optional<std::string>& text) PF_EXCLUDES(mutex_);
  // Stores a user key-value within the length (50/512) and count (20)
  // limits, with a console warning on a refusal.
  void addUserMapData(const std::optional<std::string>& key, const std::optional<std::string>& val)
      PF_EXCLUDES(mutex_);

  // Scene values: "C01"/"C02" hold the scene tags, "C03_"+key the
  // application's values (limits and key pattern), "C04_"+key the SDK's.
  void setScene(std::uint64_t scene) PF_EXCLUDES(mutex_);
  void setSdkScene(std::uint64_t scene) PF_EXCLUDES(mutex_);
  void addSceneValue(const std::optional<std::string>& value, const std::optional<std::string>& key)
      PF_EXCLUDES(mutex_);
  void addSdkSceneValue(const std::optional<std::string>& value,
                        const std::optional<std::string>& key) PF_EXCLUDES(mutex_);
  // `key` as stored, with its prefix.
  void removeSceneValueForKey(const std::string& key) PF_EXCLUDES(mutex_);
  void removeAllSceneValues() PF_EXCLUDES(mutex_);
  std::optional<std::string> sceneValueForKey(const std::string& key) const PF_EXCLUDES(mutex_);
  StringMap allSceneValues() const PF_EXCLUDES(mutex_) { return sceneData(); }

  // Appends the text and "\n" unless it is empty or a second fatal signal
  // has come (crashOnceMore).
  void addLastExceptionInfo(const std::string& text) PF_EXCLUDES(mutex_);

  // The exception is exactly a game-engine error (not a kind of one).
  bool isUnityException() const PF_EXCLUDES(mutex_);
  // The crashed thread's first frame (index 0) lies in the message-send
  // function: the register dump then looks up the selector.
  bool needCheckFirstLineOcMsg() const PF_EXCLUDES(mutex_);
  // The crash stack text: the game-engine error's printed stack, a reported
  // exception's symbols, the exception's frames, the crashed thread's
  // frames, else "empty stack".
  std::string crashStack() const PF_EXCLUDES(mutex_);

 // Publishes the session events, user and scene values for the crash path
  // (done after every change of the shared record).
  void publishValues() const PF_EXCLUDES(mutex_);

 private:
  struct Republish;
  mutable pf::Mutex mutex_;
};

#undef ZOD_CRASH_FIELD

}  // namespace zod
