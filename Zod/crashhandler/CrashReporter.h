// CrashReporter — the crash reporter's one facade as the application reaches
// it: logging on or off, installation with the app id, the scene tag of the
// page last loaded and the signed-in user's id.
//
// This first form keeps those values (so a crash record prepared later
// carries them); capture, storage and upload of crashes join it as the crash
// reporter grows. Any thread: the values are guarded by one lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace zod {

class CrashReporter {
 public:
  // The process's one facade, made on first use.
  static CrashReporter& sharedInstance();

  // YES: the console log level (zod::consoleLogLevel) 5; NO: 0, the start
  // value.
  void enableLog(bool enabled);
  int logLevel() const;

  // Keeps the app id and marks the reporter installed. An empty app id
  // installs nothing and answers false.
  bool installWithAppId(const std::string& appId) PF_EXCLUDES(mutex_);
  bool isInstalled() const;   // the process-wide installed flag
  std::string appId() const PF_EXCLUDES(mutex_);

  // The scene of the crash record being prepared (the page screens' tags).
  void setSceneTag(std::uint64_t tag) PF_EXCLUDES(mutex_);
  std::uint64_t sceneTag() const PF_EXCLUDES(mutex_);

  // The environment record's user id; an empty text is ignored.
  void setUserId(const std::string& userId) PF_EXCLUDES(mutex_);
  std::string userId() const PF_EXCLUDES(mutex_);

  // reportException:name:reason:callStack:extraInfo:terminateApp:
  void reportException(std::uint64_t category, const std::optional<std::string>& name,
                       const std::optional<std::string>& reason,
                       const std::optional<std::string>& callStack, const pf::Value& extraInfo,
                       bool terminateApp);

  CrashReporter(const CrashReporter&) = delete;
  CrashReporter& operator=(const CrashReporter&) = delete;

 private:
  CrashReporter() = default;

  mutable pf::Mutex mutex_;
  std::atomic<bool> installed_{false};
  std::string appId_ PF_GUARDED_BY(mutex_);
  std::uint64_t sceneTag_ PF_GUARDED_BY(mutex_) = 0;
  std::string userId_ PF_GUARDED_BY(mutex_);
};

}  // namespace zod
