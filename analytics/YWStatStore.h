// YWStatStore — the analytics SDK's persistent store: one SQLite database in
// the Documents directory (".dizizid_ywo_analysis.db") holding the events
// waiting for upload, the analytics user record and the online configuration
// records.
//
// Threads: changes to stored events (launch, storeEvent, storeUser,
// storeConfig) run on the serial queue "StatStore"; loadUser waits on it;
// the other operations run on the caller's thread. Every statement, the
// connection handle and the two cached statements are guarded by the
// runtime's "__YWStat_LOCK__" (recursive: recovery from a malformed database
// runs inside a statement's hold).
//
// Statements that carry texts bind them; formatted statements hold only
// numbers and are refused (SQLITE_TOOBIG) past 1022 characters rather than
// cut. A statement that finds the file malformed (11) or not a database (26)
// deletes it and starts over with empty tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analytics/YWStatUser.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/RecursiveMutex.h"

struct sqlite3;
struct sqlite3_stmt;

namespace analytics {

class YWStatRuntime;
class YWStatEvent;

inline constexpr const char* kYWStatDBVersionKey = "YWStat_SDK_DB_VER";
inline constexpr const char* kYWStatDBName = ".dizizid_ywo_analysis.db";
inline constexpr const char* kYWStatOldDBName = "dizizid_ywo_analysis.db";

// One stored events row as read back.
struct YWStatStoreEvent {
  std::uint32_t eventId = 0;
  std::string content;
  std::uint32_t status = 0;  // 1 waiting, 2 being sent
  std::uint32_t sendCount = 0;
  std::uint32_t ts = 0;
};

// One online configuration record as stored.
struct YWStatDataConfigRecord {
  std::uint32_t type = 0;
  std::string content;
  std::string md5;
  std::uint32_t version = 0;
};

using YWStatRows = std::vector<std::vector<std::string>>;

class YWStatStore : public YWStatUserStore {
 public:
  // The current runtime's store.
  static YWStatStore& getInstance();

  // Opens the database (initDB).
  explicit YWStatStore(YWStatRuntime& runtime);
  ~YWStatStore() override;
  YWStatStore(const YWStatStore&) = delete;
  YWStatStore& operator=(const YWStatStore&) = delete;

  // Events left being sent by an earlier run wait again; the count is read.
  void launch();
  void close();

  void initDB();
  // The connection, opened on first need (moving the visible old file over
  // the hidden one first); null when it cannot be opened.
  sqlite3* getDB();
  void closeDB();
  // closeDB, then removes the file.
  void deleteDB();
  // Runs one formatted statement (numbers only); 0, SQLite's code, or -1
  // without a connection.
  int updateDatabase(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Counts the waiting events in the database (0 on any failure).
  std::uint32_t getStoredEventsNum();
  std::uint32_t storedEventCount() const { return numStoredEvents_.load(); }

  // Stores one event on the store queue; `done` runs exactly once there.
  void storeEvent(std::shared_ptr<YWStatEvent> event, std::function<void()> done);

  std::shared_ptr<YWStatUser> loadUser() override;
  void storeUser(const YWStatUser& user) override;
  // Not on the store queue, whose turn a load waits for.
  bool mayWaitForLoad() const override;
  // The stored user id, or "".
  std::string getYWStatSharedUDID();

  void storeConfig(const YWStatDataConfigRecord& config);
  // Hands each stored record to `each`, on the caller's thread.
  void loadConfig(const std::function<void(const YWStatDataConfigRecord&)>& each);

  // Upload passes. sendCachedEvents posts one pass to the store queue: the
  // oldest waiting events (min(limit, maxLoadEventCount) of them for a
  // positive limit, else maxLoadEventCount) are marked being sent, handed to
  // the uploader as one list, and deleted when it took them or counted as a
  // failed send when not (deleted at maxSendRetryCount). After a successful
  // upload a negative limit goes on while events wait; a positive one goes on
  // for the rest of it; 0 stops.
  void sendCachedEvents(std::int32_t limit);
  // Appends up to maxLoadEventCount (or `count`) of the oldest waiting
  // events to `list`, on the caller's thread.
  void loadCachedEvents(std::vector<YWStatStoreEvent>& list);
  void loadCachedEvents(std::vector<YWStatStoreEvent>& list, std::uint32_t count);
  // Batch operations, posted to the store queue; each runs its events in one
  // transaction (when more than one), stops at the first failed statement
  // and recounts the waiting events.
  void updateEvents(std::vector<YWStatStoreEvent> list, std::uint32_t status);
  // `callback` (optional) runs on the store queue after the deletion.
  void deleteEvents(std::vector<YWStatStoreEvent> list, std::function<void()> callback);
  void updateSendFailedEvents(std::vector<YWStatStoreEvent> list);

  // The database file's path.
  std::string databasePath() const;
  const pf::dispatch::QueuePtr& taskQueue() const { return taskQueue_; }

  // Runs `sql` under the lock; 0 or SQLite's code (-1 without a connection).
  int execSQL(const std::string& sql);
  // Runs a query under the lock, appending each row whose first column is
  // not NULL (a later NULL reads "").
  int execQuery(YWStatRows& rows, const std::string& sql);
  // Runs one statement with the given texts and integers bound in order.
  struct Bind {
    bool isText;
    std::string text;
    std::int64_t number;
  };
  int execBound(const std::string& sql, const std::vector<Bind>& binds);

 private:
  int insertEvent(const std::string& content, int status, int sendCount, std::uint32_t ts);
  int replaceConfig(const YWStatDataConfigRecord& config);
  // The store's statements report through here: a malformed file or one
  // that is not a database is deleted and made afresh.
  int checked(int rc) PF_REQUIRES(lock_);
  void finalizeCached() PF_REQUIRES(lock_);
  void initTables() PF_REQUIRES(lock_);
  sqlite3* openLocked() PF_REQUIRES(lock_);
  void closeLocked() PF_REQUIRES(lock_);
  void storeEventNow(YWStatEvent& event);
  void uploadPass(std::int32_t limit);
  // The batch procedure: `statement` for each event in order until one fails.
  void runBatch(std::vector<YWStatStoreEvent>& list,
                const std::function<int(YWStatStoreEvent&)>& statement);
  int markEvent(const YWStatStoreEvent& event, std::uint32_t status);
  // Recounts the waiting events (a failed count keeps the count so far).
  void recount();
  // The waiting events in the database; false when they cannot be counted.
  bool countWaiting(std::uint32_t& count);

  YWStatRuntime& runtime_;
  pf::RecursiveMutex& lock_;
  const pf::dispatch::QueuePtr taskQueue_;
  sqlite3* db_ PF_GUARDED_BY(lock_) = nullptr;
  sqlite3_stmt* insertStmt_ PF_GUARDED_BY(lock_) = nullptr;
  sqlite3_stmt* replaceStmt_ PF_GUARDED_BY(lock_) = nullptr;
  bool recovering_ PF_GUARDED_BY(lock_) = false;
  std::atomic<std::uint32_t> numStoredEvents_{0};
};

}  // namespace analytics
