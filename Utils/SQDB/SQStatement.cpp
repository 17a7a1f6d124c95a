/*
 * Owns one prepared statement and finalises it once: close() clears the pointer, so the destructor
 * or a second close() finds nothing left to release.
 */
#include "Utils/SQDB/SQStatement.h"

namespace sqdb {

SQStatement::~SQStatement() { close(); }

std::string SQStatement::description() const {
  return pf::Object::description() + " " + std::to_string(useCount_) + " hit(s) for query " +
         query_;
}

void SQStatement::close() {
  if (statement_) {
    sqlite3_finalize(statement_);
    statement_ = nullptr;
  }
  inUse_ = false;
}

void SQStatement::reset() {
  if (statement_) {
    sqlite3_reset(statement_);
  }
}

}  // namespace sqdb
