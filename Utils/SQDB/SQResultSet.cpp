/*
 * Steps a prepared SQLite statement row by row and converts the current row's columns into C++ and
 * pf values. A result set shares its statement and refers weakly to its connection; next() moves
 * the statement, and the accessors read whatever row it stands on. Reads by name resolve to an
 * index through a lazily built map of lower-cased names, then go through the by-index readers,
 * which check that a row and column exist. close() ends the set, and next() calls it itself once
 * rows run out or stepping fails.
 */
#include "Utils/SQDB/SQResultSet.h"

#include "Utils/SQDB/SQDatabase.h"
#include "Utils/SQDB/SQStatement.h"
#include "Utils/SQDB/SQText.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/runtime/Runtime.h"

namespace sqdb {

// The constructor has to be public for make_shared; its first argument is of the private type
// Passkey, which outside code cannot name. The set takes over the caller's statement pointer but
// does not keep the connection alive.
std::shared_ptr<SQResultSet> SQResultSet::resultSetWithStatement(
    std::shared_ptr<SQStatement> statement, const std::shared_ptr<SQDatabase>& parentDB) {
  return std::make_shared<SQResultSet>(Passkey{}, std::move(statement), parentDB);
}

// Nothing in this class sets the statement's in-use mark; close() only clears it.
SQResultSet::SQResultSet(Passkey, std::shared_ptr<SQStatement> statement,
                         const std::shared_ptr<SQDatabase>& parentDB)
    : parentDB_(parentDB), statement_(std::move(statement)) {}

SQResultSet::~SQResultSet() { close(); }

// Null once close() has dropped the statement, or when the SQStatement itself was closed. Callers
// test for null before reading, which is how a closed set gives empty answers.
sqlite3_stmt* SQResultSet::handle() const { return statement_ ? statement_->statement() : nullptr; }

// Prefers the connection's own message; with the connection object gone, it asks SQLite through
// the statement's database handle. The "%s" format keeps percent signs inside the message from
// being read as format directives.
std::string SQResultSet::parentErrorMessage() const {
  if (auto parent = parentDB_.lock()) {
    return parent->lastErrorMessage();
  }
  sqlite3_stmt* st = handle();
  return pf::text::format("%s", sqlite3_errmsg(st ? sqlite3_db_handle(st) : nullptr));
}

// ---- stepping ----

bool SQResultSet::next() {
  sqlite3_stmt* st = handle();
  if (!st) {
    return false;
  }
  // This strong reference keeps the connection object alive through the whole loop, including the
  // waits between retries.
  auto parent = parentDB_.lock();
  int busyAnswers = 0;
  for (;;) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW) {
      return true;
    }
    if (rc == SQLITE_DONE) {
      close();
      return false;
    }
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      if (rc == SQLITE_LOCKED) {
        // After SQLITE_LOCKED the statement has to be reset before it is stepped again;
        // SQLITE_BUSY is retried without that. sqlite3_reset repeats the error of the failed step,
        // so SQLITE_LOCKED is the expected answer here and anything else is only logged.
        int resetRc = sqlite3_reset(st);
        if (resetRc != SQLITE_LOCKED) {
          pf::logf("Unexpected result from sqlite3_reset (%d) rs", resetRc);
        }
      }
      // The connection decides whether to wait and try again. Without a connection there is no
      // retry policy, so the first busy answer ends the set.
      if (!parent || !parent->sleepAfterBusy(busyAnswers)) {
        if (parent) {
          parent->logBusy(__func__, __LINE__);
        }
        close();
        return false;
      }
      continue;
    }
    // The message must be fetched before close(), which drops both the connection reference and
    // the statement it is read from.
    std::string message = parentErrorMessage();
    if (rc == SQLITE_ERROR || rc == SQLITE_MISUSE) {
      pf::logf("Error calling sqlite3_step (%d: %s) rs", rc, message.c_str());
    } else {
      pf::logf("Unknown error calling sqlite3_step (%d: %s) rs", rc, message.c_str());
    }
    close();
    return false;
  }
}

// The code belongs to the connection, not to this statement, so work on another statement of the
// same connection can change the answer. False when the connection is gone.
bool SQResultSet::hasAnotherRow() const {
  auto parent = parentDB_.lock();
  return parent && parent->lastErrorCode() == SQLITE_ROW;
}

// Also runs from the destructor, when no shared pointer to this object can be had, so the
// connection is given the raw pointer. After the first call both the statement and the connection
// reference are empty, which makes later calls harmless.
void SQResultSet::close() {
  if (statement_) {
    // Reset comes before the in-use mark is cleared, so that a statement marked free already
    // stands before its first row. Dropping the pointer finalises the statement if this set was
    // its last holder.
    statement_->reset();
    statement_->setInUse(false);
    statement_.reset();
  }
  if (auto parent = parentDB_.lock()) {
    parent->resultSetDidClose(this);
  }
  parentDB_.reset();
}

// ---- columns ----

int SQResultSet::columnCount() const {
  sqlite3_stmt* st = handle();
  return st ? sqlite3_column_count(st) : 0;
}

// For columns "a, B, A" the map becomes a -> 2, b -> 1. Without a statement the count is 0, and
// the map still counts as built.
void SQResultSet::setupColumnNames() {
  int count = columnCount();
  for (int i = 0; i < count; ++i) {
    columnNameToIndexMap_[sqdb::lowercase(columnNameForIndex(i))] = i;
  }
  columnNamesSetup_ = true;
}

// The map outlives close(), so a name looked up earlier still resolves afterwards; the by-index
// reader then refuses the read.
int SQResultSet::columnIndexForName(const std::string& columnName) {
  if (!columnNamesSetup_) {
    setupColumnNames();
  }
  std::string lower = sqdb::lowercase(columnName);
  auto it = columnNameToIndexMap_.find(lower);
  if (it != columnNameToIndexMap_.end()) {
    return it->second;
  }
  pf::log("Warning: I could not find the column named '" + lower + "'.");
  return -1;
}

// Checks against the statement's column count, not the row's data count, so names can be read
// before the first next().
std::string SQResultSet::columnNameForIndex(int columnIdx) const {
  sqlite3_stmt* st = handle();
  if (!st || columnIdx < 0 || columnIdx >= sqlite3_column_count(st)) {
    return "";
  }
  const char* name = sqlite3_column_name(st, columnIdx);
  return name ? std::string(name) : std::string();
}

bool SQResultSet::readable(int columnIdx) const {
  // sqlite3_data_count is 0 unless the statement stands on a row, so this
  // also refuses reads before the first and after the last row.
  sqlite3_stmt* st = handle();
  return st && columnIdx >= 0 && columnIdx < sqlite3_data_count(st);
}

pf::Value SQResultSet::resultDict() {
  sqlite3_stmt* st = handle();
  // No row gives an empty pf::Value, unlike a null column inside a row, which is stored as
  // Value::null().
  if (!st || sqlite3_data_count(st) < 1) {
    pf::log("Warning: There seem to be no columns in this set.");
    return pf::Value();
  }
  if (!columnNamesSetup_) {
    setupColumnNames();
  }
  pf::Dictionary row;
  // In column order; a name used twice appears once, with the later column.
  int count = columnCount();
  for (int i = 0; i < count; ++i) {
    std::string lower = sqdb::lowercase(columnNameForIndex(i));
    auto it = columnNameToIndexMap_.find(lower);
    // A name can be absent from the map when the map was supplied through
    // setColumnNameToIndexMap(). For columns "a, b, a", the first pass stores a from index 2 and
    // the third pass is skipped.
    if (it == columnNameToIndexMap_.end() || row.contains(lower)) {
      continue;
    }
    row.set(lower, objectForColumnIndex(it->second));
  }
  return pf::Value(std::move(row));
}

// Values arrive as text whatever their column type: an integer 5 is set as "5". Names keep their
// original case, unlike in resultDict(), and a null column leaves the object's field untouched.
void SQResultSet::kvcMagic(pf::Object& object) const {
  sqlite3_stmt* st = handle();
  if (!st) {
    return;
  }
  int count = sqlite3_data_count(st);
  for (int i = 0; i < count; ++i) {
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    if (text) {
      pf::rt::setValueForKey(object, columnNameForIndex(i), pf::Value(text));
    }
  }
}

// ---- accessors by index ----

std::int32_t SQResultSet::intForColumnIndex(int columnIdx) const {
  // SQLite keeps only the low 32 bits of a wider integer: 4294967297 reads as 1. Use
  // longForColumnIndex() for such values.
  return readable(columnIdx) ? sqlite3_column_int(handle(), columnIdx) : 0;
}

std::int64_t SQResultSet::longForColumnIndex(int columnIdx) const {
  return readable(columnIdx) ? sqlite3_column_int64(handle(), columnIdx) : 0;
}

std::int64_t SQResultSet::longLongIntForColumnIndex(int columnIdx) const {
  return longForColumnIndex(columnIdx);
}

// Text is converted to an integer first, so '2' is true while 'yes' becomes 0 and is false.
bool SQResultSet::boolForColumnIndex(int columnIdx) const {
  return intForColumnIndex(columnIdx) != 0;
}

double SQResultSet::doubleForColumnIndex(int columnIdx) const {
  return readable(columnIdx) ? sqlite3_column_double(handle(), columnIdx) : 0.0;
}

std::optional<std::string> SQResultSet::stringForColumnIndex(int columnIdx) const {
  if (columnIndexIsNull(columnIdx)) {
    return std::nullopt;
  }
  sqlite3_stmt* st = handle();
  // Text is requested before its byte count, so that the count describes the UTF-8 form just
  // produced. Passing the length keeps any zero bytes inside the text. SQLite can also answer null
  // here when a conversion runs out of memory.
  const unsigned char* text = sqlite3_column_text(st, columnIdx);
  if (!text) {
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(st, columnIdx)));
}

std::optional<pf::Date> SQResultSet::dateForColumnIndex(int columnIdx) const {
  if (columnIndexIsNull(columnIdx)) {
    return std::nullopt;
  }
  return pf::Date{sqlite3_column_double(handle(), columnIdx)};
}

// Copies the bytes, so the result stays valid after the next step or close().
std::optional<pf::Data> SQResultSet::dataForColumnIndex(int columnIdx) const {
  auto view = dataNoCopyForColumnIndex(columnIdx);
  if (!view) {
    return std::nullopt;
  }
  return pf::Data(view->begin(), view->end());
}

std::optional<std::span<const std::uint8_t>> SQResultSet::dataNoCopyForColumnIndex(
    int columnIdx) const {
  if (columnIndexIsNull(columnIdx)) {
    return std::nullopt;
  }
  sqlite3_stmt* st = handle();
  const void* bytes = sqlite3_column_blob(st, columnIdx);
  int length = sqlite3_column_bytes(st, columnIdx);
  // SQLite answers a null pointer for a zero-length blob. That becomes an empty span, which keeps
  // it distinct from the nullopt of a null column.
  if (!bytes || length <= 0) {
    return std::span<const std::uint8_t>();
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(bytes),
                                       static_cast<std::size_t>(length));
}

const char* SQResultSet::UTF8StringForColumnIndex(int columnIdx) const {
  if (columnIndexIsNull(columnIdx)) {
    return nullptr;
  }
  return reinterpret_cast<const char*>(sqlite3_column_text(handle(), columnIdx));
}

pf::Value SQResultSet::objectForColumnIndex(int columnIdx) const {
  if (!readable(columnIdx)) {
    return pf::Value::null();
  }
  // The stored type is read before any converting read, because SQLite leaves the type undefined
  // after a conversion. Text falls to the default case.
  switch (sqlite3_column_type(handle(), columnIdx)) {
    case SQLITE_INTEGER:
      return pf::Value(static_cast<std::int64_t>(longForColumnIndex(columnIdx)));
    case SQLITE_FLOAT:
      return pf::Value(doubleForColumnIndex(columnIdx));
    case SQLITE_BLOB:
      return pf::Value(dataForColumnIndex(columnIdx).value_or(pf::Data()));
    case SQLITE_NULL:
      return pf::Value::null();
    default: {
      auto text = stringForColumnIndex(columnIdx);
      return text ? pf::Value(std::move(*text)) : pf::Value::null();
    }
  }
}

// A bad index or a missing row counts as null, so the readers that call this first need no range
// check of their own.
bool SQResultSet::columnIndexIsNull(int columnIdx) const {
  return !readable(columnIdx) || sqlite3_column_type(handle(), columnIdx) == SQLITE_NULL;
}

// ---- accessors by name ----

std::int32_t SQResultSet::intForColumn(const std::string& columnName) {
  // An unknown name gives index -1, which readable() refuses, so the caller gets 0 and the log a
  // warning. The other by-name accessors work the same way.
  return intForColumnIndex(columnIndexForName(columnName));
}
std::int64_t SQResultSet::longForColumn(const std::string& columnName) {
  return longForColumnIndex(columnIndexForName(columnName));
}
std::int64_t SQResultSet::longLongIntForColumn(const std::string& columnName) {
  return longLongIntForColumnIndex(columnIndexForName(columnName));
}
bool SQResultSet::boolForColumn(const std::string& columnName) {
  return boolForColumnIndex(columnIndexForName(columnName));
}
double SQResultSet::doubleForColumn(const std::string& columnName) {
  return doubleForColumnIndex(columnIndexForName(columnName));
}
std::optional<std::string> SQResultSet::stringForColumn(const std::string& columnName) {
  return stringForColumnIndex(columnIndexForName(columnName));
}
std::optional<pf::Date> SQResultSet::dateForColumn(const std::string& columnName) {
  return dateForColumnIndex(columnIndexForName(columnName));
}
std::optional<pf::Data> SQResultSet::dataForColumn(const std::string& columnName) {
  return dataForColumnIndex(columnIndexForName(columnName));
}
std::optional<std::span<const std::uint8_t>> SQResultSet::dataNoCopyForColumn(
    const std::string& columnName) {
  return dataNoCopyForColumnIndex(columnIndexForName(columnName));
}
const char* SQResultSet::UTF8StringForColumnName(const std::string& columnName) {
  return UTF8StringForColumnIndex(columnIndexForName(columnName));
}
pf::Value SQResultSet::objectForColumnName(const std::string& columnName) {
  return objectForColumnIndex(columnIndexForName(columnName));
}
bool SQResultSet::columnIsNull(const std::string& columnName) {
  return columnIndexIsNull(columnIndexForName(columnName));
}

}  // namespace sqdb
