// The query conveniences of SQDatabase: single-value queries, table and
// column look-ups, schema queries and SQL validation.
#include "Utils/SQDB/SQDatabase.h"
#include "Utils/SQDB/SQResultSet.h"
#include "Utils/SQDB/SQText.h"
#include "platform/foundation/FileManager.h"

namespace sqdb {

namespace {

// Runs the query and reads column 0 of its first row with `read`; `empty`
// when the query fails or gives no row.
template <class T, class Read>
T firstValue(SQDatabase& db, const std::string& sql, const std::vector<pf::Value>& arguments,
             T empty, Read read) {
  // The value is read before the close because the column belongs to the current row, which is
  // gone once the result set closes. Closing straight after one row also frees the statement
  // without stepping through the rest.
  auto rs = db.executeQuery(sql, arguments);
  if (!rs || !rs->next()) {
    return empty;
  }
  T value = read(*rs);
  rs->close();
  return value;
}

}  // namespace

std::optional<std::string> SQDatabase::stringForQuery(const std::string& sql,
                                                      const std::vector<pf::Value>& arguments) {
  // The result type is spelled out because it cannot be deduced from std::nullopt; the same goes
  // for the plain 0 passed by the integer variants.
  return firstValue<std::optional<std::string>>(
      *this, sql, arguments, std::nullopt,
      [](SQResultSet& rs) { return rs.stringForColumnIndex(0); });
}

std::int32_t SQDatabase::intForQuery(const std::string& sql,
                                     const std::vector<pf::Value>& arguments) {
  // The fallback 0 looks the same as a stored 0, so callers that must tell a missing row apart
  // need executeQuery.
  return firstValue<std::int32_t>(*this, sql, arguments, 0,
                                  [](SQResultSet& rs) { return rs.intForColumnIndex(0); });
}

std::int64_t SQDatabase::longForQuery(const std::string& sql,
                                      const std::vector<pf::Value>& arguments) {
  return firstValue<std::int64_t>(*this, sql, arguments, 0,
                                  [](SQResultSet& rs) { return rs.longForColumnIndex(0); });
}

bool SQDatabase::boolForQuery(const std::string& sql, const std::vector<pf::Value>& arguments) {
  return firstValue<bool>(*this, sql, arguments, false,
                          [](SQResultSet& rs) { return rs.boolForColumnIndex(0); });
}

double SQDatabase::doubleForQuery(const std::string& sql,
                                  const std::vector<pf::Value>& arguments) {
  return firstValue<double>(*this, sql, arguments, 0.0,
                            [](SQResultSet& rs) { return rs.doubleForColumnIndex(0); });
}

std::optional<pf::Data> SQDatabase::dataForQuery(const std::string& sql,
                                                 const std::vector<pf::Value>& arguments) {
  return firstValue<std::optional<pf::Data>>(
      *this, sql, arguments, std::nullopt,
      [](SQResultSet& rs) { return rs.dataForColumnIndex(0); });
}

std::optional<pf::Date> SQDatabase::dateForQuery(const std::string& sql,
                                                 const std::vector<pf::Value>& arguments) {
  return firstValue<std::optional<pf::Date>>(
      *this, sql, arguments, std::nullopt,
      [](SQResultSet& rs) { return rs.dateForColumnIndex(0); });
}

bool SQDatabase::tableExists(const std::string& tableName) {
  // Both sides are lowercased, so "MyTable" is bound as "mytable" and compared with lower(name).
  // Only sqlite_master is searched and only for tables: views and temporary tables are not found.
  auto rs = executeQuery(
      "select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?",
      {sqdb::lowercase(tableName)});
  if (!rs) {
    return false;
  }
  // Whether a row exists is the whole answer; the selected column is not read.
  bool found = rs->next();
  rs->close();
  return found;
}

std::shared_ptr<SQResultSet> SQDatabase::getSchema() {
  // The main and temporary schema tables are joined with UNION ALL, and SQLite's internal
  // "sqlite_" objects are left out. Sorting by type descending puts a table ahead of its indexes,
  // since "table" sorts after "index".
  return executeQuery(
      "SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL "
      "SELECT * FROM sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' "
      "ORDER BY tbl_name, type DESC, name");
}

std::shared_ptr<SQResultSet> SQDatabase::getTableSchema(const std::string& tableName) {
  // The name is bound, never written into the SQL text.
  return executeQuery("SELECT * FROM pragma_table_info(?)", {tableName});
}

bool SQDatabase::columnExists(const std::string& tableName, const std::string& columnName) {
  std::string table = sqdb::lowercase(tableName);
  std::string column = sqdb::lowercase(columnName);
  // A table that does not exist therefore ends in false through an empty loop, not through the
  // null check.
  auto rs = getTableSchema(table);
  if (!rs) {
    return false;
  }
  while (rs->next()) {
    if (sqdb::lowercase(rs->stringForColumn("name").value_or("")) == column) {
      // Leaving at the first match still has to close the result set, because its remaining rows
      // have not been stepped.
      rs->close();
      return true;
    }
  }
  rs->close();
  return false;
}

// Compiles the SQL and finalises it without stepping, so nothing is executed. Text without a
// statement also passes, since SQLite answers SQLITE_OK for it.
bool SQDatabase::validateSQL(const std::string& sql, pf::ErrorPtr* error) {
  if (!db_) {
    logNotOpen();
    if (error) {
      *error = pf::Error::withMessage(pf::kCocoaErrorDomain, lastErrorCode(), lastErrorMessage());
    }
    return false;
  }
  // Keeps the connection marked during the busy waits, so a statement call made from a replaced
  // sleep function is refused.
  inUse_ = true;
  int busyAnswers = 0;
  int rc;
  sqlite3_stmt* pStmt = nullptr;
  for (;;) {
    pStmt = nullptr;
    rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &pStmt, nullptr);
    if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
      break;
    }
    sqlite3_finalize(pStmt);
    pStmt = nullptr;
    if (!sleepAfterBusy(busyAnswers)) {
      // Giving up leaves rc at busy or locked, so the code below fills the error and returns
      // false. This differs from executeUpdate, which leaves the error alone in that case.
      logBusy(__func__, __LINE__);
      break;
    }
  }
  // The message is fetched before any further SQLite call on the connection can replace it.
  if (rc != SQLITE_OK && error) {
    *error = pf::Error::withMessage(pf::kCocoaErrorDomain, lastErrorCode(), lastErrorMessage());
  }
  inUse_ = false;
  sqlite3_finalize(pStmt);
  return rc == SQLITE_OK;
}

}  // namespace sqdb
