#include "Zod/crashhandler/CrashReporter.h"

#include "Zod/ZodConsoleLog.h"
#include "Zod/crashhandler/bughandler/ZodCustomizedException.h"

namespace zod {

CrashReporter& CrashReporter::sharedInstance() {
  // Never destroyed: pages and queues may still report while the process ends.
  static CrashReporter* shared = new CrashReporter();
  return *shared;
}

void CrashReporter::enableLog(bool enabled) { setConsoleLogLevel(enabled ? 5 : 0); }

int CrashReporter::logLevel() const { return consoleLogLevel(); }

bool CrashReporter::installWithAppId(const std::string& appId) {
  if (appId.empty()) return false;
  pf::MutexLock lock(mutex_);
  appId_ = appId;
  installed_ = true;
  return true;
}

bool CrashReporter::isInstalled() const { return installed_.load(); }

std::string CrashReporter::appId() const {
  pf::MutexLock lock(mutex_);
  return appId_;
}

void CrashReporter::setSceneTag(std::uint64_t tag) {
  pf::MutexLock lock(mutex_);
  sceneTag_ = tag;
}

std::uint64_t CrashReporter::sceneTag() const {
  pf::MutexLock lock(mutex_);
  return sceneTag_;
}

void CrashReporter::setUserId(const std::string& userId) {
  if (userId.empty()) return;
  pf::MutexLock lock(mutex_);
  userId_ = userId;
}

std::string CrashReporter::userId() const {
  pf::MutexLock lock(mutex_);
  return userId_;
}

void CrashReporter::reportException(std::uint64_t category, const std::optional<std::string>& name,
                                    const std::optional<std::string>& reason,
                                    const std::optional<std::string>& callStack, const pf::Value& extraInfo,
                                    bool terminateApp) {
  ZodCustomizedException::Stack stack;
  if (callStack) stack = std::vector<std::string>{*callStack};
  auto report = ZodCustomizedException::exceptionWithType(category, name, reason, stack, extraInfo);
  if (!report) return;
  report->setCallStackSymbols(ZodCustomizedException::backtrace(0, 1), 1);
  report->reportExceptionAndQuit(terminateApp);
}

}  // namespace zod
