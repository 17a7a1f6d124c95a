/*
 * Keeps the analytics events, the user record and the configuration records in one SQLite file.
 * The connection is opened when first needed and reopened after a close, and a lock shared with
 * the runtime guards it. An event goes through the serial queue to storeEventNow, which makes
 * room, encodes it and inserts it as waiting. Statement results pass through checked(), which
 * replaces a malformed file with a fresh one and still returns the failure. numStoredEvents_
 * mirrors the number of waiting rows, so limits can be tested without a query.
 */
#include "analytics/YWStatStore.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "analytics/YWStatConfig.h"
#include "analytics/YWStatEnv.h"
#include "analytics/YWStatEvent.h"
#include "analytics/YWStatHelper.h"
#include "analytics/YWStatRuntime.h"
#include "analytics/internal/Log.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/QueueCheck.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sqlite/SQLiteFile.h"

namespace analytics {
namespace {

// AUTOINCREMENT keeps SQLite from giving a deleted row's id to a later event, so a late update or
// delete by event_id cannot hit a different event in the same file.
constexpr const char* kCreateEvents =
    "create table if not exists events(event_id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
    "content TEXT, status INTEGER, send_count INTEGER, ts INTEGER)";
constexpr const char* kCreateUser =
    "create table if not exists user(uid TEXT, user_type INTEGER, app_ver TEXT, ts INTEGER, "
    "PRIMARY KEY(uid))";
constexpr const char* kCreateConfig =
    "create table if not exists config(type INTEGER, content TEXT, md5sum TEXT, version INTEGER, "
    "PRIMARY KEY(type))";
// SQLite numbers named parameters in order of appearance, so @CONTENT is 1 and @TS is 4.
// insertEvent binds by these numbers, so reordering the names here means reordering the binds
// there.
constexpr const char* kInsertEvent =
    "insert into events(content, status, send_count,ts) values(@CONTENT, @STATUS, @SENDCOUNT, @TS)";
// type is the table's primary key, so replacing drops the earlier record of the same type and
// leaves one row for each type.
constexpr const char* kReplaceConfig =
    "replace into config(type, content, md5sum, version) values(@TYPE, @CONTENT, @MD5, @VER)";
// The largest formatted statement (a 1024-byte buffer with a limit of 1023).
constexpr std::size_t kMaxFormatted = 1022;

// Formats a statement; false when it would not fit whole.
bool formatStatement(std::string& out, const char* format, va_list args) {
  char buffer[1024];
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  // vsnprintf returns the length the whole text would need, even when it cut it. A result of 1022
  // is accepted; 1023 is refused although it would still fit with its terminator.
  if (n < 0 || static_cast<std::size_t>(n) > kMaxFormatted) {
    // The cut text is kept only so that the caller can log it; false tells the caller not to run
    // it.
    out.assign(buffer, std::min<std::size_t>(sizeof buffer - 1, kMaxFormatted));
    return false;
  }
  out.assign(buffer, static_cast<std::size_t>(n));
  return true;
}

void logFailure(const std::string& sql, const char* reason) {
  internal::debugLogf("Failed to execute sql:%s for reason:%s", sql.c_str(), reason ? reason : "");
}

// Other failures, such as a busy or full database, do not count as malformed and leave the file in
// place.
bool isMalformed(int rc) { return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB; }

// Row callback for sqlite3_exec. It returns 0 for skipped rows too, because another value would
// abort the query. The values are copied, since SQLite's pointers last only for the call.
int collectRow(void* context, int columns, char** values, char**) {
  auto* rows = static_cast<YWStatRows*>(context);
  if (!rows || columns < 1 || values[0] == nullptr) return 0;
  std::vector<std::string> row;
  row.reserve(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) row.emplace_back(values[i] ? values[i] : "");
  rows->push_back(std::move(row));
  return 0;
}

}  // namespace

YWStatStore& YWStatStore::getInstance() { return YWStatRuntime::current().store(); }

// The lock is the runtime's own, held by reference, so the runtime must outlive the store. A
// database that cannot be opened does not fail construction; later operations try to open it
// again.
YWStatStore::YWStatStore(YWStatRuntime& runtime)
    : runtime_(runtime),
      lock_(runtime.statLock()),
      taskQueue_(pf::dispatch::createSerialQueue("StatStore")) {
  initDB();
}

YWStatStore::~YWStatStore() {
  pf::RecursiveMutexLock lock(lock_);
  closeLocked();
}

std::string YWStatStore::databasePath() const {
  return (std::filesystem::path(pf::sandbox::documentsDirectory()) / kYWStatDBName).string();
}

void YWStatStore::initDB() {
  pf::RecursiveMutexLock lock(lock_);
  if (!openLocked()) {
    internal::debugLog("NULL database to init table.");
    return;
  }
  initTables();
}

// The recorded version does not decide whether tables are made: the create statements run on each
// call, and "if not exists" leaves present tables and their rows alone.
void YWStatStore::initTables() {
  pf::UserDefaults& defaults = pf::UserDefaults::standard();
  if (defaults.integerForKey(kYWStatDBVersionKey) == 0) {
    defaults.setInteger(kYWStatDBVersionKey, 1);
    defaults.synchronize();
  }
  // The three tables in one transaction: a new database is committed (and
  // synced) once rather than once per table. A malformed file replaced
  // meanwhile (checked()) leaves a new connection with its tables made and
  // no transaction open, as does a failure that rolled the transaction
  // back: only one still open here is committed.
  const bool transaction = db_ && execSQL("begin") == SQLITE_OK;
  for (const char* create : {kCreateEvents, kCreateUser, kCreateConfig}) execSQL(create);
  // sqlite3_get_autocommit returns 0 while a transaction is open. db_ is tested again because a
  // statement above may have replaced the connection, or closed it without being able to open a
  // new one.
  if (transaction && db_ && !sqlite3_get_autocommit(db_) && execSQL("commit") != SQLITE_OK) {
    // A commit that failed may leave the transaction open: it goes, and the
    // tables are made one by one, each committed on its own.
    if (db_ && !sqlite3_get_autocommit(db_)) execSQL("rollback");
    for (const char* create : {kCreateEvents, kCreateUser, kCreateConfig}) execSQL(create);
  }
}

// The callers in the store use the result only as a test for null. The lock is released on return,
// so the statement functions take it again and read db_ for themselves.
sqlite3* YWStatStore::getDB() {
  pf::RecursiveMutexLock lock(lock_);
  return openLocked();
}

// Opening makes no tables; that is initDB's part. The steps are ordered: the old file is moved
// first, then a missing file is created with its mode, and only then does SQLite open it.
sqlite3* YWStatStore::openLocked() {
  if (db_) return db_;
  namespace fs = std::filesystem;
  const fs::path documents(pf::sandbox::documentsDirectory());
  const fs::path current = documents / kYWStatDBName;
  const fs::path old = documents / kYWStatOldDBName;
  std::error_code ec;
  fs::create_directories(documents, ec);
  // When both files exist the old one wins: the current file is removed and the old one takes its
  // name. Once the move has succeeded, later opens skip this block.
  if (fs::exists(old, ec)) {
    if (fs::exists(current, ec)) {
      fs::remove(current, ec);
      if (ec) internal::debugLogf("Delete database failed reason:%s", ec.message().c_str());
    }
    fs::rename(old, current, ec);
    if (ec) internal::debugLogf("Unable to move file: %s", ec.message().c_str());
  }
  // Like the platform's own files: readable by this user only. SQLite makes
  // the file on its first write, so it is made here, empty, with that mode.
  if (!fs::exists(current, ec)) {
    // Without O_TRUNC, a file that appeared since the test keeps its contents. The mode applies
    // only on creation, and SQLite takes an empty file as a new database.
    const int fd = ::open(current.string().c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
  }
  sqlite3* db = nullptr;
  if (pf::SQLiteFile::open(current.string(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) != SQLITE_OK) {
    // A failed open can still leave a handle that must be closed; sqlite3_close accepts null, so
    // both outcomes are covered.
    sqlite3_close(db);
    internal::debugLog("open sqlite db failed.");
    return nullptr;
  }
  db_ = db;
  return db_;
}

// Finalizing null does nothing, so statements that were never prepared need no test. The null
// pointers make the next insert or replace prepare again, on the connection open by then.
void YWStatStore::finalizeCached() {
  // A close with live statements fails, so they go first.
  sqlite3_finalize(insertStmt_);
  insertStmt_ = nullptr;
  sqlite3_finalize(replaceStmt_);
  replaceStmt_ = nullptr;
}

void YWStatStore::closeLocked() {
  finalizeCached();
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

void YWStatStore::close() { closeDB(); }

// The store stays usable: the next getDB or updateDatabase opens the file again, while execSQL,
// execQuery and execBound return -1 until then.
void YWStatStore::closeDB() {
  pf::RecursiveMutexLock lock(lock_);
  closeLocked();
}

// The lock is held from the close to the removal, so no other thread can reopen the file in
// between. A file that is already gone is not an error. The store is left closed.
void YWStatStore::deleteDB() {
  pf::RecursiveMutexLock lock(lock_);
  closeLocked();
  std::error_code ec;
  std::filesystem::remove(databasePath(), ec);
  if (ec) internal::debugLogf("Delete database failed reason:%s", ec.message().c_str());
}

// Called last in a statement function, since recovery closes the connection and finalizes the
// cached statements. The failed statement is not run again: its original code is returned, so the
// caller still sees a failure even when the new database is ready.
int YWStatStore::checked(int rc) {
  // initDB below runs statements that come back here. Without the recovering_ test, a fresh file
  // that also read as malformed would be deleted and remade without end.
  if (!isMalformed(rc) || recovering_) return rc;
  // Once per failing statement: the file goes and the store starts over.
  recovering_ = true;
  deleteDB();
  initDB();
  recovering_ = false;
  return rc;
}

// Unlike updateDatabase, this does not open a connection. The message is logged and freed before
// checked(), which may close the connection; when SQLite gave no message, the text comes from the
// code alone.
int YWStatStore::execSQL(const std::string& sql) {
  pf::RecursiveMutexLock lock(lock_);
  if (!db_) return -1;
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (rc != SQLITE_OK) logFailure(sql, message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return checked(rc);
}

// Rows read before a failure stay in `rows`, so a caller must look at the result before using
// them.
int YWStatStore::execQuery(YWStatRows& rows, const std::string& sql) {
  pf::RecursiveMutexLock lock(lock_);
  if (!db_) return -1;
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), collectRow, &rows, &message);
  if (rc != SQLITE_OK) logFailure(sql, message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return checked(rc);
}

// Meant for statements that return no rows: a step that yields SQLITE_ROW is not turned into
// SQLITE_OK and would be logged as a failure.
int YWStatStore::execBound(const std::string& sql, const std::vector<Bind>& binds) {
  pf::RecursiveMutexLock lock(lock_);
  if (!db_) return -1;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    for (std::size_t i = 0; i < binds.size() && rc == SQLITE_OK; ++i) {
      // SQLite counts parameters from 1, so binds[0] goes to ?1.
      const int index = static_cast<int>(i) + 1;
      rc = binds[i].isText ? sqlite3_bind_text(stmt, index, binds[i].text.data(),
                                               static_cast<int>(binds[i].text.size()),
                                               SQLITE_TRANSIENT)
                           : sqlite3_bind_int64(stmt, index, binds[i].number);
    }
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
  }
  if (rc != SQLITE_OK) logFailure(sql, sqlite3_errmsg(db_));
  // The error text is read before this, while it still belongs to the failed call. The statement
  // must be finalized before checked(), because a connection with a live statement refuses to
  // close. Finalizing null is harmless when the prepare failed.
  sqlite3_finalize(stmt);
  return checked(rc);
}

int YWStatStore::updateDatabase(const char* format, ...) {
  std::string sql;
  va_list args;
  va_start(args, format);
  const bool whole = formatStatement(sql, format, args);
  va_end(args);
  // Held across the open and the statement, so another thread cannot close the connection between
  // them; execSQL takes the same recursive lock again.
  pf::RecursiveMutexLock lock(lock_);
  if (!openLocked()) return -1;
  if (!whole) {
    logFailure(sql, "statement too long");
    return SQLITE_TOOBIG;
  }
  return execSQL(sql);
}

std::uint32_t YWStatStore::getStoredEventsNum() {
  std::uint32_t count = 0;
  return countWaiting(count) ? count : 0;
}

// `count` is written only on success, so callers can tell an empty table from a failed count and
// keep their earlier number.
bool YWStatStore::countWaiting(std::uint32_t& count) {
  YWStatRows rows;
  char sql[64];
  std::snprintf(sql, sizeof sql, "select count(*) from events where status=%d", 1);
  {
    pf::RecursiveMutexLock lock(lock_);
    if (!openLocked()) return false;
  }
  // The lock was released after the open. If the connection was closed meanwhile, execQuery
  // returns -1 and the count fails.
  if (execQuery(rows, sql) != SQLITE_OK || rows.size() != 1 || rows[0].size() != 1) return false;
  count = static_cast<std::uint32_t>(std::strtoll(rows[0][0].c_str(), nullptr, 10));
  internal::debugLogf("%u unsent events.", count);
  return true;
}

// Belongs before the first upload pass. Run after one, it would turn events still being sent back
// to waiting, and a later pass could send them twice.
void YWStatStore::launch() {
  if (!getDB()) return;
  pf::dispatch::async(taskQueue_, [this] {
    updateDatabase("update events set status=%d  where status = %d", 1, 2);
    // A failed count leaves the count kept so far.
    std::uint32_t count = 0;
    if (countWaiting(count)) numStoredEvents_.store(count);
  });
}

// `done` carries no result: it also runs after a null event, an event that was dropped and an
// insert that failed.
void YWStatStore::storeEvent(std::shared_ptr<YWStatEvent> event, std::function<void()> done) {
  pf::dispatch::async(taskQueue_, [this, event = std::move(event), done = std::move(done)] {
    if (event) storeEventNow(*event);
    if (done) done();
  });
}

void YWStatStore::storeEventNow(YWStatEvent& event) {
  PF_DCHECK_ON_QUEUE(pf::dispatch::isOnQueue(taskQueue_));
  YWStatConfig& config = runtime_.config();
  // With a maximum of 100, 100 waiting events and 3 of them in the oldest second, the delete
  // brings the count to 97 and the insert below to 98. If the delete fails, the event is still
  // stored, over the limit.
  if (numStoredEvents_.load() >= config.maxStoreEventCount()) {
    internal::debugLog("Too many events stored in db, erase oldest event");
    // The waiting events of the oldest second make room; events being sent
    // stay for their upload's answer.
    std::uint32_t deleted = 0;
    int rc;
    {
      // sqlite3_changes reports on the connection's latest change, so the lock must cover both
      // calls, or another thread's statement could supply the number.
      pf::RecursiveMutexLock lock(lock_);
      rc = updateDatabase(
          "delete from events where status=%d and ts in (select min(ts) from events where status=%d)",
          1, 1);
      if (rc == SQLITE_OK && db_) deleted = static_cast<std::uint32_t>(sqlite3_changes(db_));
    }
    if (rc == SQLITE_OK) {
      // A failed recount keeps the count right by what was deleted.
      std::uint32_t fresh = 0;
      if (countWaiting(fresh)) {
        numStoredEvents_.store(fresh);
      } else {
        const std::uint32_t before = numStoredEvents_.load();
        // The numbers are unsigned: 5 kept and 7 deleted must give 0, not wrap round to a huge
        // count that would look like a full store.
        numStoredEvents_.store(before > deleted ? before - deleted : 0);
      }
    }
  }
  const std::string text = event.toJsonString(false);
  // An event that could not be encoded is not worth a row.
  if (text.empty()) return;
  const std::size_t length = pf::text::utf16Length(text);
  // The limit counts UTF-16 units, not bytes, and a text exactly at the limit is kept. Events of
  // type 3 are stored whatever their length.
  if (length > config.maxReportEventLength() && event.getType() != 3) {
    internal::debugLogf("[ERROR]Too large event content length to report:%lu",
                        static_cast<unsigned long>(length));
    return;
  }
  if (!getDB()) return;
  // The count rises only once the row is in the table, and the row goes in with status 1, the
  // status countWaiting counts.
  if (insertEvent(text, 1, 0, event.ts) == SQLITE_OK) numStoredEvents_.fetch_add(1);
}

int YWStatStore::insertEvent(const std::string& content, int status, int sendCount,
                             std::uint32_t ts) {
  pf::RecursiveMutexLock lock(lock_);
  if (!db_) return -1;
  // The statement is prepared once and reused until it fails or the connection closes. Status,
  // send count and time are bound as 64-bit numbers, so large unsigned times stay positive and
  // sort correctly.
  if (!insertStmt_) {
    const int rc = sqlite3_prepare_v2(db_, kInsertEvent, -1, &insertStmt_, nullptr);
    if (rc != SQLITE_OK) {
      insertStmt_ = nullptr;
      internal::debugLog("Failed to prepare insert events");
      return checked(rc);
    }
  }
  sqlite3_bind_text(insertStmt_, 1, content.data(), static_cast<int>(content.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(insertStmt_, 2, static_cast<std::int64_t>(status));
  sqlite3_bind_int64(insertStmt_, 3, static_cast<std::int64_t>(sendCount));
  sqlite3_bind_int64(insertStmt_, 4, static_cast<std::int64_t>(ts));
  const int rc = sqlite3_step(insertStmt_);
  if (rc == SQLITE_DONE) {
    sqlite3_clear_bindings(insertStmt_);
    // Without the reset, the next call could not bind new values to this statement, and its
    // finished run would not be ended.
    sqlite3_reset(insertStmt_);
    return SQLITE_OK;
  }
  sqlite3_finalize(insertStmt_);
  // Cleared before checked(), whose recovery finalizes the cached statements: a pointer left here
  // would be finalized twice. The next insert prepares a new statement.
  insertStmt_ = nullptr;
  internal::debugLog("Failed to exec satement to insert events.");
  return checked(rc);
}

int YWStatStore::replaceConfig(const YWStatDataConfigRecord& config) {
  PF_DCHECK_ON_QUEUE(pf::dispatch::isOnQueue(taskQueue_));
  pf::RecursiveMutexLock lock(lock_);
  if (!db_) return -1;
  if (!replaceStmt_) {
    const int rc = sqlite3_prepare_v2(db_, kReplaceConfig, -1, &replaceStmt_, nullptr);
    if (rc != SQLITE_OK) {
      replaceStmt_ = nullptr;
      internal::debugLog("Failed to prepare replace configs");
      return checked(rc);
    }
  }
  // The unsigned value passes through a signed 32-bit type, so 4294967295 is stored as -1.
  // loadConfig reads -1 and casts it back to 4294967295, so the value survives the round trip.
  sqlite3_bind_int64(replaceStmt_, 1, static_cast<std::int32_t>(config.type));
  sqlite3_bind_text(replaceStmt_, 2, config.content.data(), static_cast<int>(config.content.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_text(replaceStmt_, 3, config.md5.data(), static_cast<int>(config.md5.size()),
                    SQLITE_TRANSIENT);
  sqlite3_bind_int64(replaceStmt_, 4, static_cast<std::int32_t>(config.version));
  const int rc = sqlite3_step(replaceStmt_);
  if (rc == SQLITE_DONE) {
    sqlite3_clear_bindings(replaceStmt_);
    sqlite3_reset(replaceStmt_);
    return SQLITE_OK;
  }
  sqlite3_finalize(replaceStmt_);
  replaceStmt_ = nullptr;
  internal::debugLog("Failed to exec satement to insert configs.");
  return checked(rc);
}

void YWStatStore::storeConfig(const YWStatDataConfigRecord& config) {
  // The record is copied into the task, so the caller's own may go away at once.
  pf::dispatch::async(taskQueue_, [this, config] {
    if (getDB()) replaceConfig(config);
  });
}

// Reads without waiting for the queue, so a storeConfig still queued is not seen. execQuery has
// released its lock before `each` runs, so the callback runs without this function holding it.
void YWStatStore::loadConfig(const std::function<void(const YWStatDataConfigRecord&)>& each) {
  if (!getDB()) return;
  YWStatRows rows;
  if (execQuery(rows, "select type, content, md5sum, version from config;") != SQLITE_OK) return;
  for (const auto& row : rows) {
    if (row.size() != 4) continue;
    YWStatDataConfigRecord record;
    record.type = static_cast<std::uint32_t>(std::strtoll(row[0].c_str(), nullptr, 10));
    record.content = row[1];
    record.md5 = row[2];
    record.version = static_cast<std::uint32_t>(std::strtoll(row[3].c_str(), nullptr, 10));
    each(record);
  }
}

void YWStatStore::storeUser(const YWStatUser& user) {
  pf::dispatch::async(taskQueue_, [this, user] {
    if (!getDB()) return;
    // Only updates: when no row has this uid, nothing changes and the statement still succeeds.
    // The row itself is made by loadUser.
    execBound("update user set user_type=?1, app_ver=?2, ts=?3 where uid=?4",
              {{false, {}, user.userType},
               {true, user.appVer, 0},
               {false, {}, static_cast<std::int64_t>(user.tagTime)},
               {true, user.uid, 0}});
  });
}

// Returns the single stored user, or makes and stores one from the environment when the table is
// empty. The result is null when the database cannot be read or holds more than one row.
std::shared_ptr<YWStatUser> YWStatStore::loadUser() {
  std::shared_ptr<YWStatUser> result;
  auto load = [this, &result] {
    if (!getDB()) return;
    YWStatRows rows;
    if (execQuery(rows, "select uid,user_type,app_ver,ts from user") != SQLITE_OK) return;
    if (rows.empty()) {
      std::shared_ptr<const YWStatEnv> env = runtime_.helper().getEnv();
      auto user = std::make_shared<YWStatUser>();
      user->uid = env->deviceid;
      user->userType = 0;
      user->appVer = env->app_version;
      const double now = pf::Clock::now();
      // A time at or before zero becomes 0. Going through 64 bits makes a time too large for 32
      // bits wrap, where converting the double directly would be undefined.
      user->tagTime = now > 0 ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(now)) : 0;
      execBound("insert into user values(?1, ?2, ?3, ?4)",
                {{true, user->uid, 0},
                 {false, {}, 0},
                 {true, user->appVer, 0},
                 {false, {}, static_cast<std::int64_t>(user->tagTime)}});
      // The new user is returned whether or not its insert succeeded.
      result = user;
      return;
    }
    if (rows.size() != 1 || rows[0].size() != 4) return;
    auto user = std::make_shared<YWStatUser>();
    user->uid = rows[0][0];
    user->userType = static_cast<int>(std::strtoll(rows[0][1].c_str(), nullptr, 10));
    user->appVer = rows[0][2];
    user->tagTime = static_cast<std::uint32_t>(std::strtoll(rows[0][3].c_str(), nullptr, 10));
    result = user;
  };
  // Work on the store queue reaches here too (an event's encoding asks for
  // the user before one was loaded): waiting on the queue would wait for
  // itself, and the queue's order already holds, so it loads in place.
  if (pf::dispatch::isCurrent(taskQueue_)) {
    internal::debugLog("loadUser called on the store queue");
    load();
  } else {
    // sync returns only after `load` has run, which is what allows the lambda to write to the
    // local `result` by reference.
    pf::dispatch::sync(taskQueue_, load);
  }
  return result;
}

bool YWStatStore::mayWaitForLoad() const { return !pf::dispatch::isCurrent(taskQueue_); }

// Never makes a user: it gives "" until a row has been stored, and one of the ids if there are
// several.
std::string YWStatStore::getYWStatSharedUDID() {
  if (!getDB()) return "";
  YWStatRows rows;
  if (execQuery(rows, "select uid from user limit 1") != SQLITE_OK) return "";
  if (rows.size() != 1 || rows[0].size() != 1) return "";
  return rows[0][0];
}

}  // namespace analytics
