// ZodExtensionSandboxManager — the folder where app extensions and the Watch
// path leave their exception records (ZodCrashReporterLiteException), one
// keyed-archive file each: ".CrashReporterLite" in the app-group container
// (pf::sandbox::appGroupContainer) when the group is available, else in
// Documents. Folders are 0700, files 0600. Listing deletes files created
// more than 7 days ago; deletions run on the background global queue.
//
// Files are named after the record's time (".crash_<time text>.data"); a
// record whose name is taken gets a numbered name, so no record of a batch
// overwrites another.
//
// One instance per process (sharedManager); any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace zod {

class ZodCrashReporterLiteException;

class ZodExtensionSandboxManager {
 public:
  static constexpr const char* kFolderName = ".CrashReporterLite";
  static constexpr double kExpirySeconds = 604800.0;

  static ZodExtensionSandboxManager& sharedManager();
  ZodExtensionSandboxManager(const ZodExtensionSandboxManager&) = delete;
  ZodExtensionSandboxManager& operator=(const ZodExtensionSandboxManager&) = delete;

  // NO without an identifier; otherwise decided once, by the first call in
  // the process: whether the app-group folder exists.
  bool isAppGroupAvilable() PF_EXCLUDES(mutex_);

  // The record's time (a millisecond count) read as seconds since 1970, as
  // local "%d-%02d-%02d-%02d-%02d-%02d".
  static std::string fullTimeFileNameStringWith(double time);
  // The folders, created when asked for; "" when they cannot be had.
  std::string documentDirectoryPath();
  std::string appGroupDirectoryPath() PF_EXCLUDES(mutex_);
  std::string filePathFromAppGroup(bool appGroup, double time);

  // NO for anything that is not a record; YES otherwise, even when the
  // write failed (logged).
  bool writeException(const pf::Value& exception);
  bool writeException(const std::shared_ptr<ZodCrashReporterLiteException>& exception);

  // The files of the chosen folder (paths, in name order); those created
  // more than 7 days ago are deleted instead.
  std::vector<std::string> allExceptionFileURLFromAppGroup(bool appGroup);
  // Deletes every file of the chosen folder in the background; YES.
  bool deleteAllExceptionsInAppGroup(bool appGroup);
  // Removes the files in the background (errors are ignored), then runs
  // `then` there (at once when there is nothing to remove).
  void deleteFiles(std::vector<std::string> files, std::function<void()> then = nullptr);
  // Waits (real time) for the deletions queued so far; true when done.
  bool waitForPendingDeletes(double timeoutSeconds = 30);

  // The record in the file; null when it holds none.
  std::shared_ptr<ZodCrashReporterLiteException> exceptionFromFileURL(const std::string& path);

  // "Ruzar : <text>", written whatever the console log level.
  static void log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

  std::optional<std::string> applicationGroupIdentifier() const PF_EXCLUDES(mutex_);
  void setApplicationGroupIdentifier(std::optional<std::string> id) PF_EXCLUDES(mutex_);
  bool appGroupAvilable() const PF_EXCLUDES(mutex_);
  std::uint64_t savedExceptionsCount() const { return savedExceptionsCount_; }

 private:
  ZodExtensionSandboxManager() = default;

  mutable pf::Mutex mutex_;
  std::optional<std::string> applicationGroupIdentifier_ PF_GUARDED_BY(mutex_);
  bool appGroupAvilable_ PF_GUARDED_BY(mutex_) = false;
  bool availabilityDecided_ PF_GUARDED_BY(mutex_) = false;
  // Picking a free name and writing the file happen as one step.
  pf::Mutex writeMutex_;
  pf::dispatch::Group deletions_;
  const std::uint64_t savedExceptionsCount_ = ~std::uint64_t{0};
};

}  // namespace zod
