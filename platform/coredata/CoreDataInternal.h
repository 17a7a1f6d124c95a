// Internals shared by the coordinator, the objects and the contexts of
// pf_coredata. Not part of the public interface.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/coredata/CoreDataErrors.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/ManagedObjectModel.h"
#include "platform/coredata/PersistentStoreCoordinator.h"

namespace pf {

// A relationship's value: the ids of its destination objects (none or one for
// a to-one). A to-many slot may be unloaded (not read yet).
struct RelSlot {
  bool loaded = false;
  std::vector<ManagedObjectIDPtr> ids;
};

// One object's values as some source (a context or the store) has them.
struct Snapshot {
  bool exists = false;
  std::int64_t opt = 0;           // the row's version in the store (0: unknown)
  std::vector<Value> attrs;       // by attribute index
  std::vector<RelSlot> rels;      // by relationship index; to-ones always loaded
};

struct ManagedObject::State {
  std::shared_ptr<std::recursive_mutex> lock = std::make_shared<std::recursive_mutex>();
  std::weak_ptr<ManagedObjectContext> context;
  EntityDescriptionPtr entity;
  // The id changes once (temporary -> permanent); guarded by idMutex so that
  // other contexts may read it without this object's context lock.
  mutable std::mutex idMutex;
  ManagedObjectIDPtr id;
  std::uint64_t sequence = 0;  // creation order, for stable output
  bool loaded = false;         // attributes and to-ones known
  std::int64_t opt = 0;
  std::vector<Value> attrs;
  std::vector<Value> committedAttrs;
  std::vector<RelSlot> rels;
  std::vector<RelSlot> committedRels;
  std::vector<char> dirtyAttr;
  std::vector<char> dirtyRel;
  bool inserted = false;
  bool updated = false;
  bool deleted = false;

  ManagedObjectIDPtr currentID() const {
    std::lock_guard<std::mutex> g(idMutex);
    return id;
  }
  void setID(ManagedObjectIDPtr newID) {
    std::lock_guard<std::mutex> g(idMutex);
    id = std::move(newID);
  }
  bool anyDirty() const;
};

// Access to ManagedObject's private state for the context code.
struct ObjectAccess {
  using State = ManagedObject::State;
  static ManagedObject::State& state(const ManagedObject& o) { return *o.state_; }
  static ManagedObjectContext::Impl& impl(const ManagedObjectContext& c) { return *c.impl_; }
};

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
  sqlite3_stmt* take(const std::string& sql, int* rc);
  // Returns what take() lent.
  void give(const std::string& sql, sqlite3_stmt* stmt);
  // Finalizes the idle statements before the connection closes; statements
  // still lent out are finalized when they come back.
  void close();
  std::size_t idleCount() const;

 private:
  mutable std::mutex mutex_;
  sqlite3* db_;
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_;
  std::size_t idleCount_ = 0;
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
  int step() { return sqlite3_step(stmt_); }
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

}  // namespace coredata

// What the contexts need of a coordinator's store.
struct StoreAccess {
  static std::recursive_mutex& mutex(const PersistentStoreCoordinator& c);
  // The open database, or null when the coordinator has no store.
  static sqlite3* db(const PersistentStoreCoordinator& c);
  static std::string storeIdentifier(const PersistentStoreCoordinator& c);
  // The open database's statement cache, or null when there is no store.
  static std::shared_ptr<coredata::StatementCache> statements(const PersistentStoreCoordinator& c);
  // Reserves `count` new rows of `entity`; the first reserved key, or 0 + error.
  // Keys come from a block this coordinator reserved earlier where it can;
  // a new block is reserved in a transaction of its own when none is open.
  // Inside an open transaction exactly `count` keys are reserved in it, so
  // that a rollback leaves no key handed out twice.
  static std::int64_t reserveKeys(const PersistentStoreCoordinator& c,
                                  const EntityDescription& entity, std::int64_t count,
                                  ErrorPtr* error);
};

}  // namespace pf
