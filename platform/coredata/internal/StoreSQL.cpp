/*
 * Builds the store's SQL from the entity descriptions of a model and runs it on SQLite. A
 * Statement made with a StatementCache takes a compiled statement by its text and hands it back
 * when destroyed, while bind() and value() convert between Value and column form. selectColumns()
 * fixes the column order that readRow() counts on, so the two have to change together. Steps that
 * write, and the transaction statements other than ROLLBACK, pass through WriteFaults, whose
 * process-wide counter can make one of them fail. Functions that write several rows leave partial
 * work behind on failure, so they belong between beginWrite() and commit(), with rollback() on
 * error.
 */
#include "platform/coredata/internal/StoreSQL.h"

#include "platform/coredata/internal/CoreDataInternal.h"

#include <string_view>

namespace pf {

namespace coredata {

std::string quote(const std::string& identifier) { return "\"" + identifier + "\""; }
// The Z prefix applies to tables and columns alike: an entity Product gets "ZProduct" and its
// attribute name "Zname". This keeps them apart from the fixed columns Z_PK and Z_OPT, which have
// an underscore after the Z.
std::string tableName(const EntityDescription& e) { return quote("Z" + e.name()); }
std::string columnName(const AttributeDescription& a) { return quote("Z" + a.name()); }
std::string foreignKeyColumn(const RelationshipDescription& r) { return quote("Z" + r.name()); }
// Named after the owning entity and the relationship, so two entities can each have a relationship
// called tags: "Z_Product_tags" and "Z_Shop_tags".
std::string joinTableName(const RelationshipDescription& r) {
  return quote("Z_" + r.entity()->name() + "_" + r.name());
}

// True when the members can be found through the foreign key that the to-one inverse keeps in the
// destination's table. An ordered relationship needs a stored position and one without an inverse
// has no such key, so both give false and get a join table.
bool isDerivedToMany(const RelationshipDescription& r) {
  if (!r.isToMany() || r.isOrdered()) return false;
  auto inv = r.inverseRelationship();
  return inv && !inv->isToMany();
}

bool usesJoinTable(const RelationshipDescription& r) {
  return r.isToMany() && !isDerivedToMany(r);
}

// Any userInfo that is not a dictionary, nil included, is replaced by an empty one. The message
// overwrites a description that userInfo already had.
ErrorPtr makeError(std::int64_t code, const std::string& message, Value userInfo) {
  if (!userInfo.isDictionary()) userInfo = Value::dictionary();
  userInfo.set(kLocalizedDescriptionKey, Value(message));
  return Error::make(CoreDataError::kDomain, code, userInfo);
}

// sqlite3_errmsg() describes the latest call on the connection, so this has to run before another
// call on db. Without a connection the text comes from rc alone; rc goes into the user info in
// both cases.
ErrorPtr sqliteError(sqlite3* db, int rc, std::int64_t code, const std::string& what) {
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  Value info = Value::dictionary();
  info.set(kSQLiteErrorKey, Value(static_cast<std::int64_t>(rc)));
  return makeError(code, what + ": " + msg, info);
}

// Compiles a statement outside a cache; the destructor then finalizes it instead of handing it
// back.
Statement::Statement(sqlite3* db, const std::string& sql) {
  prepareRc_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr);
  if (prepareRc_ != SQLITE_OK) {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
  }
}

// The shared pointer keeps the cache alive as long as the statement, and sql_ is kept because it
// is the key for the return. A null cache is reported as SQLITE_MISUSE through the prepare code.
Statement::Statement(std::shared_ptr<StatementCache> cache, std::string sql)
    : cache_(std::move(cache)), sql_(std::move(sql)) {
  if (!cache_) {
    prepareRc_ = SQLITE_MISUSE;
    return;
  }
  stmt_ = cache_->take(sql_, &prepareRc_);
}

Statement::~Statement() {
  if (cache_) {
    if (stmt_) cache_->give(sql_, stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

sqlite3_stmt* StatementCache::take(const std::string& sql, int* rc) {
  MutexLock g(mutex_);
  *rc = SQLITE_OK;
  if (!db_) {
    *rc = SQLITE_MISUSE;
    return nullptr;
  }
  // A statement is removed from the idle list while in use, so two users of the same text never
  // share one: the second gets its own compiled copy, and both return to the same list.
  auto it = idle_.find(sql);
  if (it != idle_.end() && !it->second.empty()) {
    sqlite3_stmt* stmt = it->second.back();
    it->second.pop_back();
    --idleCount_;
    return stmt;
  }
  // The length passed includes the terminating NUL, which spares SQLite a copy of the text. The
  // persistent flag tells SQLite that the statement will be kept for long.
  sqlite3_stmt* stmt = nullptr;
  *rc = sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()) + 1,
                           SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (*rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  return stmt;
}

void StatementCache::give(const std::string& sql, sqlite3_stmt* stmt) {
  if (!stmt) return;
  // Reset at once: a statement left mid-step keeps its read transaction.
  sqlite3_reset(stmt);
  // A reset keeps the bound values, so without this the next user could run with old ones and
  // large texts or blobs would stay in memory. Both calls need no lock, as the statement still
  // belongs to the caller alone.
  sqlite3_clear_bindings(stmt);
  MutexLock g(mutex_);
  // The cache was closed while the statement was in use. close() could not reach it, so it is
  // finalized here.
  if (!db_) {
    sqlite3_finalize(stmt);
    return;
  }
  if (idleCount_ >= kCapacity) {
    // Full (queries of many shapes): start over, so that the statements in
    // use now are the ones kept rather than those of long ago.
    for (auto& [text, list] : idle_) {
      // Just idle statements are dropped. Those in use are in no list and come back through give()
      // later.
      for (sqlite3_stmt* old : list) sqlite3_finalize(old);
    }
    idle_.clear();
    idleCount_ = 0;
  }
  idle_[sql].push_back(stmt);
  ++idleCount_;
}

// Finalizes the idle statements and clears db_, which makes take() refuse new requests and give()
// finalize late returns. SQLite does not fully close a connection while it has unfinalized
// statements.
void StatementCache::close() {
  MutexLock g(mutex_);
  for (auto& [sql, list] : idle_) {
    for (sqlite3_stmt* stmt : list) sqlite3_finalize(stmt);
  }
  idle_.clear();
  idleCount_ = 0;
  db_ = nullptr;
}

std::shared_ptr<const EntitySQL> StatementCache::entitySQL(const EntityDescription& e) {
  {
    MutexLock g(mutex_);
    // The name alone is not enough, since another model may have an entity of the same name. The
    // entry is used when it was built from this very description object and the attribute and
    // relationship counts still agree.
    auto it = entitySQL_.find(e.name());
    if (it != entitySQL_.end() && it->second.entity == &e &&
        it->second.attributes == e.attributeCount() &&
        it->second.relationships == e.relationshipCount()) {
      return it->second.sql;
    }
  }
  // Built without holding the lock. Two threads may do this at once for the same entity; the later
  // one replaces the entry, and the shared pointer keeps the earlier text valid for whoever has
  // it.
  auto sql = std::make_shared<EntitySQL>();
  sql->select = "SELECT " + selectColumns(e) + " FROM " + tableName(e);
  // Z_OPT starts at 1 as a literal, so it takes no parameter. With attributes name and price and a
  // to-one shop the marks are "?, 1, ?, ?, ?": parameter 1 is the key, 2 and 3 the attributes, 4
  // the foreign key.
  std::string cols = "Z_PK, Z_OPT";
  std::string marks = "?, 1";
  for (const auto& a : e.attributes()) {
    cols += ", " + columnName(*a);
    marks += ", ?";
  }
  for (const auto& r : e.relationships()) {
    if (r->isToMany()) continue;
    cols += ", " + foreignKeyColumn(*r);
    marks += ", ?";
  }
  sql->insert = "INSERT INTO " + tableName(e) + " (" + cols + ") VALUES (" + marks + ")";
  MutexLock g(mutex_);
  entitySQL_[e.name()] =
      EntitySQLEntry{&e, e.attributeCount(), e.relationshipCount(), sql};
  return sql;
}

std::size_t StatementCache::idleCount() const {
  MutexLock g(mutex_);
  return idleCount_;
}

void Statement::bind(int index, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil:
    case Value::Kind::Null:
      sqlite3_bind_null(stmt_, index);
      break;
    case Value::Kind::Bool:
    case Value::Kind::Int32:
    case Value::Kind::Int64:
      sqlite3_bind_int64(stmt_, index, v.integerValue());
      break;
    case Value::Kind::UInt64: {
      auto u = v.unsignedLongLongValue();
      // SQLite integers are signed, so larger values go in as a real. coerce() converts predicate
      // constants in the same way, which keeps both sides comparable.
      if (u <= static_cast<std::uint64_t>(INT64_MAX)) {
        sqlite3_bind_int64(stmt_, index, static_cast<std::int64_t>(u));
      } else {
        sqlite3_bind_double(stmt_, index, static_cast<double>(u));
      }
      break;
    }
    case Value::Kind::Float:
    case Value::Kind::Double:
      sqlite3_bind_double(stmt_, index, v.doubleValue());
      break;
    case Value::Kind::String:
      // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the Value may be gone by
      // the time of the step. An empty string has a non-null pointer and is stored as empty text,
      // not as NULL.
      sqlite3_bind_text(stmt_, index, v.string().data(), static_cast<int>(v.string().size()),
                        SQLITE_TRANSIENT);
      break;
    case Value::Kind::Data:
      sqlite3_bind_blob(stmt_, index, v.data().data(), static_cast<int>(v.data().size()),
                        SQLITE_TRANSIENT);
      break;
    case Value::Kind::Date:
      // Seconds from the reference date, which value() reads back for a Date attribute.
      sqlite3_bind_double(stmt_, index, v.date().sinceReferenceDate());
      break;
    default:
      // Containers and object references have no column form.
      sqlite3_bind_null(stmt_, index);
      break;
  }
}

// SQLite numbers parameters from 1. Three values with first = 2 fill the parameters 2, 3 and 4.
void Statement::bindAll(const std::vector<Value>& values, int first) {
  for (std::size_t i = 0; i < values.size(); ++i) bind(first + static_cast<int>(i), values[i]);
}

// Goes by the type stored in the row rather than a declared one, so numbers come back as 64-bit
// integers or doubles, and NULL as a nil Value.
Value Statement::rawValue(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt_, col));
    case SQLITE_TEXT: {
      // The text has to be fetched before its byte count, because the fetch may convert the column
      // and change the length. Building from pointer and count keeps NUL bytes inside the text.
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
      return Value(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
      int n = sqlite3_column_bytes(stmt_, col);
      return Value(Data(p, p + n));
    }
    default:
      return Value();
  }
}

// Converts to the Value kind that the attribute type calls for: a 1 in the column gives true for
// Boolean and a date for Date. NULL gives nil whatever the type.
Value Statement::value(int col, AttributeType type) const {
  if (isNull(col)) return Value();
  switch (type) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
      return Value(static_cast<std::int32_t>(sqlite3_column_int64(stmt_, col)));
    case AttributeType::Integer64:
      return Value(static_cast<std::int64_t>(sqlite3_column_int64(stmt_, col)));
    case AttributeType::Double:
    case AttributeType::Decimal:
      return Value(sqlite3_column_double(stmt_, col));
    case AttributeType::Float:
      return Value(static_cast<float>(sqlite3_column_double(stmt_, col)));
    case AttributeType::Boolean:
      return Value(sqlite3_column_int64(stmt_, col) != 0);
    case AttributeType::Date:
      return Value(Date::fromReferenceDate(sqlite3_column_double(stmt_, col)));
    case AttributeType::String: {
      // A blob in a text column is not taken for text and reads as nil.
      if (sqlite3_column_type(stmt_, col) == SQLITE_BLOB) return Value();
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
      return Value(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))));
    }
    case AttributeType::BinaryData:
    case AttributeType::Transformable: {
      // SQLite returns a null pointer for an empty blob; n is then 0 and the result is an empty
      // Data.
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, col));
      int n = sqlite3_column_bytes(stmt_, col);
      return Value(Data(p, p + n));
    }
    default:
      return rawValue(col);
  }
}

// The key is column 0, the version column 1, then come the attributes and the to-one foreign keys
// in model order. To-many relationships have no column.
std::string selectColumns(const EntityDescription& e) {
  std::string cols = "Z_PK, Z_OPT";
  for (const auto& a : e.attributes()) cols += ", " + coredata::columnName(*a);
  for (const auto& r : e.relationships()) {
    if (!r->isToMany()) cols += ", " + coredata::foreignKeyColumn(*r);
  }
  return cols;
}

void readRow(const Statement& st, const EntityDescription& e, const std::string& storeId,
             ManagedObjectIDPtr* id, Snapshot* snap) {
  // The identity is built from the entity found in the model, since e is just a reference.
  auto entity = e.managedObjectModel()->entityNamed(e.name());
  *id = ManagedObjectID::makePermanent(entity, storeId, st.int64(0));
  snap->exists = true;
  snap->opt = st.int64(1);
  auto attrs = e.attributes();
  auto rels = e.relationships();
  // Both lists get one slot for each attribute and relationship, so an index into the model's
  // lists also fits the snapshot.
  snap->attrs.assign(attrs.size(), Value());
  snap->rels.assign(rels.size(), RelSlot{});
  int col = 2;
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    snap->attrs[i] = st.value(col++, attrs[i]->attributeType());
  }
  for (std::size_t i = 0; i < rels.size(); ++i) {
    // A to-many keeps its default slot and must not advance col. With two attributes, a to-many
    // and then a to-one, the attributes are columns 2 and 3 and the to-one is column 4.
    if (rels[i]->isToMany()) continue;
    // Set even when the key is NULL: loaded with no ids means that the relationship is known to be
    // empty.
    snap->rels[i].loaded = true;
    if (!st.isNull(col)) {
      snap->rels[i].ids.push_back(
          ManagedObjectID::makePermanent(rels[i]->destinationEntity(), storeId, st.int64(col)));
    }
    ++col;
  }
}

// ---- fault injection ----

namespace {
std::atomic<std::uint64_t> g_failAt{0};
std::atomic<std::uint64_t> g_writes{0};
}  // namespace

// Counts from now on: with n = 3 two writes pass and the third fails. 0 turns the fault off while
// the counting goes on.
void WriteFaults::failWriteNumber(std::uint64_t n) {
  g_writes.store(0);
  g_failAt.store(n);
}

std::uint64_t WriteFaults::writesSeen() { return g_writes.load(); }

// The count includes the write that is made to fail. The fault disarms itself after one hit, so a
// retry of the same write goes through.
bool WriteFaults::shouldFail() {
  std::uint64_t at = g_failAt.load(std::memory_order_relaxed);
  std::uint64_t seen = g_writes.fetch_add(1) + 1;
  if (at == 0 || seen != at) return false;
  g_failAt.store(0);
  return true;
}

int Statement::step() {
  // Counts a statement on its first step alone: one that is busy, such as an UPDATE with RETURNING
  // that has delivered its row, is still the same write. The failure comes before SQLite runs, so
  // nothing has changed in the database.
  if (!sqlite3_stmt_busy(stmt_) && !sqlite3_stmt_readonly(stmt_) && WriteFaults::shouldFail()) {
    return SQLITE_IOERR;
  }
  return sqlite3_step(stmt_);
}

int exec(sqlite3* db, const char* sql) {
  // ROLLBACK is exempt by its exact text, so that an injected failure can still be undone. Other
  // SQL run here counts as a write whatever it does.
  if (std::string_view(sql) != "ROLLBACK" && WriteFaults::shouldFail()) return SQLITE_IOERR;
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}


// ---- the store's statements ----

int beginWrite(sqlite3* db) { return exec(db, "BEGIN IMMEDIATE"); }
int commit(sqlite3* db) { return exec(db, "COMMIT"); }
int rollback(sqlite3* db) { return exec(db, "ROLLBACK"); }

namespace {

// A transaction statement from the cache, counted as a write as exec counts
// it (a transaction statement reads as read-only to Statement::step).
int runTransactionStatement(const std::shared_ptr<StatementCache>& cache, const char* sql) {
  if (WriteFaults::shouldFail()) return SQLITE_IOERR;
  Statement st(cache, sql);
  if (!st.ok()) return st.prepareCode();
  // Uses sqlite3_step() directly, because the write has been counted above and Statement::step()
  // might count it again.
  int rc = sqlite3_step(st.get());
  // SQLITE_DONE is mapped to SQLITE_OK, so these overloads report success in the same way as those
  // that go through exec().
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

}  // namespace

// IMMEDIATE takes the write lock at the start, so a competing writer shows up here as SQLITE_BUSY
// and not halfway through the changes.
int beginWrite(const std::shared_ptr<StatementCache>& cache) {
  return runTransactionStatement(cache, "BEGIN IMMEDIATE");
}

// When this fails before COMMIT has run, the transaction is still open and needs a rollback.
int commit(const std::shared_ptr<StatementCache>& cache) {
  return runTransactionStatement(cache, "COMMIT");
}

namespace {

// Has to agree with what bind() writes: Bool goes in as an integer and Date as a real number of
// seconds. Types not listed are declared BLOB, which makes SQLite store values without converting
// them.
std::string sqlType(AttributeType t) {
  switch (t) {
    case AttributeType::Integer16:
    case AttributeType::Integer32:
    case AttributeType::Integer64:
    case AttributeType::Boolean:
      return "INTEGER";
    case AttributeType::Double:
    case AttributeType::Float:
    case AttributeType::Decimal:
    case AttributeType::Date:
      return "REAL";
    case AttributeType::String:
      return "TEXT";
    default:
      return "BLOB";
  }
}

}  // namespace

// The order matters, as a table has to exist before its indexes. The statements can be run again
// on an existing store: what is there already is left alone.
std::vector<std::string> schemaStatements(const ManagedObjectModel& model) {
  std::vector<std::string> out;
  out.push_back(
      "CREATE TABLE IF NOT EXISTS Z_METADATA (Z_KEY TEXT PRIMARY KEY, Z_VALUE)");
  out.push_back(
      "CREATE TABLE IF NOT EXISTS Z_PRIMARYKEY (Z_NAME TEXT PRIMARY KEY, Z_MAX INTEGER NOT NULL)");
  for (const auto& e : model.entities()) {
    std::string cols = "Z_PK INTEGER PRIMARY KEY, Z_OPT INTEGER NOT NULL DEFAULT 1";
    for (const auto& a : e->attributes()) cols += ", " + columnName(*a) + " " + sqlType(a->attributeType());
    for (const auto& r : e->relationships()) {
      if (!r->isToMany()) cols += ", " + foreignKeyColumn(*r) + " INTEGER";
    }
    out.push_back("CREATE TABLE IF NOT EXISTS " + tableName(*e) + " (" + cols + ")");
    // Gives the entity its key counter, without which kReserveKeysSQL would find no row to update.
    // OR IGNORE keeps a counter that has already advanced; setting it back to 0 would hand out
    // used keys again.
    out.push_back("INSERT OR IGNORE INTO Z_PRIMARYKEY (Z_NAME, Z_MAX) VALUES ('" + e->name() +
                  "', 0)");
    for (const auto& a : e->attributes()) {
      if (!a->isIndexed()) continue;
      out.push_back("CREATE INDEX IF NOT EXISTS " + quote("Z" + e->name() + "_" + a->name() + "_INDEX") +
                    " ON " + tableName(*e) + " (" + columnName(*a) + ")");
    }
    for (const auto& r : e->relationships()) {
      if (!r->isToMany()) {
        // Speeds up the search by foreign key, which rowConditions() and the clearing of
        // references in deleteRow() both make.
        out.push_back("CREATE INDEX IF NOT EXISTS " + quote("Z" + e->name() + "_" + r->name() + "_INDEX") +
                      " ON " + tableName(*e) + " (" + foreignKeyColumn(*r) + ")");
      } else if (usesJoinTable(*r)) {
        auto jt = joinTableName(*r);
        out.push_back("CREATE TABLE IF NOT EXISTS " + jt +
                      " (Z_SRC INTEGER NOT NULL, Z_DST INTEGER NOT NULL, Z_ORDER INTEGER NOT NULL)");
        // Covers the filter and the sort of readJoinMembers(), so members come out in order
        // without a separate sort. The index on Z_DST below serves deleteRow(), which searches by
        // member.
        out.push_back("CREATE INDEX IF NOT EXISTS " + quote("Z_" + e->name() + "_" + r->name() + "_SRC") +
                      " ON " + jt + " (Z_SRC, Z_ORDER)");
        out.push_back("CREATE INDEX IF NOT EXISTS " + quote("Z_" + e->name() + "_" + r->name() + "_DST") +
                      " ON " + jt + " (Z_DST)");
      }
    }
  }
  return out;
}

// Opening a connection does not yet read the file. This query does, so a file that is no database
// is found out here.
const char* const kProbeStoreSQL = "SELECT count(*) FROM sqlite_master";
const char* const kWALModeSQL = "PRAGMA journal_mode=WAL";
const char* const kTableNamesSQL = "SELECT name FROM sqlite_master WHERE type = 'table'";
const char* const kReadMetadataSQL = "SELECT Z_KEY, Z_VALUE FROM Z_METADATA";
// Three pairs in one statement, so they are written together or not at all. It is a plain INSERT:
// a key that is already in the table makes it fail.
const char* const kWriteMetadataSQL =
    "INSERT INTO Z_METADATA (Z_KEY, Z_VALUE) VALUES (?, ?), (?, ?), (?, ?)";
// Binds the count, then the name. With Z_MAX at 10 and a count of 3 it returns 13, and the keys 11
// to 13 belong to the caller.
const char* const kReserveKeysSQL =
    "UPDATE Z_PRIMARYKEY SET Z_MAX = Z_MAX + ? WHERE Z_NAME = ? RETURNING Z_MAX";
// Binds the new maximum, the name and the maximum expected now. After the reservation from 10 to
// 13 it sets 10 again if Z_MAX is still 13; if someone has moved it to 15 meanwhile, no row
// matches and their keys stay reserved.
const char* const kReturnKeysSQL =
    "UPDATE Z_PRIMARYKEY SET Z_MAX = ? WHERE Z_NAME = ? AND Z_MAX = ?";

std::string pragmaSQL(const std::string& name, const std::string& value) {
  return "PRAGMA " + name + "=" + value;
}

// False covers a null cache, a failed prepare, a failed step and a key with no row; snap is left
// untouched in these cases.
bool readRowByKey(const std::shared_ptr<StatementCache>& cache, const EntityDescription& e,
                  const std::string& storeId, std::int64_t pk, Snapshot* snap) {
  if (!cache) return false;
  Statement st(cache, cache->entitySQL(e)->select + " WHERE Z_PK = ?");
  if (!st.ok()) return false;
  st.bind(1, Value(pk));
  if (st.step() != SQLITE_ROW) return false;
  ManagedObjectIDPtr rowID;
  readRow(st, e, storeId, &rowID, snap);
  return true;
}

// Returns the destination keys in stored order. r has to be a relationship with a join table. An
// empty list means no members, but also comes back when the prepare fails.
std::vector<std::int64_t> readJoinMembers(const std::shared_ptr<StatementCache>& cache,
                                          const RelationshipDescription& r, std::int64_t owner) {
  std::vector<std::int64_t> out;
  Statement st(cache, "SELECT Z_DST FROM " + joinTableName(r) + " WHERE Z_SRC = ? ORDER BY Z_ORDER");
  if (!st.ok()) return out;
  st.bind(1, Value(owner));
  while (st.step() == SQLITE_ROW) out.push_back(st.int64(0));
  return out;
}

namespace {

// "WHERE 1" is true for each row and lets the conditions be added with AND in any combination. The
// brackets keep an OR inside the predicate from bypassing the foreign key test. Values are bound
// in text order: the predicate's, the foreign key, then limit and offset.
std::string rowConditions(const RowQuery& q) {
  std::string where = " WHERE 1";
  if (!q.predicateSQL.empty()) where += " AND (" + q.predicateSQL + ")";
  if (q.foreignKey) where += " AND " + foreignKeyColumn(*q.foreignKey) + " = ?";
  return where;
}

// SQLite reads a negative LIMIT as no limit, so an offset can also be used alone by binding -1.
const char* limitClause(const RowQuery& q) { return q.limited ? " LIMIT ? OFFSET ?" : ""; }

}  // namespace

std::string selectRowsSQL(StatementCache& cache, const RowQuery& q) {
  std::string order = " ORDER BY ";
  for (const auto& [attr, asc] : q.sort) {
    order += columnName(*attr) + (asc ? " ASC, " : " DESC, ");
  }
  // The key settles ties, which makes the order complete: without it rows with equal sort values
  // could change places between queries, and pages made with LIMIT and OFFSET could repeat or miss
  // some.
  order += "Z_PK ASC";
  return cache.entitySQL(*q.entity)->select + rowConditions(q) + order + limitClause(q);
}

// The limit sits in the inner query because an outer one would apply to the single row that
// count(*) returns. With 10 matching rows, limit 5 and offset 8, the result is 2.
std::string countRowsSQL(const RowQuery& q) {
  return "SELECT count(*) FROM (SELECT 1 FROM " + tableName(*q.entity) + rowConditions(q) +
         limitClause(q) + ")";
}

// Parameters follow the text: attributes, to-one keys, the row key and, with checkVersion, the
// expected version. A row at version 4 that is updated with 4 expected returns 5. If no row comes
// back, the key is missing or someone else has changed the version.
std::string updateRowSQL(const EntityDescription& e,
                         const std::vector<const AttributeDescription*>& attributes,
                         const std::vector<const RelationshipDescription*>& toOnes,
                         bool checkVersion) {
  std::string sql = "UPDATE " + tableName(e) + " SET Z_OPT = Z_OPT + 1";
  for (const auto* a : attributes) sql += ", " + columnName(*a) + " = ?";
  for (const auto* r : toOnes) sql += ", " + foreignKeyColumn(*r) + " = ?";
  sql += " WHERE Z_PK = ?";
  if (checkVersion) sql += " AND Z_OPT = ?";
  return sql + " RETURNING Z_OPT";
}

// An owner without members counts as success, as a DELETE that matches nothing still ends in
// SQLITE_DONE.
bool clearJoinRows(const std::shared_ptr<StatementCache>& cache, const RelationshipDescription& r,
                   std::int64_t owner) {
  Statement clear(cache, "DELETE FROM " + joinTableName(r) + " WHERE Z_SRC = ?");
  clear.bind(1, Value(owner));
  return clear.ok() && clear.step() == SQLITE_DONE;
}

// Adds to what is there, so replacing a member list takes clearJoinRows() first. Positions count
// from 0 in the order of members, and a key that occurs twice gets two rows. An empty list writes
// nothing and succeeds.
bool insertJoinRows(const std::shared_ptr<StatementCache>& cache, const RelationshipDescription& r,
                    std::int64_t owner, const std::vector<std::int64_t>& members) {
  Statement add(cache,
                "INSERT INTO " + joinTableName(r) + " (Z_SRC, Z_DST, Z_ORDER) VALUES (?, ?, ?)");
  if (!add.ok()) return false;
  std::int64_t position = 0;
  for (auto member : members) {
    // SQLite refuses to bind to a statement that has been stepped and not reset, so this has to
    // come before bindAll().
    add.reset();
    add.bindAll({Value(owner), Value(member), Value(position++)});
    if (add.step() != SQLITE_DONE) return false;
  }
  return true;
}

bool deleteRow(const std::shared_ptr<StatementCache>& cache, const ManagedObjectModel& model,
               const EntityDescription& e, std::int64_t pk) {
  // The statements are collected first, and each takes the row key as its single parameter, so one
  // loop can run them.
  std::vector<std::string> sqls;
  sqls.push_back("DELETE FROM " + tableName(e) + " WHERE Z_PK = ?");
  for (const auto& r : e.relationships()) {
    if (usesJoinTable(*r)) sqls.push_back("DELETE FROM " + joinTableName(*r) + " WHERE Z_SRC = ?");
  }
  // Whatever points at the row forgets it, loaded or not.
  for (const auto& other : model.entities()) {
    for (const auto& r : other->relationships()) {
      // The entity itself is among the model's entities, so a relationship that points back at its
      // own table is covered too. A derived to-many needs nothing of its own, since its link is a
      // foreign key column.
      if (r->destinationEntityName() != e.name()) continue;
      if (!r->isToMany()) {
        sqls.push_back("UPDATE " + tableName(*other) + " SET " + foreignKeyColumn(*r) +
                       " = NULL WHERE " + foreignKeyColumn(*r) + " = ?");
      } else if (usesJoinTable(*r)) {
        sqls.push_back("DELETE FROM " + joinTableName(*r) + " WHERE Z_DST = ?");
      }
    }
  }
  for (const auto& sql : sqls) {
    Statement st(cache, sql);
    if (!st.ok()) return false;
    st.bind(1, Value(pk));
    // A statement that finds no matching row also ends in SQLITE_DONE, so deleting an absent row
    // returns true.
    if (st.step() != SQLITE_DONE) return false;
  }
  return true;
}

}  // namespace coredata

}  // namespace pf
