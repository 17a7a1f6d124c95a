// SQStatement — one prepared SQLite statement, as held by the statement cache
// and by the result sets that step it.
//
// The prepared statement is finalised by close() or when the last holder lets
// go of the object.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "platform/foundation/Object.h"

namespace sqdb {

class SQStatement : public pf::Object {
 public:
  SQStatement() = default;
  ~SQStatement() override;
  SQStatement(const SQStatement&) = delete;
  SQStatement& operator=(const SQStatement&) = delete;

  std::string className() const override { return "SQStatement"; }
  // "<SQStatement: 0x...> <useCount> hit(s) for query <query>"
  std::string description() const override;

  // Finalises the prepared statement, if there is one, and forgets it.
  void close();
  // Resets the prepared statement, if there is one, to before its first row.
  void reset();

  sqlite3_stmt* statement() const { return statement_; }
  void setStatement(sqlite3_stmt* statement) { statement_ = statement; }
  const std::string& query() const { return query_; }
  void setQuery(std::string query) { query_ = std::move(query); }
  std::int64_t useCount() const { return useCount_; }
  void setUseCount(std::int64_t useCount) { useCount_ = useCount; }

  // True while an open result set is stepping this statement: a cached
  // statement in that state is not handed to a second caller.
  bool inUse() const { return inUse_; }
  void setInUse(bool inUse) { inUse_ = inUse; }

 private:
  sqlite3_stmt* statement_ = nullptr;
  std::string query_;
  std::int64_t useCount_ = 0;
  bool inUse_ = false;
};

}  // namespace sqdb
