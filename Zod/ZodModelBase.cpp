/*
 * Fills the environment record from the bundle, device and clock, then restores the saved app id
 * and strategy status. Settings calls take the record's lock, load the dictionary if needed and
 * change it in memory; the persisting ones also leave a full copy in a single pending slot for the
 * serial writer. Where locks nest, the record's lock is taken first, then the writer's or the
 * fields' lock. Setters release the fields' lock before they persist or tell the listener, and
 * that order must hold.
 */
#include "Zod/ZodModelBase.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>

#include "Zod/ZodBundleUtil.h"
#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodDeviceUtil.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Text.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {


// Seconds from 1970 to the platform's reference date, 2001-01-01 UTC.
constexpr double kReferenceDateOffset = 978307200.0;

// Only a directory made here gets mode 0700; the caller skips this for one that exists, whose mode
// stays as it is.
bool makePrivateDirectory(const std::string& path) {
  if (pf::FileManager::createDirectory(path, false) ||
      pf::FileManager::createDirectory(path, true)) {
    ::chmod(path.c_str(), 0700);
    return true;
  }
  return false;
}

bool isDirectory(const std::string& path) {
  bool dir = false;
  return pf::FileManager::fileExists(path, &dir) && dir;
}

}  // namespace

ZodModelBase& ZodModelBase::getDefualtAnaModel() {
  return *ZodRuntime::current().shared<ZodModelBase>();
}

ZodModelBase::ZodModelBase() : writer_(pf::dispatch::createSerialQueue("ruzar.settings.writer")) {
  // Whole seconds expressed in milliseconds: 1700000000.75 becomes 1700000000000.
  startTime_ = static_cast<std::int64_t>(std::floor(pf::Clock::now())) * 1000;
  platformId_ = 2;
  sdkVersion_ = kSdkVersion;
  gatewayIP_ = "Unknown";
  userid_ = "Unknown";
  bundleId_ = ZodBundleUtil::getBundleId();

  OptString shortVer = ZodBundleUtil::getBundleShortVer();
  if (shortVer && shortVer->empty()) shortVer.reset();
  const OptString build = ZodBundleUtil::getBundleVersion();
  OptString text = shortVer;
  // Short version "1.2" with build "34" gives "1.2(34)"; with one of them missing or empty the
  // other stands alone, and with neither the text is "(null)".
  if (build && !build->empty()) text = shortVer ? *shortVer + "(" + *build + ")" : *build;
  appVersion_ = text ? *text : "(null)";

  char session[64];
  // Rounded seconds since the reference date: a clock at 978307260.4 gives "60".
  std::snprintf(session, sizeof session, "%.0f", pf::Clock::now() - kReferenceDateOffset);
  sessionId_ = session;

  pIdentity_ = ZodBundleUtil::getRDMCIBuildUUID();
  hardwareModel_ = ZodDeviceUtil::model();
  osVerFloat_ = ZodDeviceUtil::getOSVerFloat();
  osVer_ = ZodDeviceUtil::getOSVersion();
  extras_ = pf::Value::dictionary();

  // This first getKey loads the settings file. The saved id is set while appId_ is still empty, so
  // it raises no version-changed flag, yet a different id set later is seen as a change.
  pf::Value appId = getKey("ana_appid_key");
  setAppId(appId.isString() ? OptString(appId.string()) : std::nullopt);
  pf::Value status = getKey("ana_strategy_status_key");
  setStrategyStatus(status.isString() ? OptString(status.string()) : std::nullopt);
}

// Queued writer tasks hold a raw this, so they must finish before the members go away.
ZodModelBase::~ZodModelBase() { waitForPendingWrites(); }

// ---- settings file ----

void ZodModelBase::initBundleFile() {
  pf::RecursiveMutexLock lock(mutex_);
  initBundleFileLocked();
}

void ZodModelBase::initBundleFileLocked() {
  if (!zodBundleData_.isNil()) return;
  const std::string dir = pf::FileManager::joinPath(pf::sandbox::documentsDirectory(), ".vidize");
  if (!isDirectory(dir)) makePrivateDirectory(dir);
  if (settingsPath_.empty()) settingsPath_ = pf::FileManager::joinPath(dir, kSettingsFileName);
  pf::KeptFiles::removeAbandonedTemporaries(pf::FileManager::deletingLastPathComponent(settingsPath_),
                                              pf::KeptFiles::isAtomicWriteTemporaryName);
  // A file that cannot be read stays as it is for this run (its writes
  // fail); one that is not a dictionary reads as empty, set aside first.
  pf::Value read;
  pf::KeptFiles::readParsedKeptFile(settingsPath_, "Ruzar: unreadable settings file", [&](const pf::Data& bytes) {
    read = bytes.empty() ? pf::Value() : pf::PropertyList::read(bytes);
    // An empty file counts as readable and simply yields an empty dictionary.
    return bytes.empty() || read.isDictionary();
  });
  zodBundleData_ = read.isDictionary() ? read.shallowCopy() : pf::Value::dictionary();
}

void ZodModelBase::persistKey(const OptString& key, const pf::Value& value) {
  if (!key || value.isNilOrNull()) return;
  pf::RecursiveMutexLock lock(mutex_);
  initBundleFileLocked();
  zodBundleData_.set(*key, value);
  queueWriteLocked();
}

void ZodModelBase::persistAllKey() {
  pf::RecursiveMutexLock lock(mutex_);
  initBundleFileLocked();
  queueWriteLocked();
}

void ZodModelBase::queueWriteLocked() {
  // The copy is taken and handed over under the record's lock, so the copy
  // waiting for the writer is always the newest state.
  bool schedule = false;
  {
    pf::MutexLock lock(writeMutex_);
    // A task is queued only when the slot was empty. Three persistKey calls made before the writer
    // runs fill the slot three times but queue one task, which writes the third copy.
    schedule = !pendingWrite_.has_value();
    pendingWrite_ = std::make_pair(settingsPath_, zodBundleData_.copy());
  }
  if (!schedule) return;  // the writer already waiting takes this newer copy
  pf::dispatch::async(writer_, [this] {
    std::optional<std::pair<std::string, pf::Value>> job;
    {
      pf::MutexLock lock(writeMutex_);
      // Emptying the slot before the slow file write lets a change that arrives meanwhile queue a
      // task of its own. The path travels with the copy, so the writer never needs the record's
      // lock.
      job.swap(pendingWrite_);
    }
    if (!job) return;
    const pf::Data bytes = pf::PropertyList::write(job->second, pf::PlistFormat::Xml);
    if (!bytes.empty()) pf::FileManager::writeFileAtomically(job->first, bytes, 0600);
  });
}

// The queue is serial, so the empty block runs after the writes queued before it. Calling this
// from the writer queue would make it wait for itself.
void ZodModelBase::waitForPendingWrites() { pf::dispatch::sync(writer_, [] {}); }

// The value still reaches the file with the next queued write, since each write carries the whole
// dictionary.
void ZodModelBase::setKey(const OptString& key, const pf::Value& value) {
  if (!key || value.isNilOrNull()) return;
  pf::RecursiveMutexLock lock(mutex_);
  initBundleFileLocked();
  zodBundleData_.set(*key, value);
}

void ZodModelBase::unSetKey(const OptString& key) {
  if (!key) return;
  pf::RecursiveMutexLock lock(mutex_);
  initBundleFileLocked();
  zodBundleData_.remove(*key);
}

pf::Value ZodModelBase::getKey(const OptString& key) {
  if (!key) return pf::Value();
  pf::RecursiveMutexLock lock(mutex_);
  initBundleFileLocked();
  return zodBundleData_.get(*key);
}

void ZodModelBase::resetBundlePath(const OptString& directory) {
  if (!directory || directory->empty()) return;
  if (!isDirectory(*directory)) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: create dir %s", directory->c_str());
    if (!pf::FileManager::createDirectory(*directory, false)) {
      consoleLog(kConsoleError, "<ERROR> Ruzar: error reset bundle path");
      return;
    }
    ::chmod(directory->c_str(), 0700);
  }
  pf::RecursiveMutexLock lock(mutex_);
  // Only the path changes: the constructor has already loaded the dictionary and it is not read
  // again. The next queued write puts the full state in the new place, while a copy already
  // waiting keeps the old path unless a newer one replaces it.
  settingsPath_ = pf::FileManager::joinPath(*directory, kSettingsFileName);
  consoleLog(kConsoleInfo, "<INFO> Ruzar: reset sdk data path %s", settingsPath_.c_str());
}

std::string ZodModelBase::settingsFilePath() {
  pf::RecursiveMutexLock lock(mutex_);
  initBundleFileLocked();
  return settingsPath_;
}

// ---- version ----

bool ZodModelBase::isVersionChanged() { return ZodRuntime::current().appFlags().versionChanged.load(); }

// The stored value is the version text itself, which checkVer compares with appVersion.
ZodModelBase::OptString ZodModelBase::getVersionHash() {
  pf::Value v = getKey("ana_ver_hash");
  if (!v.isString()) return std::nullopt;
  return v.string();
}

void ZodModelBase::saveVersionHash(const OptString& version) {
  if (!version) return;
  persistKey("ana_ver_hash", pf::Value(*version));
}

void ZodModelBase::checkVer() {
  pf::RecursiveMutexLock lock(mutex_);
  if (!localVer_) localVer_ = getVersionHash();
  const OptString current = appVersion();
  // With no stored version, as on a first run, the comparison fails too, so the flag is raised and
  // the current version is saved. A repeated call with the same version then returns here.
  if (localVer_ && localVer_ == current) return;
  ZodRuntime::current().appFlags().versionChanged.store(true);
  consoleLog(kConsoleWarn, "<WARN> Ruzar: local version %s change to the new version %s",
             localVer_ ? localVer_->c_str() : "(null)", current ? current->c_str() : "(null)");
  saveVersionHash(current);
  localVer_ = getVersionHash();
}

void ZodModelBase::setBundleVer(const OptString& version) {
  setAppVersion(version);
  checkVer();
}

// ---- persisting setters ----

void ZodModelBase::setAppId(const OptString& value) {
  const OptString stored = appId();
  if (stored == value) return;
  // Replacing or clearing a non-empty id raises the flag; setting the first one does not. A
  // nullopt clears the field alone and leaves the saved key.
  if (stored && !stored->empty() && (!value || *value != *stored)) ZodRuntime::current().appFlags().versionChanged.store(true);
  if (value) persistKey("ana_appid_key", pf::Value(*value));
  {
    pf::MutexLock lock(fieldsMutex_);
    appId_ = value;
  }
  crashValueChanged();
}

void ZodModelBase::setStrategyStatus(const OptString& value) {
  if (strategyStatus() == value) return;
  {
    pf::MutexLock lock(fieldsMutex_);
    strategyStatus_ = value;
  }
  if (value) {
    persistKey("ana_strategy_status_key", pf::Value(*value));
  } else {
    // Removed in memory; the file drops the key with the next queued write.
    unSetKey("ana_strategy_status_key");
  }
}

void ZodModelBase::setZidev(const OptString& value) {
  if (zidev() == value) return;
  {
    pf::MutexLock lock(fieldsMutex_);
    zidev_ = value;
  }
  crashValueChanged();
  if (!value) return;
  persistKey("ana_zidev", pf::Value(*value));
  ZodBundleUtil::saveZidev(value);
}

// ---- extras ----

void ZodModelBase::addExtraValue(const OptString& value, const OptString& key) {
  if (!value || !key) return;
  // Lengths are UTF-16 units, so a character outside the basic plane counts as two. The key is
  // measured without its prefix.
  if (pf::text::utf16Length(*key) > kMaxExtraKeyLength || pf::text::utf16Length(*value) > kMaxExtraValueLength) {
    return;
  }
  {
    pf::MutexLock lock(fieldsMutex_);
    // At the limit a value for an existing key is refused as well.
    if (extras_.size() >= kMaxExtras) return;
    // The key "city" is stored as "C04_SDK_city", and removeExtraValueForKey expects that full
    // form.
    extras_.set(std::string(kExtraKeyPrefix) + "SDK_" + *key, pf::Value(*value));
  }
  crashValueChanged();
}

void ZodModelBase::removeExtraValueForKey(const std::string& key) {
  {
    pf::MutexLock lock(fieldsMutex_);
    if (!extras_.has(key)) return;
    extras_.remove(key);
  }
  crashValueChanged();
}

void ZodModelBase::removeAllExtraValues() {
  {
    pf::MutexLock lock(fieldsMutex_);
    if (extras_.size() == 0) return;
    extras_ = pf::Value::dictionary();
  }
  crashValueChanged();
}

pf::Value ZodModelBase::extras() const {
  pf::MutexLock lock(fieldsMutex_);
  return extras_.copy();
}

}  // namespace zod
