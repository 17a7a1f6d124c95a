/*
 * Keeps crash records, launch records and one strategy as archived files in a single folder, with
 * an index in memory that maps each crash hash to its record's file. The load calls fill memory
 * from disk, and the later calls change memory under the recursive mutex_. Crash records are
 * written on the calling thread before their entry is stored, whereas the index, the launch list
 * and the strategy are encoded there and handed as finished bytes to a Writer on the serial queue.
 * File removals run on that same queue, so their place in it relative to an index write matters.
 */
#include "Zod/crash/ZodFilePersistHandler.h"

#include <sys/stat.h>

#include <optional>

#include "Zod/ZodRuntime.h"
#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodModelBase.h"
#include "Zod/protocol/ZodExpObj.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/PropertyList.h"

namespace zod {

using pf::FileManager;
using pf::KeptFiles;

namespace {

constexpr unsigned kFileMode = 0600;

// An existing folder is left as it is, its mode included. For a new one, the second attempt covers
// a first call after which the folder still isn't there.
void makeFolder(const std::string& path) {
  if (FileManager::fileExists(path)) return;
  FileManager::createDirectory(path, false);
  if (!FileManager::fileExists(path)) FileManager::createDirectory(path, false);
  ::chmod(path.c_str(), 0700);
}

// Empty bytes and a parse error both come back as a nil Value, so callers test the kind of the
// result and need no error path of their own.
pf::Value readPlist(const pf::Data& bytes) {
  if (bytes.empty()) return pf::Value();
  pf::ErrorPtr error;
  pf::Value v = pf::PropertyList::read(bytes, &error);
  return error ? pf::Value() : v;
}

}  // namespace

// Writes one file in the background, always the newest snapshot: a snapshot
// queued while an older one waits replaces it.
struct ZodFilePersistHandler::Writer {
  using Done = std::function<void(bool ok, std::uint64_t generation)>;
  // Holds path and bytes by value, so the write needs nothing from the store's maps and keeps its
  // target even if changeDbPath moves the store meanwhile.
  struct Job {
    std::string path;
    pf::Data bytes;
    std::uint64_t generation = 0;
  };

  explicit Writer(ZodFilePersistHandler& store, Done done) : store(store), done(std::move(done)) {}

  // Called under the store's lock, so snapshots are queued in the order they
  // were taken.
  void submit(Job job) {
    // The lock order is the store's mutex_ first, then this one. That is why run lets go of this
    // mutex before it calls writeNow or done, which both take the store's lock.
    pf::MutexLock lock(mutex);
    pending = std::move(job);
    // A job already in the queue will pick up the newest snapshot. With submits A, B and C before
    // the job runs, one job is queued and it writes C; A and B never reach the disk.
    if (scheduled) return;
    scheduled = true;
    pf::dispatch::async(store.queue_, [this] { run(); });
  }

  // Takes the snapshot and clears scheduled in one locked step, before the slow write. A submit
  // that arrives during the write therefore queues a further job instead of being lost.
  void run() {
    Job job;
    {
      pf::MutexLock lock(mutex);
      // There is a value here because submit fills pending before it sets scheduled, and one job
      // is queued for each time scheduled turns true.
      job = std::move(*pending);
      pending.reset();
      scheduled = false;
    }
    const bool ok = store.writeNow(job.path, job.bytes);
    if (done) done(ok, job.generation);
  }

  // A plain reference is enough because the store's destructor drains the queue before its members
  // go.
  ZodFilePersistHandler& store;
  Done done;
  pf::Mutex mutex;
  std::optional<Job> pending PF_GUARDED_BY(mutex);
  // True from the queuing of a job until that job has taken its snapshot, not until its write has
  // ended.
  bool scheduled PF_GUARDED_BY(mutex) = false;
};

ZodFilePersistHandler& ZodFilePersistHandler::sharedInstance() {
  return *ZodRuntime::current().shared<ZodFilePersistHandler>([] {
    return std::make_shared<ZodFilePersistHandler>(FileManager::joinPath(pf::sandbox::documentsDirectory(), ".vidize"));
  });
}

ZodFilePersistHandler::ZodFilePersistHandler(std::string folder)
    : folderPath_(std::move(folder)),
      versionChanged_([] { return ZodModelBase::isVersionChanged(); }),
      queue_(pf::dispatch::createSerialQueue("com.dizizid.ruzar.store")) {
  // Comes before any load, since reading the archived records back needs their classes registered.
  registerZodRecordClasses();
  makeFolder(folderPath_);
  // Opening the store: what a writer killed before its rename left goes.
  KeptFiles::removeAbandonedTemporaries(folderPath_, KeptFiles::isAtomicWriteTemporaryName);
  crashMetaFile_ = FileManager::joinPath(folderPath_, kMetaFileName);
  userinfoFile_ = FileManager::joinPath(folderPath_, kUserInfoFileName);
  cmmstrategyFile_ = FileManager::joinPath(folderPath_, kStrategyFileName);
  // Remembers the outcome of the latest index write. The jobs of queueRemoval read it and keep
  // their file while the index on disk may still name it.
  metaWriter_ = std::make_unique<Writer>(*this, [this](bool ok, std::uint64_t) {
    pf::RecursiveMutexLock lock(mutex_);
    lastMetaWriteFailed_ = !ok;
  });
  // Clears the changed flag only if the list hasn't moved on since the snapshot. If generation 5
  // lands after saveOneData has raised the counter to 6, the flag stays set and waits for the
  // write of 6.
  userInfoWriter_ = std::make_unique<Writer>(*this, [this](bool ok, std::uint64_t generation) {
    pf::RecursiveMutexLock lock(mutex_);
    if (ok && generation == userInfoGeneration_) userInfoChanged_ = false;
  });
  strategyWriter_ = std::make_unique<Writer>(*this, [](bool ok, std::uint64_t) {
    if (ok) {
      consoleLog(kConsoleInfo, "<INFO> Ruzar: saved common strategy ");
    } else {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: fail to save common strategy");
    }
  });
}

// Queued jobs hold a bare pointer to the store, so they have to finish while its members still
// exist.
ZodFilePersistHandler::~ZodFilePersistHandler() { waitForPendingJobs(); }

// Has to be set before loadAllDatas, which asks the source on its first run and not again. An
// empty function counts as "not changed".
void ZodFilePersistHandler::setVersionChangedSource(std::function<bool()> source) {
  pf::RecursiveMutexLock lock(mutex_);
  versionChanged_ = std::move(source);
}

void ZodFilePersistHandler::setWriteFilterForTesting(std::function<bool(const std::string&)> filter) {
  pf::RecursiveMutexLock lock(mutex_);
  writeFilter_ = std::move(filter);
}

// Don't call this while holding mutex_ or from a job on queue_: the jobs take that lock, and the
// queue is serial, so the wait would never end.
void ZodFilePersistHandler::waitForPendingJobs() {
  // A job may queue another (a write after a removal); drain until quiet.
  for (int i = 0; i < 4; ++i) pf::dispatch::sync(queue_, [] {});
}

// The filter is copied out so that its call and the file write run without a lock taken here.
// Background writes thus leave the store usable, while saveOneCrash and updateLocked hold mutex_
// themselves across the call.
bool ZodFilePersistHandler::writeNow(const std::string& path, const pf::Data& bytes) {
  std::function<bool(const std::string&)> filter;
  {
    pf::RecursiveMutexLock lock(mutex_);
    filter = writeFilter_;
  }
  if (filter && !filter(path)) return false;
  return FileManager::writeFileAtomically(path, bytes, kFileMode);
}

std::string ZodFilePersistHandler::folderPath() const {
  pf::RecursiveMutexLock lock(mutex_);
  return folderPath_;
}

// Changes the paths for later operations and moves no files. dataLoaded_ stays as it is, so the
// index and launch list of the new folder are read only if this runs before loadAllDatas. On
// failure the old folder stays in use.
bool ZodFilePersistHandler::changeDbPath(const std::string& path) {
  pf::RecursiveMutexLock lock(mutex_);
  if (path.empty()) return false;
  if (!FileManager::fileExists(path)) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: create dir %s", path.c_str());
    if (!FileManager::createDirectory(path, false)) {
      consoleLog(kConsoleError, "<ERROR> Ruzar: error reset db path");
      return false;
    }
    ::chmod(path.c_str(), 0700);
  }
  if (!FileManager::fileExists(path)) return false;
  KeptFiles::removeAbandonedTemporaries(path, KeptFiles::isAtomicWriteTemporaryName);
  folderPath_ = path;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: **reset default crash data path %s ", path.c_str());
  crashMetaFile_ = FileManager::joinPath(folderPath_, kMetaFileName);
  userinfoFile_ = FileManager::joinPath(folderPath_, kUserInfoFileName);
  cmmstrategyFile_ = FileManager::joinPath(folderPath_, kStrategyFileName);
  return true;
}

// ---- loading ----

std::optional<pf::Data> ZodFilePersistHandler::readStoreFile(const std::string& path, pf::Value::Kind kind,
                                                             const char* what) {
  // An empty file passes the check and so isn't set aside as corrupt; its empty bytes go back to
  // the caller, and readMetaIndex makes an empty index of them. Other content has to parse to the
  // expected kind.
  KeptFiles::KeptFile kept = KeptFiles::readParsedKeptFile(
      path, std::string("Ruzar: unreadable ") + what,
      [kind](const pf::Data& bytes) { return bytes.empty() || readPlist(bytes).kind() == kind; });
  if (kept.status != KeptFiles::KeptFileStatus::Read) return std::nullopt;
  return std::move(kept.bytes);
}

std::vector<std::shared_ptr<ZodSummaryInfo>> ZodFilePersistHandler::readLaunchList(
    const pf::Data& bytes) {
  // This reader is static and can run with no store built, so it can't count on the constructor's
  // registration.
  registerZodRecordClasses();
  std::vector<std::shared_ptr<ZodSummaryInfo>> out;
  const pf::Value list = readPlist(bytes);
  for (std::size_t i = 0; i < list.count(); ++i) {
    auto info = std::make_shared<ZodSummaryInfo>();
    const pf::Value item = list.at(i);
    // An unreadable launch record would be uploaded empty: it is dropped.
    if (!item.isData() || !info->setEncodeData(item.data())) {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: drop unreadable launch record %zu", i);
      continue;
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::map<std::string, std::shared_ptr<ZodCrashMetaData>> ZodFilePersistHandler::readMetaIndex(
    const pf::Data& bytes) {
  std::map<std::string, std::shared_ptr<ZodCrashMetaData>> out;
  const pf::Value index = readPlist(bytes);
  if (!index.isDictionary()) return out;
  for (const std::string& key : index.keys()) {
    const pf::Value v = index.get(key);
    if (v.isNil()) continue;
    auto meta = std::make_shared<ZodCrashMetaData>();
    // The result of decoding is not checked, so a damaged entry keeps its key in the index. If no
    // usable file name came out of it, readRecord reports its record as missing.
    if (v.isData()) meta->setEncodeData(v.data());
    out[key] = std::move(meta);
  }
  return out;
}

void ZodFilePersistHandler::loadAllDatas() {
  pf::RecursiveMutexLock lock(mutex_);
  if (dataLoaded_) return;
  // After a version change nothing is read: the old files are removed by background jobs, and
  // dataLoaded_ is set so that a second call can't bring them back.
  if (versionChanged_ && versionChanged_()) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: clean old version userinfo and crashes");
    if (FileManager::fileExists(userinfoFile_)) {
      // The path is captured by value because changeDbPath may give userinfoFile_ another value
      // before the job runs. A failed removal is logged only if the file is still there.
      pf::dispatch::async(queue_, [file = userinfoFile_] {
        pf::ErrorPtr error;
        if (!FileManager::removeItem(file, &error) && FileManager::fileExists(file)) {
          consoleLog(kConsoleError, "<ERROR> Ruzar: clean old version userinfo file failed %s",
                     error ? error->localizedDescription().c_str() : "");
        }
      });
    }
    deleteAllCrashes();
    dataLoaded_ = true;
    return;
  }
  // A file that cannot be read stays as it is for this run (its writes
  // fail); one that does not parse is set aside before it is written anew.
  if (auto bytes = readStoreFile(userinfoFile_, pf::Value::Kind::Array, "launch list")) {
    for (auto& info : readLaunchList(*bytes)) allUserInfos_.push_back(std::move(info));
  }
  if (auto bytes = readStoreFile(crashMetaFile_, pf::Value::Kind::Dictionary, "crash index")) {
    for (auto& [key, meta] : readMetaIndex(*bytes)) allCrashMetas_[key] = std::move(meta);
  }
  dataLoaded_ = true;
}

void ZodFilePersistHandler::loadStrategys() {
  pf::RecursiveMutexLock lock(mutex_);
  if (strategyLoaded_) return;
  // Set before the file is read, so one attempt is made whatever its outcome. The default object
  // created next means commonStrategyData_ is not null after this call, even with a version change
  // or a damaged file.
  strategyLoaded_ = true;
  commonStrategyData_ = std::make_shared<ZodLocalStrategy>();
  if (versionChanged_ && versionChanged_()) return;
  std::shared_ptr<ZodLocalStrategy> loaded;
  // The callback's answer decides what happens to the file: true for an empty one leaves it in
  // place with the defaults in use, false marks it as unparsable. The strategy is published only
  // after it has decoded in full.
  KeptFiles::readParsedKeptFile(cmmstrategyFile_, "Ruzar: unreadable strategy file", [&](const pf::Data& bytes) {
    if (bytes.empty()) return true;
    auto strategy = std::make_shared<ZodLocalStrategy>();
    if (!strategy->setEncodeData(bytes)) {
      consoleLog(kConsoleError, "<ERROR> Ruzar: load local strategy failed");
      return false;
    }
    loaded = std::move(strategy);
    return true;
  });
  if (loaded) {
    commonStrategyData_ = std::move(loaded);
    consoleLog(kConsoleInfo, "<INFO> Ruzar: Local Strategy Loaded : %s", commonStrategyData_->description().c_str());
  }
}

// Loads on first use and hands out the store's own object, not a copy, so changes made through the
// pointer are seen by other holders.
std::shared_ptr<ZodLocalStrategy> ZodFilePersistHandler::loadCommonStrategyFile() {
  pf::RecursiveMutexLock lock(mutex_);
  loadStrategys();
  return commonStrategyData_;
}

void ZodFilePersistHandler::saveCommonStrategy(std::shared_ptr<ZodLocalStrategy> strategy) {
  if (!strategy) return;
  pf::RecursiveMutexLock lock(mutex_);
  // Memory takes the new strategy before it is encoded. If encoding fails, the new one is used for
  // this run and the file keeps what it had.
  commonStrategyData_ = strategy;
  // The file could only hold an older one now.
  strategyLoaded_ = true;
  pf::Data bytes = strategy->encodeData();
  if (bytes.empty()) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: fail to encode common strategy");
    return;
  }
  strategyWriter_->submit({cmmstrategyFile_, std::move(bytes), 0});
}

void ZodFilePersistHandler::deleteCommonStrategy() {
  // Runs on the queue so that it comes after strategy writes queued earlier, which would otherwise
  // recreate the file. Until the job runs, callers still get the old strategy; then the reload
  // puts a default one in its place.
  pf::dispatch::async(queue_, [this] {
    pf::RecursiveMutexLock lock(mutex_);
    strategyLoaded_ = false;
    FileManager::removeItem(cmmstrategyFile_);
    loadStrategys();
  });
}

// ---- crash records ----

bool ZodFilePersistHandler::hasCrash() {
  pf::RecursiveMutexLock lock(mutex_);
  return !allCrashMetas_.empty();
}

// The time is cut to whole seconds, so records can share a stem: 1700000000123 and 1700000000900
// both give 1700000000. The second is then named with "_2", a third with "_3". Names are compared
// with the index entries, not with the folder's contents.
std::string ZodFilePersistHandler::crashFileName(std::int64_t cashTimeMs) const {
  const std::string stem =
      kCrashFilePrefix + ZodDeviceUtil::getFullTimeFileStrBy(static_cast<double>(cashTimeMs / 1000));
  auto taken = [this](const std::string& name) PF_REQUIRES(mutex_) {
    for (const auto& [key, meta] : allCrashMetas_) {
      if (meta->fileText() == name) return true;
    }
    return false;
  };
  std::string name = stem + ".data";
  for (int n = 2; taken(name); ++n) name = stem + "_" + std::to_string(n) + ".data";
  return name;
}

// Prefix and suffix alone don't keep a name inside the folder: ".crash_/../x.data" has both, and
// the slash test turns it down. A NUL would cut the path short in C calls, and the index file
// itself fits the pattern, so both are excluded too.
bool ZodFilePersistHandler::isStoreFileName(const std::string& name) const {
  return name.starts_with(kCrashFilePrefix) && name.ends_with(".data") && name != kMetaFileName &&
         name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

// Encodes and writes the record before it touches the index, so on false the index and the files
// it names are as before. A second record with the same hash gets a new file name, because the old
// entry still holds its own at that point.
bool ZodFilePersistHandler::saveOneCrash(const std::shared_ptr<ZodExpObj>& exp) {
  if (!exp) return false;
  pf::RecursiveMutexLock lock(mutex_);
  auto meta = std::make_shared<ZodCrashMetaData>();
  meta->md5 = exp->hash;
  meta->time = exp->time;
  // A new record starts as not uploaded, which is enough for getCrashesNeedUpload to select it.
  meta->hasNew = true;
  meta->uplaoded = false;
  meta->file = crashFileName(exp->cashTime);
  const pf::Data bytes = exp->encodeData();
  if (bytes.empty()) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: Fail to save crash in encoding");
    return false;
  }
  const std::string path = FileManager::joinPath(folderPath_, meta->fileText());
  if (!writeNow(path, bytes)) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: Fail to save crash to path %s", path.c_str());
    return false;
  }
  const std::string key = zodText(exp->hash);
  if (auto old = allCrashMetas_.find(key); old != allCrashMetas_.end() &&
                                           old->second->fileText() != meta->fileText()) {
    // The entry it replaces leaves a file nobody names.
    queueRemoval(old->second->fileText(), "<ERROR> Ruzar: remove crash file failed %s");
  }
  allCrashMetas_[key] = meta;
  persistAllCrashMetaDatas();
  return true;
}

// Keeps the upload flag the entry already has; use the other overload to change it.
bool ZodFilePersistHandler::updateOneCrash(const std::shared_ptr<ZodExpObj>& exp) {
  pf::RecursiveMutexLock lock(mutex_);
  if (!exp) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: error update crash for exp is nil");
    return false;
  }
  auto it = allCrashMetas_.find(zodText(exp->hash));
  if (it == allCrashMetas_.end()) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: error update crash for meta is nil");
    return false;
  }
  return updateLocked(exp, it->second->uplaoded);
}

bool ZodFilePersistHandler::updateOneCrash(const std::shared_ptr<ZodExpObj>& exp, bool uplaoded) {
  pf::RecursiveMutexLock lock(mutex_);
  return updateLocked(exp, uplaoded);
}

// Works on a copy of the entry and puts it in the index only after the file is written. When
// encoding or writing fails, the index still describes the previous record.
bool ZodFilePersistHandler::updateLocked(const std::shared_ptr<ZodExpObj>& exp, bool uplaoded) {
  if (!exp) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: error update crash for exp is nil");
    return false;
  }
  const std::string key = zodText(exp->hash);
  auto it = allCrashMetas_.find(key);
  if (it == allCrashMetas_.end()) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: error update crash for meta is nil");
    return false;
  }
  // The entry changes only once the file holds the new record.
  auto meta = std::make_shared<ZodCrashMetaData>(*it->second);
  // A record never uploaded still holds an occurrence to send.
  meta->hasNew = exp->dcount != 0 || !uplaoded;
  // With uplaoded true and dcount 0, hasNew ends up false and getCrashesNeedDel may pick the entry
  // once its time lies before today. With uplaoded true and dcount 2, hasNew stays true and the
  // record becomes due for another upload instead.
  meta->uplaoded = uplaoded;
  meta->time = exp->time;
  meta->md5 = exp->hash;
  // The file name is normally reused, so the record is replaced in place. An entry whose name
  // fails the check gets a fresh one here, which repairs it.
  if (!isStoreFileName(meta->fileText())) meta->file = crashFileName(exp->cashTime);
  const pf::Data bytes = exp->encodeData();
  if (bytes.empty()) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: Failed to update crash in encoding");
    return false;
  }
  const std::string path = FileManager::joinPath(folderPath_, meta->fileText());
  if (!writeNow(path, bytes)) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: Failed update crash to path %s", path.c_str());
    return false;
  }
  it->second = meta;
  persistAllCrashMetaDatas();
  return true;
}

void ZodFilePersistHandler::persistAllCrashMetaDatas() {
  pf::RecursiveMutexLock lock(mutex_);
  queueMetaWrite();
}

// Encodes the whole index on the calling thread under the lock, leaving just the file write to the
// queue. An entry that encodes to nothing is missing from the file but stays in memory. The
// generation is 0 because metaWriter_'s callback ignores it.
void ZodFilePersistHandler::queueMetaWrite() {
  pf::Value dict = pf::Value::dictionary();
  for (const auto& [key, meta] : allCrashMetas_) {
    const pf::Data bytes = meta->encodeData();
    if (!bytes.empty()) dict.set(key, pf::Value(bytes));
  }
  metaWriter_->submit({crashMetaFile_, pf::PropertyList::write(dict, pf::PlistFormat::Xml), 0});
}

// Removes a record file after the index queued before it has been written,
// unless that write failed (the index on disk still names the file) or an
// entry names the file again.
void ZodFilePersistHandler::queueRemoval(const std::string& name, const char* failureFormat) {
  if (!isStoreFileName(name)) return;
  const std::string path = FileManager::joinPath(folderPath_, name);
  // failureFormat is captured as a bare pointer, so pass a string literal with a single %s; a
  // temporary buffer would be gone when the job runs.
  pf::dispatch::async(queue_, [this, name, path, failureFormat] {
    pf::RecursiveMutexLock lock(mutex_);
    // The file stays on disk in this case. deleteAllInvalidCrashes can collect it later, as no
    // entry in memory names it.
    if (lastMetaWriteFailed_) return;
    for (const auto& [key, meta] : allCrashMetas_) {
      // The path is compared as well because the folder may have changed since the job was queued:
      // the same name in the new folder is a different file and doesn't protect this one.
      if (meta->fileText() == name && path == FileManager::joinPath(folderPath_, name)) return;
    }
    if (!FileManager::fileExists(path)) return;
    pf::ErrorPtr error;
    if (!FileManager::removeItem(path, &error)) {
      consoleLog(kConsoleError, failureFormat, error ? error->localizedDescription().c_str() : "");
    }
  });
}

// Tells two kinds of null apart. With missing set, the name is unusable or the file can't be read,
// and callers keep the entry; with missing false, the bytes were read but don't decode, and
// several callers then drop the entry.
std::shared_ptr<ZodExpObj> ZodFilePersistHandler::readRecord(const ZodCrashMetaData& meta,
                                                             bool* missing) {
  *missing = false;
  const std::string name = meta.fileText();
  if (!isStoreFileName(name)) {
    *missing = true;
    return nullptr;
  }
  auto bytes = FileManager::readFile(FileManager::joinPath(folderPath_, name));
  if (!bytes) {
    *missing = true;
    return nullptr;
  }
  auto exp = std::make_shared<ZodExpObj>();
  if (!exp->setEncodeData(*bytes)) return nullptr;
  return exp;
}

// Purely a read: unlike getCrashWithMd5, it leaves the index alone when the record doesn't decode.
std::shared_ptr<ZodExpObj> ZodFilePersistHandler::getByMeta(
    const std::shared_ptr<ZodCrashMetaData>& meta) {
  if (!meta) return nullptr;
  pf::RecursiveMutexLock lock(mutex_);
  bool missing = false;
  return readRecord(*meta, &missing);
}

std::shared_ptr<ZodExpObj> ZodFilePersistHandler::getCrashWithMd5(const std::string& md5) {
  pf::RecursiveMutexLock lock(mutex_);
  auto it = allCrashMetas_.find(md5);
  if (md5.empty() || it == allCrashMetas_.end()) return nullptr;
  // A shared pointer of its own keeps the entry alive, since deleteCrashMeta may erase it from the
  // map.
  auto meta = it->second;
  bool missing = false;
  auto exp = readRecord(*meta, &missing);
  if (!exp && !missing) deleteCrashMeta(meta);
  return exp;
}

std::shared_ptr<ZodExpObj> ZodFilePersistHandler::getLatestCrash() {
  pf::RecursiveMutexLock lock(mutex_);
  std::shared_ptr<ZodCrashMetaData> latest;
  // Starting at 0 means an entry with time 0 or less is never chosen. With equal times the first
  // in hash order wins, as the comparison is strict.
  std::int64_t max = 0;
  for (const auto& [key, meta] : allCrashMetas_) {
    if (meta->time > max) {
      max = meta->time;
      latest = meta;
    }
  }
  if (!latest) return nullptr;
  bool missing = false;
  auto exp = readRecord(*latest, &missing);
  if (!exp && !missing) deleteCrashMeta(latest);
  return exp;
}

std::vector<std::shared_ptr<ZodExpObj>> ZodFilePersistHandler::getAllCrashed(std::int32_t count) {
  pf::RecursiveMutexLock lock(mutex_);
  std::vector<std::shared_ptr<ZodExpObj>> out;
  // Iterates over a copy because deleteCrashMeta erases from allCrashMetas_, which would
  // invalidate the loop's iterator. Results come in hash order, not by time, and a count of 0 or
  // less gives none.
  const auto snapshot = allCrashMetas_;
  for (const auto& [key, meta] : snapshot) {
    if (static_cast<std::int64_t>(out.size()) >= count) break;
    bool missing = false;
    auto exp = readRecord(*meta, &missing);
    if (exp) {
      out.push_back(exp);
    } else if (!missing) {
      deleteCrashMeta(meta);
    }
  }
  return out;
}

std::vector<std::shared_ptr<ZodExpObj>> ZodFilePersistHandler::getCrashesNeedDel() {
  pf::RecursiveMutexLock lock(mutex_);
  const std::int64_t today = ZodDeviceUtil::getTimeOfTodayStart();
  std::vector<std::shared_ptr<ZodExpObj>> out;
  for (const auto& [key, meta] : allCrashMetas_) {
    // updateLocked clears hasNew only for an uploaded record with dcount 0, so what passes here
    // has nothing left to send and was last seen before today.
    if (meta->hasNew || meta->time >= today) continue;
    bool missing = false;
    if (auto exp = readRecord(*meta, &missing)) out.push_back(exp);
  }
  return out;
}

std::vector<std::shared_ptr<ZodExpObj>> ZodFilePersistHandler::getCrashesNeedUpload(
    std::int32_t count) {
  pf::RecursiveMutexLock lock(mutex_);
  std::vector<std::shared_ptr<ZodExpObj>> out;
  if (count < 1) return out;
  const std::int64_t today = ZodDeviceUtil::getTimeOfTodayStart();
  for (const auto& [key, meta] : allCrashMetas_) {
    if (static_cast<std::int64_t>(out.size()) >= count) break;
    // A record never uploaded is due at once. One already uploaded waits until the day of its
    // latest time is over: if today starts at T, a time of T-5 with hasNew set is selected and T+5
    // is not.
    const bool selected = !meta->uplaoded || (meta->time < today && meta->hasNew);
    if (!selected) continue;
    bool missing = false;
    // Unreadable records are passed over and don't use up the count. Their entries stay, since
    // erasing here would break the loop over the live map.
    if (auto exp = readRecord(*meta, &missing)) out.push_back(exp);
  }
  return out;
}

// ---- deletions ----

void ZodFilePersistHandler::eraseEntryLocked(const std::string& md5) { allCrashMetas_.erase(md5); }

bool ZodFilePersistHandler::deleteCrashMeta(const std::shared_ptr<ZodCrashMetaData>& meta) {
  if (!meta) return false;
  pf::RecursiveMutexLock lock(mutex_);
  const std::string key = meta->md5Text();
  if (!key.empty() && allCrashMetas_.count(key)) {
    eraseEntryLocked(key);
    // Has to be queued before the removal below. On the serial queue the index without the entry
    // is then written first, and the removal job can see whether that write failed.
    queueMetaWrite();
  }
  const std::string name = meta->fileText();
  queueRemoval(name, "<ERROR> Ruzar: remove crash file when delete meta failed %s");
  // True means that the entry named a file, not that the file has been removed; the removal is
  // still waiting in the queue or was turned down by its name.
  return !name.empty();
}

bool ZodFilePersistHandler::deleteCrash(const std::shared_ptr<ZodExpObj>& exp) {
  if (!exp) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: faield delete crash with nil exp");
    return false;
  }
  pf::RecursiveMutexLock lock(mutex_);
  const std::string key = zodText(exp->hash);
  auto it = allCrashMetas_.find(key);
  if (it == allCrashMetas_.end()) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: faield delete crash with hash %s", key.c_str());
    return false;
  }
  // Copied before the erase, which destroys the map's hold on the entry.
  const std::string name = it->second->fileText();
  eraseEntryLocked(key);
  queueMetaWrite();
  queueRemoval(name, "<ERROR> Ruzar: remove crash file failed %s");
  return true;
}

// Erases all matching entries first, so one index write covers the whole batch and comes before
// the removals. An unknown or repeated hash is logged and skipped, and the result is still true.
bool ZodFilePersistHandler::deleteCrashes(const std::vector<std::shared_ptr<ZodExpObj>>& exps) {
  if (exps.empty()) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: faield delete crashes with nil exps");
    return false;
  }
  pf::RecursiveMutexLock lock(mutex_);
  std::vector<std::string> names;
  for (const auto& exp : exps) {
    const std::string key = exp ? zodText(exp->hash) : std::string();
    auto it = allCrashMetas_.find(key);
    if (it == allCrashMetas_.end()) {
      consoleLog(kConsoleError, "<ERROR> Ruzar: faield delete crash with hash %s", key.c_str());
      continue;
    }
    names.push_back(it->second->fileText());
    eraseEntryLocked(key);
  }
  queueMetaWrite();
  for (const auto& name : names) queueRemoval(name, "<ERROR> Ruzar: remove crash file failed %s");
  return true;
}

bool ZodFilePersistHandler::deleteAllCrashes() {
  pf::RecursiveMutexLock lock(mutex_);
  pf::dispatch::async(queue_, [this] {
    pf::RecursiveMutexLock jobLock(mutex_);
    for (const std::string& name : FileManager::contentsOfDirectory(folderPath_)) {
      // The index file shares this prefix and goes as well, while the launch list and the strategy
      // have other names and stay. The return value only says that the sweep was queued.
      if (!name.starts_with(kCrashFilePrefix)) continue;
      const std::string path = FileManager::joinPath(folderPath_, name);
      consoleLog(kConsoleInfo, "<INFO> Ruzar: delete crash file %s", path.c_str());
      pf::ErrorPtr error;
      if (!FileManager::removeItem(path, &error)) {
        consoleLog(kConsoleError, "<ERROR> Ruzar: clean crash file %s failed %s", path.c_str(),
                   error ? error->localizedDescription().c_str() : "");
      }
    }
  });
  return true;
}

// The entries in memory decide what is kept, so loadAllDatas must have run first; otherwise
// records from earlier runs would count as unnamed and be deleted.
bool ZodFilePersistHandler::deleteAllInvalidCrashes() {
  pf::RecursiveMutexLock lock(mutex_);
  pf::dispatch::async(queue_, [this] {
    // Under the lock: a record saved meanwhile has its entry before this runs.
    pf::RecursiveMutexLock jobLock(mutex_);
    for (const std::string& name : FileManager::contentsOfDirectory(folderPath_)) {
      // The index has no entry of its own and would look unnamed, so it is spared explicitly. A
      // set-aside copy of it with a longer name does get removed.
      if (!name.starts_with(kCrashFilePrefix) || name == kMetaFileName) continue;
      bool named = false;
      for (const auto& [key, meta] : allCrashMetas_) named = named || meta->fileText() == name;
      if (named) continue;
      const std::string path = FileManager::joinPath(folderPath_, name);
      consoleLog(kConsoleInfo, "<INFO> Ruzar: delete invalid crash file %s", path.c_str());
      pf::ErrorPtr error;
      if (!FileManager::removeItem(path, &error)) {
        consoleLog(kConsoleError, "<ERROR> Ruzar: clean crash file %s failed %s", path.c_str(),
                   error ? error->localizedDescription().c_str() : "");
      }
    }
  });
  return true;
}

std::shared_ptr<ZodCrashMetaData> ZodFilePersistHandler::metaFor(const std::string& md5) {
  pf::RecursiveMutexLock lock(mutex_);
  auto it = allCrashMetas_.find(md5);
  if (it == allCrashMetas_.end()) return nullptr;
  return std::make_shared<ZodCrashMetaData>(*it->second);
}

// ---- launch records ----

bool ZodFilePersistHandler::saveOneData(const std::shared_ptr<ZodSummaryInfo>& info) {
  pf::RecursiveMutexLock lock(mutex_);
  if (!info) return true;
  allUserInfos_.push_back(info);
  userInfoChanged_ = true;
  // Flag and counter change before the persist call, which returns early without the flag and
  // stamps its snapshot with the counter. A null info changes nothing and still returns true.
  ++userInfoGeneration_;
  persistAllUserInfoDatas();
  return true;
}

bool ZodFilePersistHandler::deleteDatas(const std::vector<std::shared_ptr<ZodSummaryInfo>>& infos) {
  pf::RecursiveMutexLock lock(mutex_);
  // Matches by object identity, not content: pass the pointers that getAllDatas returned, as an
  // equal record decoded separately is not found.
  std::erase_if(allUserInfos_, [&](const auto& kept) {
    for (const auto& gone : infos) {
      if (gone == kept) return true;
    }
    return false;
  });
  userInfoChanged_ = true;
  ++userInfoGeneration_;
  persistAllUserInfoDatas();
  return true;
}

void ZodFilePersistHandler::deleteAllUserDatas() {
  pf::RecursiveMutexLock lock(mutex_);
  allUserInfos_.clear();
  userInfoChanged_ = true;
  ++userInfoGeneration_;
  persistAllUserInfoDatas();
}

std::vector<std::shared_ptr<ZodSummaryInfo>> ZodFilePersistHandler::getAllDatas() {
  pf::RecursiveMutexLock lock(mutex_);
  // The vector is a copy and can be walked without the lock, but its elements are the store's own
  // objects.
  return allUserInfos_;
}

std::int32_t ZodFilePersistHandler::getCurrSize() {
  pf::RecursiveMutexLock lock(mutex_);
  return static_cast<std::int32_t>(allUserInfos_.size());
}

void ZodFilePersistHandler::persistAllUserInfoDatas() {
  pf::RecursiveMutexLock lock(mutex_);
  // The flag falls only when a write of the current generation succeeds, so calling this again
  // after a failed write tries again, and after a good one does nothing.
  if (!userInfoChanged_) return;
  pf::Value list = pf::Value::array();
  for (const auto& info : allUserInfos_) {
    const pf::Data bytes = info->encodeData();
    if (!bytes.empty()) list.push(pf::Value(bytes));
  }
  userInfoWriter_->submit(
      {userinfoFile_, pf::PropertyList::write(list, pf::PlistFormat::Xml), userInfoGeneration_});
}

}  // namespace zod
