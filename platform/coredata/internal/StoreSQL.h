// StoreSQL — the SQL of the object store in one unit: table and column names,
// prepared statements with their per-connection cache, row reads, the writes
// of a save, and the fault hook the tests use to fail a write.
//
// Internal to pf_coredata. The contexts and the coordinator hand this unit
// what to read or write; no other file builds SQL text (the predicate
// compiler, PredicateSQL, builds the WHERE clauses it is given).
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/Value.h"

namespace pf {

struct Snapshot;

namespace coredata {

// SQL names. Model names are plain identifiers (checked when a model is
// read), and every name is quoted, so no outside text ever reaches SQL.
std::string quote(const std::string& identifier);
std::string tableName(const EntityDescription& e);
std::string columnName(const AttributeDescription& a);
std::string foreignKeyColumn(const RelationshipDescription& r);
std::string joinTableName(const RelationshipDescription& r);
// A to-many whose members are found through their to-one inverse's column.
bool isDerivedToMany(const RelationshipDescription& r);
// A to-many kept in a join table of its own (ordered, many-to-many, no inverse).
bool usesJoinTable(const RelationshipDescription& r);

ErrorPtr makeError(std::int64_t code, const std::string& message, Value userInfo = Value());
ErrorPtr sqliteError(sqlite3* db, int rc, std::int64_t code, const std::string& what);

// The SQL texts that depend on an entity alone, built once per connection:
// building them again for every fetch and save cost as much as running them.
struct EntitySQL {
  std::string select;  // "SELECT <selectColumns> FROM <table>"
  std::string insert;  // a new row with every column: key, version 1, attributes, to-ones
};

// A connection's prepared statements, kept for reuse and keyed by their SQL
// text: parsing the same SQL again for every fetch and save was a large part
// of their cost. A statement is lent out whole (one borrower at a time); a
// second borrower of the same SQL while the first still holds it gets a
// statement of its own. Lent statements come back reset, with their bindings
// cleared, so an idle one never holds a read snapshot open.
class StatementCache {
 public:
  // Idle statements kept at most; when a returned one would exceed it, the
  // idle ones are finalized and the cache fills again from what is in use.
  static constexpr std::size_t kCapacity = 128;

  explicit StatementCache(sqlite3* db) : db_(db) {}
  ~StatementCache() { close(); }
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;

  // A statement for `sql` (null and the result code when it does not prepare
  // or the connection is closed).
  sqlite3_stmt* take(const std::string& sql, int* rc) PF_EXCLUDES(mutex_);
  // Returns what take() lent.
  void give(const std::string& sql, sqlite3_stmt* stmt) PF_EXCLUDES(mutex_);
  // Finalizes the idle statements before the connection closes; statements
  // still lent out are finalized when they come back.
  void close() PF_EXCLUDES(mutex_);
  std::size_t idleCount() const PF_EXCLUDES(mutex_);
  // The entity's SQL texts (see EntitySQL).
  std::shared_ptr<const EntitySQL> entitySQL(const EntityDescription& e) PF_EXCLUDES(mutex_);

 private:
  // What an entity's texts were built from: an entity of the same name from
  // another model gets texts of its own.
  struct EntitySQLEntry {
    const EntityDescription* entity = nullptr;
    std::size_t attributes = 0;
    std::size_t relationships = 0;
    std::shared_ptr<const EntitySQL> sql;
  };

  mutable Mutex mutex_;
  sqlite3* db_ PF_GUARDED_BY(mutex_);
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_ PF_GUARDED_BY(mutex_);
  std::size_t idleCount_ PF_GUARDED_BY(mutex_) = 0;
  std::unordered_map<std::string, EntitySQLEntry> entitySQL_ PF_GUARDED_BY(mutex_);
};

// A prepared statement that finalizes itself, or, when it comes from a
// cache, goes back to it.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql);
  Statement(std::shared_ptr<StatementCache> cache, std::string sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  int prepareCode() const { return prepareRc_; }
  sqlite3_stmt* get() const { return stmt_; }
  void bind(int index, const Value& v);  // 1-based; dates as seconds since 2001
  void bindAll(const std::vector<Value>& values, int first = 1);
  // A write's first step may be failed by the fault hook (WriteFaults).
  int step();
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  std::int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  // A column read as an attribute of `type`.
  Value value(int col, AttributeType type) const;
  // A column read by its storage class.
  Value rawValue(int col) const;

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int prepareRc_ = SQLITE_OK;
  std::shared_ptr<StatementCache> cache_;
  std::string sql_;
};


// The columns every row read selects, in this order: key, version, attributes,
// to-one foreign keys.
std::string selectColumns(const EntityDescription& e);
// Reads a row selected with selectColumns into a snapshot.
void readRow(const Statement& st, const EntityDescription& e, const std::string& storeId,
             ManagedObjectIDPtr* id, Snapshot* snap);

// Runs SQL without results (transactions, schema); counted as a write,
// except a rollback, which the fault hook never fails.
int exec(sqlite3* db, const char* sql);

// ---- the store's statements ----
// Every SQL text the contexts and the coordinator run is built here; they
// bind the values and read the results.

// A write transaction: BEGIN IMMEDIATE, COMMIT, ROLLBACK (through exec).
int beginWrite(sqlite3* db);
int commit(sqlite3* db);
int rollback(sqlite3* db);
// The same through the connection's statement cache, for the transactions of
// every save: parsing BEGIN and COMMIT again each time cost as much as
// binding a row.
int beginWrite(const std::shared_ptr<StatementCache>& cache);
int commit(const std::shared_ptr<StatementCache>& cache);

// The store's own tables and the tables, columns and indexes of a model's
// entities (idempotent, run when a store opens).
std::vector<std::string> schemaStatements(const ManagedObjectModel& model);
// The statements a coordinator runs while opening a store.
extern const char* const kProbeStoreSQL;      // one row when the file is a database
extern const char* const kWALModeSQL;         // the journal mode of file stores
extern const char* const kTableNamesSQL;      // the names of the tables, one a row
extern const char* const kReadMetadataSQL;    // key, value rows of the metadata
extern const char* const kWriteMetadataSQL;   // three key, value pairs
// A pragma; the caller has checked that name and value are plain words.
std::string pragmaSQL(const std::string& name, const std::string& value);
// Key reservation: add (?) to the entity's (?) largest key, returning it.
extern const char* const kReserveKeysSQL;
// Unused keys handed back: set (?) when the entity's (?) largest key is still (?).
extern const char* const kReturnKeysSQL;

// The stored row of `e` with key `pk`; false when there is none or it could
// not be read.
bool readRowByKey(const std::shared_ptr<StatementCache>& cache, const EntityDescription& e,
                  const std::string& storeId, std::int64_t pk, Snapshot* snap);
// The keys of a join-table to-many's members of `owner`, in their order.
std::vector<std::int64_t> readJoinMembers(const std::shared_ptr<StatementCache>& cache,
                                          const RelationshipDescription& r, std::int64_t owner);

// A fetch's rows in SQL: the predicate's WHERE condition (its values bound
// first), rows whose to-one column equals a bound key, the sort, and a bound
// limit and offset.
struct RowQuery {
  const EntityDescription* entity = nullptr;
  std::string predicateSQL;  // empty: every row
  const RelationshipDescription* foreignKey = nullptr;
  std::vector<std::pair<AttributeDescriptionPtr, bool>> sort;  // attribute, ascending
  bool limited = false;  // ends in LIMIT ? OFFSET ?
};
// The rows, selected with selectColumns, sorted, then by key.
std::string selectRowsSQL(StatementCache& cache, const RowQuery& q);
// How many rows the query has.
std::string countRowsSQL(const RowQuery& q);

// The update of one row's changed attributes and to-ones (bound in the order
// given), its key, then, with `checkVersion`, the version it was read at;
// it returns the row's new version.
std::string updateRowSQL(const EntityDescription& e,
                         const std::vector<const AttributeDescription*>& attributes,
                         const std::vector<const RelationshipDescription*>& toOnes,
                         bool checkVersion);
// A join-table to-many rewritten whole: clearJoinRows drops the owner's
// members, insertJoinRows writes them in order.
bool clearJoinRows(const std::shared_ptr<StatementCache>& cache, const RelationshipDescription& r,
                   std::int64_t owner);
bool insertJoinRows(const std::shared_ptr<StatementCache>& cache, const RelationshipDescription& r,
                    std::int64_t owner, const std::vector<std::int64_t>& members);
// Deletes the row of `e` with key `pk`, its join rows, and every reference
// to it from the model's other rows, loaded or not.
bool deleteRow(const std::shared_ptr<StatementCache>& cache, const ManagedObjectModel& model,
               const EntityDescription& e, std::int64_t pk);

// ---- fault injection (tests) ----
// Every statement that changes the database (and every exec) counts as one
// write. With failWriteNumber(n) set, the n-th write from then on fails with
// SQLITE_IOERR before it runs; the hook then clears itself. 0 turns it off.
struct WriteFaults {
  static void failWriteNumber(std::uint64_t n);
  // Writes counted since the last failWriteNumber.
  static std::uint64_t writesSeen();
  // True (and the hook cleared) when this write is the one to fail.
  static bool shouldFail();
};

}  // namespace coredata

}  // namespace pf
