// SQDatabase — one SQLite 3 connection with a statement cache, transactions
// and the query conveniences.
//
// Statements are prepared with retries while the database is busy or locked
// (20-microsecond sleeps; at most busyRetryTimeout + 2 tries when it is set,
// no limit when it is 0). Values are bound by their kind. Failures are logged
// and reported as a false, zero or empty result; nothing is thrown.
//
// The connection has no lock: it and its result sets are used from one thread
// at a time. `inUse` refuses a second statement call on the connection while
// one is running (re-entry from a callback), it does not make it thread-safe.
//
// Create it with databaseWithPath(): result sets refer back to it weakly.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace sqdb {

class SQResultSet;
class SQStatement;

class SQDatabase : public pf::Object {
  struct Passkey {};

 public:
  using StatementCache = std::map<std::string, std::shared_ptr<SQStatement>>;
  // How the connection waits between tries while the database is busy.
  using BusySleep = std::function<void(std::chrono::microseconds)>;
  static constexpr std::chrono::microseconds kBusySleep{20};

  // A closed connection to the file at `path`; an empty path stands for an
  // in-memory database (opened as ":memory:").
  static std::shared_ptr<SQDatabase> databaseWithPath(std::string path);
  SQDatabase(Passkey, std::string path);
  // Closes first.
  ~SQDatabase() override;
  SQDatabase(const SQDatabase&) = delete;
  SQDatabase& operator=(const SQDatabase&) = delete;

  std::string className() const override { return "SQDatabase"; }

  static std::string sqliteLibVersion();

  const std::string& databasePath() const { return databasePath_; }
  sqlite3* sqliteHandle() const { return db_; }

  // Opens read-write, creating the file when missing; true at once when the
  // connection is open already.
  bool open();
  // Opens with SQLite's open flags (SQLITE_OPEN_READONLY, ...). Refused
  // (false) while the connection is open: close it first.
  bool openWithFlags(int flags);
  // Closes the cached statements and open result sets, then the handle.
  // False only when the database stays busy past the retry limit (the handle
  // is kept then).
  bool close();

  void clearCachedStatements();
  void closeOpenResultSets();
  // Called by a result set when it closes.
  void resultSetDidClose(SQResultSet* resultSet);
  std::shared_ptr<SQStatement> cachedStatementForQuery(const std::string& query) const;
  void setCachedStatement(const std::shared_ptr<SQStatement>& statement, const std::string& query);

  // The database is never enciphered: always false.
  bool rekey(const std::string& key);
  bool setKey(const std::string& key);

  // False when closed; otherwise whether a simple query on the schema runs.
  bool goodConnection();
  void compainAboutInUse() const;

  std::string lastErrorMessage() const;
  int lastErrorCode() const;
  // The last code lies in 1...99 (row and done are no error).
  bool hadError() const;
  // 0 with a complaint while a statement call is running.
  std::int64_t lastInsertRowId();
  int changes();

  // Binds one value to the 1-based parameter `idx`, by the value's kind:
  // nil/null -> null; data -> blob; date -> double (seconds since 1970);
  // bool -> int 0/1; 32/64-bit integers -> int64; float/double -> double;
  // unsigned numbers, strings and everything else -> text (its description).
  // Text and blobs are copied by SQLite.
  void bindObject(const pf::Value& obj, int idx, sqlite3_stmt* pStmt);

  // Query road: a result set positioned before the first row, or null. One
  // value per parameter of the statement; fewer is refused.
  std::shared_ptr<SQResultSet> executeQuery(const std::string& sql,
                                            const std::vector<pf::Value>& arguments = {});
  // `arguments` is an array value.
  std::shared_ptr<SQResultSet> executeQueryWithArgumentsInArray(const std::string& sql,
                                                                const pf::Value& arguments);
  // Format road: each conversion of `format` (%@ %c %s %d %i %D %u %U %hi %hu
  // %ld %lu %lld %llu %qi %qu %f %g) becomes a "?" bound to the next value,
  // converted as the conversion says; "%%" is a literal "%".
  std::shared_ptr<SQResultSet> executeQueryWithFormat(const std::string& format,
                                                      const std::vector<pf::Value>& arguments = {});

  // Update road: runs a statement that returns no rows; true when it ran to
  // its end.
  bool executeUpdate(const std::string& sql, const std::vector<pf::Value>& arguments = {});
  bool executeUpdateWithArgumentsInArray(const std::string& sql, const pf::Value& arguments);
  bool executeUpdateWithFormat(const std::string& format,
                               const std::vector<pf::Value>& arguments = {});
  // As executeUpdate; a statement that fails to prepare (other than busy)
  // fills `error` (domain: SQLite's message, code: the prepare result).
  bool update(const std::string& sql, pf::ErrorPtr* error,
              const std::vector<pf::Value>& arguments = {});
  bool executeUpdate(const std::string& sql, pf::ErrorPtr* error,
                     const std::vector<pf::Value>& arguments);

  bool beginTransaction();          // BEGIN EXCLUSIVE
  bool beginDeferredTransaction();  // BEGIN DEFERRED
  bool commit();
  bool rollback();

  bool logsErrors() const { return logsErrors_; }
  void setLogsErrors(bool v) { logsErrors_ = v; }
  bool crashOnErrors() const { return crashOnErrors_; }
  void setCrashOnErrors(bool v) { crashOnErrors_ = v; }
  bool inTransaction() const { return inTransaction_; }
  void setInTransaction(bool v) { inTransaction_ = v; }
  bool traceExecution() const { return traceExecution_; }
  void setTraceExecution(bool v) { traceExecution_ = v; }
  bool checkedOut() const { return checkedOut_; }
  void setCheckedOut(bool v) { checkedOut_ = v; }
  std::int32_t busyRetryTimeout() const { return busyRetryTimeout_; }
  void setBusyRetryTimeout(std::int32_t v) { busyRetryTimeout_ = v; }
  // True while a statement call runs or a transaction is open.
  bool inUse() const { return inUse_ || inTransaction_; }
  void setInUse(bool v) { inUse_ = v; }
  bool shouldCacheStatements() const { return shouldCacheStatements_; }
  // On: an empty cache is made if there is none. Off: the cache is dropped.
  void setShouldCacheStatements(bool v);
  // Present only while caching is on.
  const std::optional<StatementCache>& cachedStatements() const { return cachedStatements_; }
  void setCachedStatements(std::optional<StatementCache> cache) {
    cachedStatements_ = std::move(cache);
  }

  // Replaces the busy wait (tests count the tries); null restores the real
  // sleep.
  void setBusySleep(BusySleep sleep) { busySleep_ = std::move(sleep); }

  // ---- query conveniences ----
  // Run the query and read column 0 of its first row; empty answers when
  // there is no row or the query fails.
  std::optional<std::string> stringForQuery(const std::string& sql,
                                            const std::vector<pf::Value>& arguments = {});
  std::int32_t intForQuery(const std::string& sql, const std::vector<pf::Value>& arguments = {});
  std::int64_t longForQuery(const std::string& sql, const std::vector<pf::Value>& arguments = {});
  bool boolForQuery(const std::string& sql, const std::vector<pf::Value>& arguments = {});
  double doubleForQuery(const std::string& sql, const std::vector<pf::Value>& arguments = {});
  std::optional<pf::Data> dataForQuery(const std::string& sql,
                                       const std::vector<pf::Value>& arguments = {});
  std::optional<pf::Date> dateForQuery(const std::string& sql,
                                       const std::vector<pf::Value>& arguments = {});
  // Table names are matched without regard to case.
  bool tableExists(const std::string& tableName);
  // Every table, index, view and trigger (main and temp); the caller closes it.
  std::shared_ptr<SQResultSet> getSchema();
  // The table's columns (cid, name, type, notnull, dflt_value, pk); the
  // caller closes it.
  std::shared_ptr<SQResultSet> getTableSchema(const std::string& tableName);
  bool columnExists(const std::string& tableName, const std::string& columnName);
  // Prepares (never runs) the SQL; on failure `error` gets
  // NSCocoaErrorDomain, the SQLite code and its message.
  bool validateSQL(const std::string& sql, pf::ErrorPtr* error);

 private:
  friend class SQResultSet;

  std::shared_ptr<SQDatabase> self() {
    return std::static_pointer_cast<SQDatabase>(shared_from_this());
  }
  // The path SQLite opens.
  std::string openName() const;
  // The path as log lines show it ("(null)" for an in-memory database).
  std::string pathForLog() const;
  // Sleeps once after a busy or locked answer; false when this was the last
  // try allowed (the (t + 2)-th busy answer in a row, t > 0).
  bool sleepAfterBusy(int& busyAnswers);
  void logBusy(const char* function, int line) const;
  void logNotOpen() const;
  // Prepares with busy retries. Null on failure (*rc: the last answer);
  // *rc is SQLITE_OK with a null statement for SQL that holds none.
  sqlite3_stmt* prepare(const std::string& sql, int* rc, const char* function, int line);
  // The start that the query and update roads share: refuses a connection in
  // use or closed, marks it in use, traces, and gives the statement for `sql`
  // (cached or newly prepared) with the arguments bound. On failure the in-use
  // flag is cleared and `pStmt` is null.
  struct RoadStart {
    std::shared_ptr<SQStatement> cached;
    sqlite3_stmt* pStmt = nullptr;
    bool nothingToRun = false;      // the text holds no statement (blanks, comments)
    int prepareError = SQLITE_OK;   // SQLite's answer when the prepare failed
  };
  RoadStart startRoad(const std::string& sql, const std::vector<pf::Value>& arguments,
                      const char* function, int line);
  // Takes a cached statement for `sql` that no open result set is using.
  std::shared_ptr<SQStatement> reusableCachedStatement(const std::string& sql);
  // Binds one value per parameter; false (logged) when too few are given.
  bool bindArguments(sqlite3_stmt* pStmt, const std::vector<pf::Value>& arguments);
  std::shared_ptr<SQStatement> wrapStatement(sqlite3_stmt* pStmt);
  static std::vector<pf::Value> argumentsFromArray(const pf::Value& array);
  // Turns a format text into SQL with "?" and the values to bind; false
  // (logged) when the values run out.
  static bool extractSQL(const std::string& format, const std::vector<pf::Value>& values,
                         std::string& sql, std::vector<pf::Value>& arguments);

  sqlite3* db_ = nullptr;
  std::string databasePath_;
  bool logsErrors_ = false;
  bool crashOnErrors_ = false;
  bool inUse_ = false;
  bool inTransaction_ = false;
  bool traceExecution_ = false;
  bool checkedOut_ = false;
  std::int32_t busyRetryTimeout_ = 0;
  bool shouldCacheStatements_ = false;
  std::optional<StatementCache> cachedStatements_;
  // Open result sets, not owned (the raw pointer identifies one that is going
  // away).
  std::vector<std::pair<SQResultSet*, std::weak_ptr<SQResultSet>>> openResultSets_;
  // Every statement prepared on this connection and still alive, so that
  // closing the connection finalises them all first (an unfinalised
  // statement would keep sqlite3_close answering busy for ever).
  std::vector<std::weak_ptr<SQStatement>> liveStatements_;
  BusySleep busySleep_;
};

}  // namespace sqdb
