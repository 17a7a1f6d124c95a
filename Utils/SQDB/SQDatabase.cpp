/*
 * Runs SQL text on a single SQLite handle and looks after the statements prepared for it. Queries
 * and updates both enter through startRoad, which checks the in-use flag, takes a cached or new
 * statement and binds the values; a query then hands the statement to a result set, while an
 * update steps it at once. Format calls are first rewritten into SQL with "?" and then join the
 * same path. Busy and locked answers are retried through one shared wait. Weak lists of result
 * sets and statements let close() finalise what is still alive before the handle goes.
 */
#include "Utils/SQDB/SQDatabase.h"

#include <algorithm>
#include <thread>

#include "Utils/SQDB/SQResultSet.h"
#include "Utils/SQDB/SQStatement.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/sqlite/SQLiteFile.h"

namespace sqdb {

using pf::text::format;

// The object has to be owned by a shared_ptr: executeQuery passes self() to each result set, and
// self() relies on shared_from_this().
std::shared_ptr<SQDatabase> SQDatabase::databaseWithPath(std::string path) {
  return std::make_shared<SQDatabase>(Passkey{}, std::move(path));
}

SQDatabase::SQDatabase(Passkey, std::string path) : databasePath_(std::move(path)) {}

SQDatabase::~SQDatabase() { close(); }

std::string SQDatabase::sqliteLibVersion() { return format("%s", sqlite3_libversion()); }

// SQLite would take an empty file name as a request for a temporary on-disk database, so the
// in-memory name is put in its place.
std::string SQDatabase::openName() const {
  return databasePath_.empty() ? std::string(":memory:") : databasePath_;
}

std::string SQDatabase::pathForLog() const {
  return databasePath_.empty() ? std::string("(null)") : databasePath_;
}

// ---- open and close ----

bool SQDatabase::open() {
  if (db_) {
    return true;
  }
  int rc = pf::SQLiteFile::open(openName(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  if (rc != SQLITE_OK) {
    pf::logf("error opening!: %d", rc);
    // SQLite hands back a handle even when opening fails; it must still be
    // closed, or a later open() would take it for an open connection.
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

bool SQDatabase::openWithFlags(int flags) {
  // Unlike open(), an open connection is a failure here: answering true would suggest that the
  // given flags had taken effect.
  if (db_) {
    pf::log("The SQDatabase " + description() + " is already open.");
    return false;
  }
  int rc = pf::SQLiteFile::open(openName(), &db_, flags);
  if (rc != SQLITE_OK) {
    pf::logf("error opening!: %d", rc);
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  return true;
}

// The order matters: cached statements, result sets and leftover statements are closed before the
// handle, because sqlite3_close answers busy while a statement is unfinalised. When it gives up
// and returns false the handle is still usable, but the statements and result sets are already
// closed.
bool SQDatabase::close() {
  clearCachedStatements();
  closeOpenResultSets();
  // Statements still held elsewhere (outside the cache and the open result
  // sets) are finalised too: they cannot outlive the connection.
  for (auto& weak : liveStatements_) {
    if (auto statement = weak.lock()) {
      statement->close();
    }
  }
  liveStatements_.clear();

  if (!db_) {
    return true;
  }
  int busyAnswers = 0;
  for (;;) {
    int rc = sqlite3_close(db_);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      // With a retry limit of 0 this never gives up, so the loop goes on for as long as SQLite
      // answers busy.
      if (!sleepAfterBusy(busyAnswers)) {
        pf::log(format("%s:%d", __func__, __LINE__));
        pf::log("Database busy, unable to close");
        return false;
      }
      continue;
    }
    if (rc != SQLITE_OK) {
      pf::logf("error closing!: %d", rc);
    }
    break;
  }
  db_ = nullptr;
  return true;
}

// ---- statement cache and open result sets ----

void SQDatabase::clearCachedStatements() {
  if (!cachedStatements_) {
    return;
  }
  for (auto& [query, statement] : *cachedStatements_) {
    statement->close();
  }
  cachedStatements_->clear();
}

void SQDatabase::closeOpenResultSets() {
  // Iterates over a copy, since a closing result set calls resultSetDidClose, which erases from
  // openResultSets_ and would invalidate the iterators of a loop over the original.
  auto copy = openResultSets_;
  for (auto& entry : copy) {
    if (auto resultSet = entry.second.lock()) {
      resultSet->close();
    }
  }
  // Result sets reach the connection through a weak reference, which has already expired when
  // close() runs from the destructor; they cannot take themselves off the list then, so it is
  // emptied here.
  openResultSets_.clear();
}

void SQDatabase::resultSetDidClose(SQResultSet* resultSet) {
  // Matches by address because a result set that is being destroyed can no longer be locked
  // through its weak pointer. Expired entries are swept out in the same pass.
  std::erase_if(openResultSets_, [resultSet](const auto& entry) {
    return entry.first == resultSet || entry.second.expired();
  });
}

std::shared_ptr<SQStatement> SQDatabase::cachedStatementForQuery(const std::string& query) const {
  if (!cachedStatements_) {
    return nullptr;
  }
  auto it = cachedStatements_->find(query);
  return it == cachedStatements_->end() ? nullptr : it->second;
}

void SQDatabase::setCachedStatement(const std::shared_ptr<SQStatement>& statement,
                                    const std::string& query) {
  if (!statement) {
    return;
  }
  // The query text is stored on the statement even when there is no cache to put it in.
  statement->setQuery(query);
  if (cachedStatements_) {
    (*cachedStatements_)[query] = statement;
  }
}

void SQDatabase::setShouldCacheStatements(bool v) {
  shouldCacheStatements_ = v;
  if (v && !cachedStatements_) {
    cachedStatements_.emplace();
  }
  // Dropping the map releases only the cache's own references; a statement that something else
  // still holds stays alive and remains listed in liveStatements_ for close().
  if (!v) {
    cachedStatements_.reset();
  }
}

std::shared_ptr<SQStatement> SQDatabase::reusableCachedStatement(const std::string& sql) {
  if (!shouldCacheStatements_) {
    return nullptr;
  }
  auto statement = cachedStatementForQuery(sql);
  // A statement that an open result set is still stepping is not handed out
  // a second time: the caller gets a freshly prepared one.
  if (!statement || !statement->statement() || statement->inUse()) {
    return nullptr;
  }
  // Rewinds the statement, which may have been left part-way through its rows. In SQLite a reset
  // keeps the old bindings; bindArguments then overwrites them.
  statement->reset();
  return statement;
}

std::shared_ptr<SQStatement> SQDatabase::wrapStatement(sqlite3_stmt* pStmt) {
  auto statement = std::make_shared<SQStatement>();
  statement->setStatement(pStmt);
  // Expired entries are removed on each new wrap, so the list grows with the statements alive and
  // not with the number ever prepared.
  std::erase_if(liveStatements_, [](const auto& weak) { return weak.expired(); });
  liveStatements_.push_back(statement);
  return statement;
}

// ---- keys, state and errors ----

bool SQDatabase::rekey(const std::string&) { return false; }
bool SQDatabase::setKey(const std::string&) { return false; }

bool SQDatabase::goodConnection() {
  if (!db_) {
    return false;
  }
  // Getting a result set is enough: no row is stepped, but preparing this query makes SQLite read
  // the schema, which fails on an unreadable file. The answer is also false while another
  // statement call is running, because executeQuery refuses then.
  auto rs = executeQuery("select name from sqlite_master where type='table'");
  if (rs) {
    rs->close();
    return true;
  }
  return false;
}

void SQDatabase::compainAboutInUse() const {
  pf::log("The SQDatabase " + description() + " is currently in use.");
}

void SQDatabase::logNotOpen() const {
  pf::log("The SQDatabase " + description() + " is not open.");
}

// The text is copied into a string at once, as SQLite may overwrite its own buffer on the next
// call on the connection.
std::string SQDatabase::lastErrorMessage() const { return format("%s", sqlite3_errmsg(db_)); }

int SQDatabase::lastErrorCode() const { return sqlite3_errcode(db_); }

bool SQDatabase::hadError() const {
  int code = lastErrorCode();
  return code > SQLITE_OK && code < SQLITE_ROW;
}

// A result of 0 can mean a refused call, a closed connection or no insert so far; only the refusal
// is logged.
std::int64_t SQDatabase::lastInsertRowId() {
  if (inUse_) {
    compainAboutInUse();
    return 0;
  }
  if (!db_) {
    return 0;
  }
  inUse_ = true;
  std::int64_t rowId = sqlite3_last_insert_rowid(db_);
  inUse_ = false;
  return rowId;
}

int SQDatabase::changes() {
  if (inUse_) {
    compainAboutInUse();
    return 0;
  }
  if (!db_) {
    return 0;
  }
  inUse_ = true;
  int count = sqlite3_changes(db_);
  inUse_ = false;
  return count;
}

// ---- busy waits ----

bool SQDatabase::sleepAfterBusy(int& busyAnswers) {
  if (busySleep_) {
    busySleep_(kBusySleep);
  } else {
    std::this_thread::sleep_for(kBusySleep);
  }
  ++busyAnswers;
  return !(busyRetryTimeout_ > 0 && busyAnswers >= busyRetryTimeout_ + 2);
}

void SQDatabase::logBusy(const char* function, int line) const {
  pf::log(format("%s:%d Database busy (%s)", function, line, pathForLog().c_str()));
  pf::log("Database busy");
}

// ---- preparing and binding ----

sqlite3_stmt* SQDatabase::prepare(const std::string& sql, int* rc, const char* function,
                                  int line) {
  int busyAnswers = 0;
  for (;;) {
    // Only the first statement in the text is compiled: no tail pointer is passed, so whatever
    // follows the first semicolon is not run.
    sqlite3_stmt* pStmt = nullptr;
    *rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &pStmt, nullptr);
    if (*rc == SQLITE_BUSY || *rc == SQLITE_LOCKED) {
      // No statement comes back with an error, and finalising null does nothing, so this is valid
      // on each retry.
      sqlite3_finalize(pStmt);
      if (!sleepAfterBusy(busyAnswers)) {
        logBusy(function, line);
        return nullptr;
      }
      continue;
    }
    if (*rc != SQLITE_OK) {
      if (logsErrors_) {
        pf::log(format("DB Error: %d \"%s\"", lastErrorCode(), lastErrorMessage().c_str()));
        pf::log("DB Query: " + sql);
      }
      sqlite3_finalize(pStmt);
      return nullptr;
    }
    // May be null together with SQLITE_OK, when the text is blank or only a comment. Callers
    // therefore have to look at *rc to tell that from a failure.
    return pStmt;
  }
}

void SQDatabase::bindObject(const pf::Value& obj, int idx, sqlite3_stmt* pStmt) {
  using Kind = pf::Value::Kind;
  switch (obj.kind()) {
    case Kind::Nil:
    case Kind::Null:
      sqlite3_bind_null(pStmt, idx);
      break;
    case Kind::Data: {
      const pf::Data& bytes = obj.data();
      if (bytes.empty()) {
        // An empty vector may have no buffer, and a null buffer would bind
        // NULL: bind an empty blob instead, so empty data stays data.
        sqlite3_bind_zeroblob(pStmt, idx, 0);
      } else {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. The statement may be
        // stepped long after the caller's value is gone, so the copy is required.
        sqlite3_bind_blob(pStmt, idx, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
      }
      break;
    }
    case Kind::Date:
      sqlite3_bind_double(pStmt, idx, obj.date().secondsSince1970);
      break;
    case Kind::Bool:
      sqlite3_bind_int(pStmt, idx, obj.boolValue() ? 1 : 0);
      break;
    case Kind::Int32:
    // Both widths go through the 64-bit call, which holds any 32-bit value unchanged.
    case Kind::Int64:
      sqlite3_bind_int64(pStmt, idx, obj.integerValue());
      break;
    case Kind::Float:
    case Kind::Double:
      sqlite3_bind_double(pStmt, idx, obj.doubleValue());
      break;
    case Kind::String:
      sqlite3_bind_text(pStmt, idx, obj.string().c_str(), -1, SQLITE_TRANSIENT);
      break;
    default: {
      // Unsigned numbers, containers and objects: their text form.
      std::string text = obj.description();
      // The text is a local that dies at the end of this block, so SQLite must take its own copy
      // here too.
      sqlite3_bind_text(pStmt, idx, text.c_str(), -1, SQLITE_TRANSIENT);
      break;
    }
  }
}

bool SQDatabase::bindArguments(sqlite3_stmt* pStmt, const std::vector<pf::Value>& arguments) {
  // SQLite reports the highest parameter number, not how many markers the text has: "?5" alone
  // asks for five values, while ":a" used twice asks for one.
  int count = sqlite3_bind_parameter_count(pStmt);
  if (arguments.size() < static_cast<std::size_t>(count)) {
    pf::logf("Too few values to bind: the statement has %d parameter(s), %zu value(s) given", count,
             arguments.size());
    return false;
  }
  // SQLite numbers parameters from 1 and the vector from 0. Values beyond the count are ignored,
  // and binding the full range replaces what an earlier run left in a cached statement.
  for (int idx = 1; idx <= count; ++idx) {
    const pf::Value& obj = arguments[static_cast<std::size_t>(idx - 1)];
    if (traceExecution_) {
      pf::log("obj: " + obj.description());
    }
    bindObject(obj, idx, pStmt);
  }
  return true;
}

std::vector<pf::Value> SQDatabase::argumentsFromArray(const pf::Value& array) {
  std::vector<pf::Value> arguments;
  // A value that holds no array yields an empty list, which bindArguments then refuses if the
  // statement has parameters.
  if (auto items = array.arrayRef()) {
    arguments = *items;
  }
  return arguments;
}

// On success inUse_ is still true when this returns, and the caller has to clear it on its way
// out. On failure it is cleared here, except when the call was refused because another one already
// holds it.
SQDatabase::RoadStart SQDatabase::startRoad(const std::string& sql,
                                            const std::vector<pf::Value>& arguments,
                                            const char* function, int line) {
  RoadStart start;
  // Tests inUse_ itself and not inUse(), which is also true inside a transaction and would refuse
  // the transaction's own statements.
  if (inUse_) {
    compainAboutInUse();
    return start;
  }
  if (!db_) {
    logNotOpen();
    return start;
  }
  inUse_ = true;
  if (traceExecution_) {
    pf::log(description() + " " + function + ": " + sql);
  }

  start.cached = reusableCachedStatement(sql);
  sqlite3_stmt* pStmt = start.cached ? start.cached->statement() : nullptr;
  if (!pStmt) {
    int rc = SQLITE_OK;
    pStmt = prepare(sql, &rc, function, line);
    if (!pStmt) {
      // Separates empty SQL from a real failure: prepare gave no statement in both cases, but only
      // the first leaves rc at SQLITE_OK.
      start.nothingToRun = rc == SQLITE_OK;
      start.prepareError = rc;
      inUse_ = false;
      return start;
    }
  }

  if (!bindArguments(pStmt, arguments)) {
    // A cached statement goes on living in the cache and is only rewound; a new one has no owner
    // yet and would leak unless finalised here.
    if (start.cached) {
      start.cached->reset();
    } else {
      sqlite3_finalize(pStmt);
    }
    inUse_ = false;
    return start;
  }
  start.pStmt = pStmt;
  return start;
}

// ---- query road ----

std::shared_ptr<SQResultSet> SQDatabase::executeQuery(const std::string& sql,
                                                      const std::vector<pf::Value>& arguments) {
  RoadStart start = startRoad(sql, arguments, __func__, __LINE__);
  if (!start.pStmt) {
    if (start.nothingToRun) pf::log("DB Query holds no statement: " + sql);
    return nullptr;
  }
  auto statement = start.cached;
  sqlite3_stmt* pStmt = start.pStmt;

  if (!statement) {
    statement = wrapStatement(pStmt);
    // If the cached statement for this text was busy with another result set, the new one takes
    // its place in the cache under the same key.
    if (shouldCacheStatements_) {
      setCachedStatement(statement, sql);
    }
  }
  // From here until the mark is cleared, reusableCachedStatement will not hand this statement out,
  // so a second run of the same SQL cannot disturb the rows being read.
  statement->setInUse(true);

  auto resultSet = SQResultSet::resultSetWithStatement(statement, self());
  resultSet->setQuery(sql);
  openResultSets_.emplace_back(resultSet.get(), resultSet);
  statement->setUseCount(statement->useCount() + 1);
  // The flag covers only the set-up, not the reading of rows, so other statements can run while
  // this result set is open.
  inUse_ = false;
  return resultSet;
}

std::shared_ptr<SQResultSet> SQDatabase::executeQueryWithArgumentsInArray(
    const std::string& sql, const pf::Value& arguments) {
  return executeQuery(sql, argumentsFromArray(arguments));
}

// ---- update road ----

bool SQDatabase::executeUpdate(const std::string& sql, const std::vector<pf::Value>& arguments) {
  return executeUpdate(sql, nullptr, arguments);
}

bool SQDatabase::executeUpdateWithArgumentsInArray(const std::string& sql,
                                                   const pf::Value& arguments) {
  return executeUpdate(sql, nullptr, argumentsFromArray(arguments));
}

bool SQDatabase::update(const std::string& sql, pf::ErrorPtr* error,
                        const std::vector<pf::Value>& arguments) {
  return executeUpdate(sql, error, arguments);
}

bool SQDatabase::executeUpdate(const std::string& sql, pf::ErrorPtr* error,
                               const std::vector<pf::Value>& arguments) {
  RoadStart start = startRoad(sql, arguments, __func__, __LINE__);
  if (!start.pStmt) {
    // SQL without a statement counts as a successful update, whereas executeQuery answers null for
    // it.
    if (start.nothingToRun) return true;
    int rc = start.prepareError;
    // Busy and locked leave the caller's error untouched, as do a refused call, a closed
    // connection and too few values, for which prepareError is still SQLITE_OK.
    if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED && error) {
      *error = pf::Error::make(lastErrorMessage(), rc);
    }
    return false;
  }
  auto cached = start.cached;
  sqlite3_stmt* pStmt = start.pStmt;

  // Whether the statement ran to its end. The closing reset or finalize
  // alone cannot tell: after a "locked" answer the statement has been reset
  // already, and then it reports success although nothing ran.
  bool ranToEnd = false;
  int busyAnswers = 0;
  for (;;) {
    int rc = sqlite3_step(pStmt);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      if (rc == SQLITE_LOCKED) {
        // A locked statement has to be reset before it can be stepped again. The reset repeats the
        // code of the failed step, so SQLITE_LOCKED is the expected answer here; a merely busy
        // statement is stepped again as it is.
        int resetRc = sqlite3_reset(pStmt);
        if (resetRc != SQLITE_LOCKED) {
          pf::logf("Unexpected result from sqlite3_reset (%d) eu", resetRc);
        }
      }
      if (!sleepAfterBusy(busyAnswers)) {
        logBusy(__func__, __LINE__);
        break;
      }
      continue;
    }
    if (rc == SQLITE_DONE) {
      ranToEnd = true;
      break;
    }
    if (rc == SQLITE_ROW) {
      // The update road is for statements without result rows.
      pf::log("executeUpdate: the statement returned a row; use executeQuery for it");
    } else if (rc == SQLITE_ERROR) {
      pf::logf("Error calling sqlite3_step (%d: %s) SQLITE_ERROR", rc, sqlite3_errmsg(db_));
    } else if (rc == SQLITE_MISUSE) {
      pf::logf("Error calling sqlite3_step (%d: %s) SQLITE_MISUSE", rc, sqlite3_errmsg(db_));
    } else {
      pf::logf("Unknown error calling sqlite3_step (%d: %s) eu", rc, sqlite3_errmsg(db_));
    }
    pf::log("DB Query: " + sql);
    break;
  }

  // Wrapping hands ownership to the SQStatement, so the code below must reset and not finalise it.
  if (!cached && shouldCacheStatements_) {
    cached = wrapStatement(pStmt);
    setCachedStatement(cached, sql);
  }
  int closeRc;
  if (cached) {
    cached->setUseCount(cached->useCount() + 1);
    closeRc = sqlite3_reset(pStmt);
  } else {
    closeRc = sqlite3_finalize(pStmt);
  }
  inUse_ = false;
  // Both parts are needed. For a SELECT the step gives a row and the reset still reports
  // SQLITE_OK, so only ranToEnd makes the result false.
  return closeRc == SQLITE_OK && ranToEnd;
}

// ---- format road ----

bool SQDatabase::extractSQL(const std::string& format, const std::vector<pf::Value>& values,
                            std::string& sql, std::vector<pf::Value>& arguments) {
  std::size_t nextValue = 0;
  bool ranOut = false;
  auto take = [&]() -> pf::Value {
    if (nextValue >= values.size()) {
      ranOut = true;
      return pf::Value();
    }
    return values[nextValue++];
  };
  auto add = [&](pf::Value value) {
    sql += '?';
    arguments.push_back(std::move(value));
  };
  // Reads as a zero character past the end, so a format ending in "%l" falls through to the
  // literal branch instead of reading out of range.
  auto peek = [&](std::size_t i) { return i < format.size() ? format[i] : '\0'; };

  sql.clear();
  arguments.clear();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c != '%') {
      sql += c;
      continue;
    }
    if (i + 1 >= format.size()) {
      break;  // a lone "%" at the end is dropped
    }
    char k = format[++i];
    switch (k) {
      case '@': {
        pf::Value v = take();
        // A nil object binds NULL.
        add(v.isNil() ? pf::Value::null() : v);
        break;
      }
      case 'c': {
        pf::Value v = take();
        if (v.isString()) {
          add(pf::text::utf16Substring(v.string(), 0, 1));
        } else {
          // A number is taken as a character code: 65 binds "A".
          add(std::string(1, static_cast<char>(v.intValue())));
        }
        break;
      }
      case 's': {
        pf::Value v = take();
        add(v.isNil() ? pf::Value::null() : pf::Value(v.isString() ? v.string() : v.stringValue()));
        break;
      }
      case 'd':
      case 'i':
      case 'D':
        add(take().intValue());
        break;
      case 'u':
      case 'U':
        // Keeps the low 32 bits: 4294967297 becomes 1. Being unsigned, the value is later bound as
        // text by bindObject's default case.
        add(static_cast<std::uint32_t>(take().unsignedLongLongValue()));
        break;
      case 'f':
        add(take().doubleValue());
        break;
      case 'g':
        // Narrowing to float shows in the stored double: 0.1 is bound as about 0.10000000149.
        add(static_cast<float>(take().doubleValue()));
        break;
      case 'h':
        if (peek(i + 1) == 'i') {
          ++i;
          // A short binds as its decimal text.
          add(std::to_string(static_cast<std::int16_t>(take().intValue())));
        } else if (peek(i + 1) == 'u') {
          ++i;
          add(std::to_string(static_cast<std::uint16_t>(take().intValue())));
        } else {
          sql += k;
        }
        break;
      case 'l':
        if (peek(i + 1) == 'd') {
          ++i;
          add(take().integerValue());
        } else if (peek(i + 1) == 'u') {
          ++i;
          add(take().unsignedLongLongValue());
        } else if (peek(i + 1) == 'l' && peek(i + 2) == 'd') {
          // Here i stands on the first "l"; adding 2 puts it on the "d", and the loop's own
          // increment moves past it.
          i += 2;
          add(take().integerValue());
        } else if (peek(i + 1) == 'l' && peek(i + 2) == 'u') {
          i += 2;
          add(take().unsignedLongLongValue());
        } else {
          sql += k;
        }
        break;
      case 'q':
        if (peek(i + 1) == 'i') {
          ++i;
          add(take().integerValue());
        } else if (peek(i + 1) == 'u') {
          ++i;
          add(take().unsignedLongLongValue());
        } else {
          sql += k;
        }
        break;
      default:
        // "%%" and any other character: the character itself, no value read.
        sql += k;
        break;
    }
    // Checked after the switch, when a nil placeholder has already been added, so sql and
    // arguments are not usable after a false return.
    if (ranOut) {
      pf::log("The format has more conversions than values given: " + format);
      return false;
    }
  }
  return true;
}

std::shared_ptr<SQResultSet> SQDatabase::executeQueryWithFormat(
    const std::string& format, const std::vector<pf::Value>& arguments) {
  std::string sql;
  std::vector<pf::Value> values;
  if (!extractSQL(format, arguments, sql, values)) {
    return nullptr;
  }
  return executeQuery(sql, values);
}

bool SQDatabase::executeUpdateWithFormat(const std::string& format,
                                         const std::vector<pf::Value>& arguments) {
  std::string sql;
  std::vector<pf::Value> values;
  if (!extractSQL(format, arguments, sql, values)) {
    return false;
  }
  return executeUpdate(sql, values);
}

// ---- transactions ----

bool SQDatabase::beginTransaction() {
  // Exclusive takes the lock straight away, so a busy database shows up here. A deferred begin
  // takes none, and the first statement that needs a lock meets the busy answer instead.
  bool ok = executeUpdate("BEGIN EXCLUSIVE TRANSACTION;");
  if (ok) {
    inTransaction_ = true;
  }
  return ok;
}

bool SQDatabase::beginDeferredTransaction() {
  bool ok = executeUpdate("BEGIN DEFERRED TRANSACTION;");
  if (ok) {
    inTransaction_ = true;
  }
  return ok;
}

bool SQDatabase::commit() {
  bool ok = executeUpdate("COMMIT TRANSACTION;");
  // A commit that fails, for example because a reader keeps the database busy, leaves the flag
  // set, so the caller can try again or roll back.
  if (ok) {
    inTransaction_ = false;
  }
  return ok;
}

bool SQDatabase::rollback() {
  bool ok = executeUpdate("ROLLBACK TRANSACTION;");
  if (ok) {
    inTransaction_ = false;
  }
  return ok;
}

}  // namespace sqdb
