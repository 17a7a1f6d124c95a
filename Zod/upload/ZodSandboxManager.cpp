/*
 * Manages the folder of stall dumps under Caches: it creates the folder, names dumps by local
 * time, and lists and ages them out by creation date. Saving, removing listed files and dropping
 * expired dumps found by a search are queued on the default global queue through pending_, while
 * deleteBlockData removes on the caller's thread. The folder path is fixed in the constructor and
 * not changed afterwards, so the methods read it without a lock. A dump just saved may not show up
 * in a search until waitForPendingWork returns true.
 */
#include "Zod/upload/ZodSandboxManager.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "Zod/ZodConsoleLog.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

constexpr const char* kBlockDataFolder = ".blockdumpdata";
// Used both to name dumps and to recognise them in the search. After a change, dumps with the old
// prefix would no longer be listed, though deleteBlockData, which goes by age alone, would still
// remove them.
constexpr const char* kBlockDumpPrefix = "BlockDump";
constexpr const char* kVidizeFolder = ".vidize";
constexpr const char* kTodayConfigFile = ".blocktodayconfig.plist";
constexpr unsigned kBlockDataFolderMode = 0700;
constexpr unsigned kBlockDumpFileMode = 0600;

// Seconds since the item's creation on the system's clock; none when the
// item is gone.
std::optional<double> dumpAgeOf(const std::string& path) {
  // A creation date ahead of the clock gives a negative age, which counts as within the limit, so
  // the dump is kept.
  const auto created = pf::FileManager::creationDate(path);
  if (!created) return std::nullopt;
  return pf::Clock::now() - created->secondsSince1970;
}

std::string sandboxErrorText(const pf::ErrorPtr& error) { return error ? error->description() : "(null)"; }

}  // namespace

std::shared_ptr<ZodSandboxManager> ZodSandboxManager::sharedManager() {
  return ZodRuntime::current().shared<ZodSandboxManager>(
      [] { return std::shared_ptr<ZodSandboxManager>(new ZodSandboxManager()); });
}

ZodSandboxManager::ZodSandboxManager()
    : blockDataDirectory_(directoryCaches() + "/" + kBlockDataFolder) {
  if (pf::FileManager::fileExists(blockDataDirectory_)) {
    // Dumps whose writer was killed before the rename go.
    pf::KeptFiles::removeAbandonedTemporaries(blockDataDirectory_, pf::KeptFiles::isAtomicWriteTemporaryName);
    return;
  }
  pf::ErrorPtr error;
  bool made = pf::FileManager::createDirectory(blockDataDirectory_, true, &error);
  // createDirectory takes no mode, so the folder is closed to other users in a second step. A
  // failed chmod is turned into an error of the same kind, so the single log call below reports
  // either failure.
  if (made && ::chmod(blockDataDirectory_.c_str(), kBlockDataFolderMode) != 0) {
    made = false;
    error = pf::Error::make(pf::kCocoaErrorDomain, pf::FileError::WriteNoPermission,
                            pf::Value::dictionary({{pf::kFilePathErrorKey, pf::Value(blockDataDirectory_)}}));
  }
  // A failure is only logged and the object stays usable: the search then finds nothing and
  // deleteBlockData returns an empty list.
  if (!made) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: SandboxManager: create the directory '%s' occur error: %s",
               blockDataDirectory_.c_str(), sandboxErrorText(error).c_str());
  }
}

std::string ZodSandboxManager::directoryDocument() { return pf::sandbox::documentsDirectory(); }
std::string ZodSandboxManager::directoryCaches() { return pf::sandbox::cachesDirectory(); }
std::string ZodSandboxManager::directoryLibrary() { return pf::sandbox::libraryDirectory(); }

// Every field is zero-padded and runs from year down to millisecond, so text order follows the
// local time shown; searchBlockDumpDataFile depends on this when it sorts by name. Unpadded, day
// 10 would sort before day 9.
std::string ZodSandboxManager::dumpTimeText(double secondsSince1970) {
  // Whole milliseconds first, so a time such as .345 is not cut to .344 by
  // the binary fraction.
  const long long totalMs = std::llround(secondsSince1970 * 1000.0);
  long long seconds = totalMs / 1000;
  long long ms = totalMs % 1000;
  // Division truncates toward zero, so times before 1970 leave a negative remainder. For -1 ms,
  // seconds is 0 and ms is -1; borrowing one second gives -1 and 999.
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r fills the caller's own struct, so threads don't share a buffer as they would with
  // localtime. It fails when the year can't be represented, and the text is then empty.
  if (!::localtime_r(&t, &local)) return "";
  char text[64] = {};
  // The date format "yyyy-MM-dd HH:mm:ss.SSS" with blanks and ":" made "-".
  std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d-%02d-%02d.%03lld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  return text;
}

void ZodSandboxManager::saveBlockDumpData(const std::optional<pf::Data>& data) {
  // Only absent data is skipped; data that is present but empty still gets a file.
  if (!data) return;
  const std::string path =
      blockDataDirectory_ + "/" + kBlockDumpPrefix + "_" + dumpTimeText(pf::Clock::now());
  consoleLog(kConsoleInfo, "<INFO> Ruzar: SandboxManager: save the dump data to the file: %s", path.c_str());
  // The path is built before queuing, so the name carries the time of the call and not of the
  // write. The bytes are captured by value because the caller's data may be gone by then.
  pending_.async(pf::dispatch::globalQueue(pf::dispatch::Priority::Default), [path, bytes = *data] {
    pf::FileManager::writeFileAtomically(path, bytes, kBlockDumpFileMode);
  });
}

std::vector<std::string> ZodSandboxManager::searchBlockDumpDataFile() {
  namespace fs = std::filesystem;
  std::vector<std::string> kept;
  std::vector<std::string> expired;
  std::error_code ec;
  const std::string prefix = std::string(kBlockDumpPrefix) + "_";
  // The error_code forms don't throw; a missing folder or a failure midway ends the walk, and what
  // was found so far is returned.
  for (fs::recursive_directory_iterator it(blockDataDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().lexically_relative(blockDataDirectory_).string();
    // The entry is relative to the dump folder, so the prefix is tested on its first path
    // component: a dump inside another subfolder is passed over.
    if (entry.rfind(prefix, 0) != 0) continue;
    const std::string path = blockDataDirectory_ + "/" + entry;
    const auto age = dumpAgeOf(path);
    // No date means the item has probably vanished since it was listed, so it goes in neither
    // list.
    if (!age) continue;
    // The limit of 259200 seconds is three days, and a dump of exactly that age is still kept.
    if (*age <= kBlockDumpMaxAge) {
      kept.push_back(path);
    } else {
      expired.push_back(path);
    }
  }
  if (!expired.empty()) {
    pending_.async(pf::dispatch::globalQueue(pf::dispatch::Priority::Default), [expired] {
      for (const auto& path : expired) pf::FileManager::removeItem(path);
    });
  }
  // The time text sorts as the time: reversed, the newest dump comes first.
  std::sort(kept.begin(), kept.end());
  std::reverse(kept.begin(), kept.end());
  return kept;
}

// Unlike the search, this looks at direct entries only, ignores their names and finishes the
// removals before returning.
std::vector<std::string> ZodSandboxManager::deleteBlockData() {
  std::vector<std::string> removed;
  pf::ErrorPtr error;
  const auto entries = pf::FileManager::contentsOfDirectory(blockDataDirectory_, &error);
  if (error) return removed;
  for (const auto& entry : entries) {
    const std::string path = blockDataDirectory_ + "/" + entry;
    const auto created = pf::FileManager::creationDate(path);
    // Entries without a readable creation date are left in place, since their age can't be judged.
    if (!created || pf::Clock::now() - created->secondsSince1970 <= kBlockDumpMaxAge) continue;
    // A failed removal is left out of the result, so the list holds only paths that are really
    // gone.
    if (!pf::FileManager::removeItem(path)) continue;
    removed.push_back(path);
    consoleLog(kConsoleInfo, "<INFO> Ruzar: SandboxManager: remove the file: %s , create date: %s", path.c_str(),
               pf::Value(*created).description().c_str());
  }
  return removed;
}

void ZodSandboxManager::removeFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  pending_.async(pf::dispatch::globalQueue(pf::dispatch::Priority::Default), [paths] {
    for (const auto& path : paths) {
      pf::ErrorPtr error;
      // A failure is logged and the loop goes on, so one bad path doesn't keep the rest from being
      // removed.
      if (!pf::FileManager::removeItem(path, &error)) {
        consoleLog(kConsoleWarn, "<WARN> Ruzar: SandboxManager: fail to remove the file: %s, %s", path.c_str(),
                   sandboxErrorText(error).c_str());
      }
    }
  });
}

std::string ZodSandboxManager::filePathOfTodayConfig() {
  const std::string folder = directoryDocument() + "/" + kVidizeFolder;
  const std::string path = folder + "/" + kTodayConfigFile;
  bool isDirectory = false;
  // The folder itself is not created here: without it nothing is written, yet the path is still
  // returned, so callers can't take the file's existence for granted. An existing file is left
  // untouched.
  if (!pf::FileManager::fileExists(path) && pf::FileManager::fileExists(folder, &isDirectory) && isDirectory) {
    pf::FileManager::writeFileAtomically(path, pf::Data{}, kBlockDumpFileMode);
  }
  return path;
}

bool ZodSandboxManager::waitForPendingWork(double timeoutSeconds) { return pending_.wait(timeoutSeconds); }

}  // namespace zod
