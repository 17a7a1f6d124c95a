// SQResultSet — the cursor over the rows of one query made by SQDatabase.
//
// next() steps to the following row (retrying while the database is busy);
// the current row's columns are read by 0-based index or by name, names being
// matched without regard to case. A result set closes itself when its rows
// run out or stepping fails, when its connection closes, or when it goes
// away; a closed result set answers no rows and empty values.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"

namespace sqdb {

class SQDatabase;
class SQStatement;

class SQResultSet : public pf::Object {
  struct Passkey {};

 public:
  using ColumnMap = std::map<std::string, int>;

  static std::shared_ptr<SQResultSet> resultSetWithStatement(
      std::shared_ptr<SQStatement> statement, const std::shared_ptr<SQDatabase>& parentDB);
  SQResultSet(Passkey, std::shared_ptr<SQStatement> statement,
              const std::shared_ptr<SQDatabase>& parentDB);
  ~SQResultSet() override;
  SQResultSet(const SQResultSet&) = delete;
  SQResultSet& operator=(const SQResultSet&) = delete;

  std::string className() const override { return "SQResultSet"; }

  // Steps to the next row: true while there is one. At the end, or when
  // stepping fails or stays busy past the connection's retry limit, the
  // result set closes itself and answers false (then and afterwards).
  bool next();
  // The connection's last result code is SQLite's row code.
  bool hasAnotherRow() const;
  // Resets and lets go of the statement and tells the connection. A second
  // call does nothing.
  void close();

  int columnCount() const;
  // The 0-based index of a column name (any case); -1 with a warning when
  // there is no such column.
  int columnIndexForName(const std::string& columnName);
  // The column's name as SQLite reports it ("" for a bad index).
  std::string columnNameForIndex(int columnIdx) const;
  // Builds the lower-cased name -> index map (a later column of the same
  // name replaces an earlier one).
  void setupColumnNames();
  // The current row as a dictionary of lower-cased column names to
  // objectForColumnName values; nil (with a warning) when there is no row.
  pf::Value resultDict();
  // Sets every non-null column's text on `object` under the column's name,
  // through the object's field table.
  void kvcMagic(pf::Object& object) const;

  // Column accessors. Index forms take the 0-based index; name forms look the
  // index up first. A null column, a bad index, or no current row gives the
  // empty answer (0, false, nullopt, null pointer, Value::null()).
  std::int32_t intForColumn(const std::string& columnName);
  std::int32_t intForColumnIndex(int columnIdx) const;
  std::int64_t longForColumn(const std::string& columnName);
  std::int64_t longForColumnIndex(int columnIdx) const;
  std::int64_t longLongIntForColumn(const std::string& columnName);
  std::int64_t longLongIntForColumnIndex(int columnIdx) const;
  bool boolForColumn(const std::string& columnName);
  bool boolForColumnIndex(int columnIdx) const;
  double doubleForColumn(const std::string& columnName);
  double doubleForColumnIndex(int columnIdx) const;
  std::optional<std::string> stringForColumn(const std::string& columnName);
  std::optional<std::string> stringForColumnIndex(int columnIdx) const;
  // Seconds since 1970 read as a double.
  std::optional<pf::Date> dateForColumn(const std::string& columnName);
  std::optional<pf::Date> dateForColumnIndex(int columnIdx) const;
  std::optional<pf::Data> dataForColumn(const std::string& columnName);
  std::optional<pf::Data> dataForColumnIndex(int columnIdx) const;
  // Views into SQLite's own buffers: valid only until the next step, reset
  // or close.
  std::optional<std::span<const std::uint8_t>> dataNoCopyForColumn(const std::string& columnName);
  std::optional<std::span<const std::uint8_t>> dataNoCopyForColumnIndex(int columnIdx) const;
  const char* UTF8StringForColumnName(const std::string& columnName);
  const char* UTF8StringForColumnIndex(int columnIdx) const;
  // Integer -> Int64, float -> Double, blob -> Data, text -> String,
  // null -> Value::null().
  pf::Value objectForColumnName(const std::string& columnName);
  pf::Value objectForColumnIndex(int columnIdx) const;
  bool columnIsNull(const std::string& columnName);
  bool columnIndexIsNull(int columnIdx) const;

  std::shared_ptr<SQDatabase> parentDB() const { return parentDB_.lock(); }
  void setParentDB(const std::shared_ptr<SQDatabase>& parentDB) { parentDB_ = parentDB; }
  const std::string& query() const { return query_; }
  void setQuery(std::string query) { query_ = std::move(query); }
  const ColumnMap& columnNameToIndexMap() const { return columnNameToIndexMap_; }
  void setColumnNameToIndexMap(ColumnMap map) {
    columnNameToIndexMap_ = std::move(map);
    columnNamesSetup_ = true;
  }
  const std::shared_ptr<SQStatement>& statement() const { return statement_; }
  void setStatement(std::shared_ptr<SQStatement> statement) { statement_ = std::move(statement); }

 private:
  sqlite3_stmt* handle() const;
  // The index names a column of the current row.
  bool readable(int columnIdx) const;
  std::string parentErrorMessage() const;

  std::weak_ptr<SQDatabase> parentDB_;
  std::shared_ptr<SQStatement> statement_;
  std::string query_;
  ColumnMap columnNameToIndexMap_;
  bool columnNamesSetup_ = false;
};

}  // namespace sqdb
