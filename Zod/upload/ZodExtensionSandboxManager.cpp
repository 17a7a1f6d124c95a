/*
 * Keeps exception records as files in one of two folders, the app group's container or the app's
 * Documents, and hands them back for listing, reading and deletion. A write picks the group folder
 * when isAppGroupAvilable says so, while listing and deleting take the choice as an argument.
 * Availability is decided once, on the first call, so the group identifier has to be set before
 * the first write or check. Two locks split the shared state: mutex_ guards the identifier and the
 * availability flags, writeMutex_ the choice of a free file name. Deletions run on a background
 * queue and are tracked in deletions_, which waitForPendingDeletes waits on.
 */
#include "Zod/upload/internal/ZodExtensionSandboxManager.h"

#include <sys/stat.h>

#include <cmath>
#include <utility>

#include "Zod/ZodDeviceUtil.h"
#include "Zod/upload/internal/ZodCrashReporterLiteException.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

// Far enough for any date the time text can show; keeps a hostile time from
// overflowing the conversion to whole seconds.
constexpr double kTimeLimit = 1e15;

// Makes `path` a 0700 folder (creating it as asked); "" when it is none.
std::string ownedFolder(const std::string& path, bool withIntermediates) {
  bool isDirectory = false;
  if (!pf::FileManager::fileExists(path, &isDirectory)) {
    pf::FileManager::createDirectory(path, withIntermediates);
  }
  // Asked again after the creation attempt, which covers both a creation that failed and a plain
  // file already sitting at this path.
  if (!pf::FileManager::fileExists(path, &isDirectory) || !isDirectory) return "";
  ::chmod(path.c_str(), 0700);
  // Records whose writer was killed before the rename go.
  pf::KeptFiles::removeAbandonedTemporaries(path, pf::KeptFiles::isAtomicWriteTemporaryName);
  return path;
}

}  // namespace

ZodExtensionSandboxManager& ZodExtensionSandboxManager::sharedManager() {
  return *ZodRuntime::current().shared<ZodExtensionSandboxManager>(
      [] { return std::shared_ptr<ZodExtensionSandboxManager>(new ZodExtensionSandboxManager()); });
}

bool ZodExtensionSandboxManager::isAppGroupAvilable() {
  bool firstCall = false;
  {
    pf::MutexLock lock(mutex_);
    // The platform's Foundation counts as new, so only the identifier matters here.
    if (!applicationGroupIdentifier_) appGroupAvilable_ = false;
    // Only the first caller goes on to look at the folder; later calls return the stored answer.
    firstCall = !availabilityDecided_;
    availabilityDecided_ = true;
    if (!firstCall) return appGroupAvilable_;
  }
  // Done with the lock released, because appGroupDirectoryPath reads the identifier through
  // applicationGroupIdentifier, which takes mutex_ itself.
  const std::string path = appGroupDirectoryPath();
  bool isDirectory = false;
  const bool available = !path.empty() && pf::FileManager::fileExists(path, &isDirectory) && isDirectory;
  pf::MutexLock lock(mutex_);
  appGroupAvilable_ = available;
  return appGroupAvilable_;
}

std::string ZodExtensionSandboxManager::fullTimeFileNameStringWith(double time) {
  // NaN has to be caught before the clamp, since fmin ignores a NaN operand and would return the
  // limit instead. Infinities also become 0, while a finite 3e15 is cut to 1e15.
  if (!std::isfinite(time)) time = 0;
  time = std::fmax(-kTimeLimit, std::fmin(kTimeLimit, time));
  return ZodDeviceUtil::getFullTimeFileStrBy(time);
}

std::string ZodExtensionSandboxManager::documentDirectoryPath() {
  return ownedFolder(pf::FileManager::joinPath(pf::sandbox::documentsDirectory(), kFolderName), false);
}

// Returns "" without an identifier or a container, and callers take that as no folder: listing
// gives nothing and no file path is built.
std::string ZodExtensionSandboxManager::appGroupDirectoryPath() {
  const std::optional<std::string> id = applicationGroupIdentifier();
  if (!id) return "";
  const std::string container = pf::sandbox::appGroupContainer(*id);
  if (container.empty()) return "";
  return ownedFolder(pf::FileManager::joinPath(container, kFolderName), true);
}

std::string ZodExtensionSandboxManager::filePathFromAppGroup(bool appGroup, double time) {
  const std::string folder = appGroup ? appGroupDirectoryPath() : documentDirectoryPath();
  if (folder.empty()) return "";
  return pf::FileManager::joinPath(folder, ".crash_" + fullTimeFileNameStringWith(time) + ".data");
}

// A value that holds no record comes out null here, and the overload below answers false for it.
bool ZodExtensionSandboxManager::writeException(const pf::Value& exception) {
  return writeException(exception.objectAs<ZodCrashReporterLiteException>());
}

bool ZodExtensionSandboxManager::writeException(const std::shared_ptr<ZodCrashReporterLiteException>& exception) {
  if (!exception) return false;
  // Zero counts as unset and is replaced by the current time in whole milliseconds:
  // 1700000000.1239 seconds becomes 1700000000123. This changes the caller's object and comes
  // before archiving and naming, so both see the same time.
  if (exception->time() == 0) exception->setTime(std::floor(pf::Clock::now() * 1000.0));
  const pf::Data archive = exception->archivedData();
  std::string path = filePathFromAppGroup(isAppGroupAvilable(), exception->time());
  bool written = false;
  if (!archive.empty() && !path.empty()) {
    // Held over both the search for a free name and the write; otherwise two threads could find
    // the same name free and one record would replace the other.
    pf::MutexLock lock(writeMutex_);
    // Records of one time (a batch written in one millisecond) keep their own files.
    const std::string stem = pf::FileManager::deletingPathExtension(path);
    // The first record of a time gets x.data, the next x-2.data, then x-3.data. The search ends at
    // -9999.
    for (int n = 2; pf::FileManager::fileExists(path) && n < 10000; ++n) {
      path = stem + "-" + std::to_string(n) + ".data";
    }
    written = pf::FileManager::writeFileAtomically(path, archive, 0600);
  }
  if (!written) log("exception failed to write to path : %s", path.empty() ? "(null)" : path.c_str());
  return true;
}

std::vector<std::string> ZodExtensionSandboxManager::allExceptionFileURLFromAppGroup(bool appGroup) {
  const std::string folder = appGroup ? appGroupDirectoryPath() : documentDirectoryPath();
  if (folder.empty()) return {};
  const double oldest = pf::Clock::now() - kExpirySeconds;
  std::vector<std::string> result;
  std::vector<std::string> expired;
  for (const std::string& name : pf::FileManager::contentsOfDirectory(folder)) {
    const std::string path = pf::FileManager::joinPath(folder, name);
    bool isDirectory = false;
    if (!pf::FileManager::fileExists(path, &isDirectory) || isDirectory) continue;
    const std::optional<pf::Date> created = pf::FileManager::creationDate(path);
    // A file whose creation date can't be read is kept and listed, not treated as expired.
    if (created && created->secondsSince1970 < oldest) {
      expired.push_back(path);
    } else {
      result.push_back(path);
    }
  }
  // The removal is only queued here, so expired files may still be on disk when the list returns,
  // though they are not in it.
  deleteFiles(std::move(expired));
  return result;
}

// Takes every entry whatever its age or name, and returns once the removal is queued, not when it
// is done.
bool ZodExtensionSandboxManager::deleteAllExceptionsInAppGroup(bool appGroup) {
  const std::string folder = appGroup ? appGroupDirectoryPath() : documentDirectoryPath();
  if (folder.empty()) return true;
  std::vector<std::string> files;
  for (const std::string& name : pf::FileManager::contentsOfDirectory(folder)) {
    files.push_back(pf::FileManager::joinPath(folder, name));
  }
  deleteFiles(std::move(files));
  return true;
}

void ZodExtensionSandboxManager::deleteFiles(std::vector<std::string> files, std::function<void()> then) {
  if (files.empty()) {
    // With nothing to delete, the callback runs at once on the caller's thread; otherwise it runs
    // on the background queue after the last removal. Callers must cope with both, for example by
    // not holding a lock the callback needs.
    if (then) then();
    return;
  }
  deletions_.async(pf::dispatch::globalQueue(pf::dispatch::Priority::Background),
                   [files = std::move(files), then = std::move(then)] {
                     for (const std::string& path : files) pf::FileManager::removeItem(path);
                     if (then) then();
                   });
}

// The callback given to deleteFiles runs inside the same tracked block, so a true result means the
// callbacks have finished too.
bool ZodExtensionSandboxManager::waitForPendingDeletes(double timeoutSeconds) {
  return deletions_.wait(timeoutSeconds);
}

std::shared_ptr<ZodCrashReporterLiteException> ZodExtensionSandboxManager::exceptionFromFileURL(
    const std::string& path) {
  if (path.empty()) return nullptr;
  // A file too large for a record is not read at all.
  const std::optional<std::uint64_t> size = pf::FileManager::fileSize(path);
  // A missing or empty file gives null before any read; one of exactly kMaxArchiveBytes is still
  // read.
  if (!size || *size == 0 || *size > ZodCrashReporterLiteException::kMaxArchiveBytes) return nullptr;
  const std::optional<pf::Data> bytes = pf::FileManager::readFile(path);
  if (!bytes) return nullptr;
  return ZodCrashReporterLiteException::unarchive(*bytes).objectAs<ZodCrashReporterLiteException>();
}

void ZodExtensionSandboxManager::log(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = pf::text::vformat(fmt, args);
  va_end(args);
  pf::log("Ruzar : " + text);
}

std::optional<std::string> ZodExtensionSandboxManager::applicationGroupIdentifier() const {
  pf::MutexLock lock(mutex_);
  return applicationGroupIdentifier_;
}

void ZodExtensionSandboxManager::setApplicationGroupIdentifier(std::optional<std::string> id) {
  pf::MutexLock lock(mutex_);
  applicationGroupIdentifier_ = std::move(id);
}

bool ZodExtensionSandboxManager::appGroupAvilable() const {
  pf::MutexLock lock(mutex_);
  return appGroupAvilable_;
}

}  // namespace zod
