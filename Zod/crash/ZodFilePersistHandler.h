// ZodFilePersistHandler — the crash reporter's store on disk, one directory
// (Documents/.vidize unless moved) holding:
//   ".crash_meta.data"   the index: XML property list, hash -> archived
//                        ZodCrashMetaData
//   ".crash_<time>.data" one archived exception record (ZodExpObj) each
//   ".user_info.data"    the launch records waiting for upload: XML property
//                        list array of archived ZodSummaryInfo
//   ".new_strategy.data" the last server strategy, archived
// The crash path's raw records (".zod_raw_…") share the directory but are
// the crash recovery's: no name of the store's begins that way, so the
// sweeps here never remove them.
// Memory keeps the index, the launch list and the strategy; each change is
// mirrored to its file. Of these three, one that exists but cannot be read
// is left as it is for the run (its writes fail, memory goes on), and one
// that does not parse is set aside as "<name>.corrupt" before it is written
// anew. Opening the store removes the temporaries of interrupted writes.
//
// Every operation takes the store's recursive lock. Crash records are written
// at once (the index names a file only once it is written); the index, the
// launch list and the strategy are written in the background by one serial
// writer that always writes the newest snapshot, so an older snapshot never
// lands last. A record file is removed only after an index without its entry
// has been written. Files are 0600, the directory 0700.
//
// File names stored in the index are outside input: only a plain
// ".crash_….data" name in the store's directory is ever read or removed.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Zod/crash/ZodCrashMetaData.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/RecursiveMutex.h"
#include "platform/foundation/Value.h"

namespace zod {

class ZodExpObj;
class ZodLocalStrategy;
class ZodSummaryInfo;

class ZodFilePersistHandler {
 public:
  static constexpr const char* kMetaFileName = ".crash_meta.data";
  static constexpr const char* kUserInfoFileName = ".user_info.data";
  static constexpr const char* kStrategyFileName = ".new_strategy.data";
  static constexpr const char* kCrashFilePrefix = ".crash_";

  // The current runtime's store over Documents/.vidize.
  static ZodFilePersistHandler& sharedInstance();
  // A store over `folder` (made 0700 when missing). Tests: a second run over
  // the same files.
  explicit ZodFilePersistHandler(std::string folder);
  ~ZodFilePersistHandler();
  ZodFilePersistHandler(const ZodFilePersistHandler&) = delete;
  ZodFilePersistHandler& operator=(const ZodFilePersistHandler&) = delete;

  // Whether the app version changed since the last run (the environment
  // record's answer unless replaced).
  void setVersionChangedSource(std::function<bool()> source);
  // Test hook: consulted before every file write of the store with the
  // file's path; false makes that write fail.
  void setWriteFilterForTesting(std::function<bool(const std::string& path)> filter);
  // Waits until every background job queued so far has run.
  void waitForPendingJobs();

  bool changeDbPath(const std::string& path);
  std::string folderPath() const;

  void loadAllDatas();
  void loadStrategys();
  std::shared_ptr<ZodLocalStrategy> loadCommonStrategyFile();
  void saveCommonStrategy(std::shared_ptr<ZodLocalStrategy> strategy);
  void deleteCommonStrategy();

  bool hasCrash();
  bool saveOneCrash(const std::shared_ptr<ZodExpObj>& exp);
  bool updateOneCrash(const std::shared_ptr<ZodExpObj>& exp);
  bool updateOneCrash(const std::shared_ptr<ZodExpObj>& exp, bool uplaoded);
  void persistAllCrashMetaDatas();

  std::shared_ptr<ZodExpObj> getCrashWithMd5(const std::string& md5);
  std::shared_ptr<ZodExpObj> getLatestCrash();
  std::vector<std::shared_ptr<ZodExpObj>> getAllCrashed(std::int32_t count);
  std::vector<std::shared_ptr<ZodExpObj>> getCrashesNeedDel();
  std::vector<std::shared_ptr<ZodExpObj>> getCrashesNeedUpload(std::int32_t count);
  std::shared_ptr<ZodExpObj> getByMeta(const std::shared_ptr<ZodCrashMetaData>& meta);

  bool deleteCrashMeta(const std::shared_ptr<ZodCrashMetaData>& meta);
  bool deleteCrash(const std::shared_ptr<ZodExpObj>& exp);
  bool deleteCrashes(const std::vector<std::shared_ptr<ZodExpObj>>& exps);
  bool deleteAllCrashes();
  bool deleteAllInvalidCrashes();

  // Appends a launch record and queues the launch list's write at once (a
  // crash can no longer write it).
  bool saveOneData(const std::shared_ptr<ZodSummaryInfo>& info);
  bool deleteDatas(const std::vector<std::shared_ptr<ZodSummaryInfo>>& infos);
  void deleteAllUserDatas();
  std::vector<std::shared_ptr<ZodSummaryInfo>> getAllDatas();
  std::int32_t getCurrSize();
  void persistAllUserInfoDatas();

  // The readers of the index and launch-list files (outside input): the
  // entries by hash (an entry that does not decode stays, with what it got),
  // and the launch records that decode.
  static std::map<std::string, std::shared_ptr<ZodCrashMetaData>> readMetaIndex(const pf::Data& bytes);
  static std::vector<std::shared_ptr<ZodSummaryInfo>> readLaunchList(const pf::Data& bytes);

  // A copy of the entry under `md5` (tests, the upload's bookkeeping).
  std::shared_ptr<ZodCrashMetaData> metaFor(const std::string& md5);

 private:
  struct Writer;

  std::string crashFileName(std::int64_t cashTimeMs) const PF_REQUIRES(mutex_);
  bool isStoreFileName(const std::string& name) const;
  bool writeNow(const std::string& path, const pf::Data& bytes);
  // A store file's bytes when it was read and parses as a `kind`; none when
  // it is missing, cannot be read (then it is kept as it is for the run) or
  // does not parse (then it is set aside as "<name>.corrupt").
  static std::optional<pf::Data> readStoreFile(const std::string& path, pf::Value::Kind kind,
                                               const char* what);
  std::shared_ptr<ZodExpObj> readRecord(const ZodCrashMetaData& meta, bool* missing);
  void queueMetaWrite() PF_REQUIRES(mutex_);
  void queueRemoval(const std::string& name, const char* failureFormat);
  bool updateLocked(const std::shared_ptr<ZodExpObj>& exp, bool uplaoded) PF_REQUIRES(mutex_);
  void eraseEntryLocked(const std::string& md5) PF_REQUIRES(mutex_);

  mutable pf::RecursiveMutex mutex_;
  std::string folderPath_;
  std::string crashMetaFile_;
  std::string userinfoFile_;
  std::string cmmstrategyFile_;
  std::vector<std::shared_ptr<ZodSummaryInfo>> allUserInfos_ PF_GUARDED_BY(mutex_);
  std::map<std::string, std::shared_ptr<ZodCrashMetaData>> allCrashMetas_ PF_GUARDED_BY(mutex_);
  std::shared_ptr<ZodLocalStrategy> commonStrategyData_ PF_GUARDED_BY(mutex_);
  bool dataLoaded_ PF_GUARDED_BY(mutex_) = false;
  bool strategyLoaded_ PF_GUARDED_BY(mutex_) = false;
  bool userInfoChanged_ PF_GUARDED_BY(mutex_) = false;
  std::uint64_t userInfoGeneration_ PF_GUARDED_BY(mutex_) = 0;
  std::function<bool()> versionChanged_;
  std::function<bool(const std::string&)> writeFilter_;
  // The background queue of this store's file jobs (serial).
  pf::dispatch::QueuePtr queue_;
  std::unique_ptr<Writer> metaWriter_;
  std::unique_ptr<Writer> userInfoWriter_;
  std::unique_ptr<Writer> strategyWriter_;
  bool lastMetaWriteFailed_ PF_GUARDED_BY(mutex_) = false;
};

}  // namespace zod
