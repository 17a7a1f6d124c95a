// SqliteInterface — the process's one holder of the region database
// connection.
//
// The region database ships read-only among the app's resources; the app
// reads a working copy of it in the Documents directory, made on first use and
// kept afterwards.
#pragma once

#include <memory>
#include <string>

#include "Utils/SQDB/SQDatabase.h"
#include "platform/foundation/Object.h"

namespace app {

class SqliteInterface : public pf::Object {
 public:
  static std::shared_ptr<SqliteInterface> sharedSqliteInterface();

  std::string className() const override { return "SqliteInterface"; }

  // Makes sure Documents/<fileName> exists (copying the resource of that name
  // when it is missing, or when the copy there lacks the region tables) and
  // records its path. An empty name does nothing.
  void setupDB(const std::string& fileName);
  // Creates the connection on dbRealPath if there is none yet and opens it
  // (never creating a file); logs the outcome.
  void connectDB();
  // Closes and drops the connection; the next connectDB makes a new one.
  void closeDB();

  const std::string& dbRealPath() const { return dbRealPath_; }
  void setDbRealPath(std::string path) { dbRealPath_ = std::move(path); }
  const std::shared_ptr<sqdb::SQDatabase>& dbo() const { return dbo_; }
  void setDbo(std::shared_ptr<sqdb::SQDatabase> dbo) { dbo_ = std::move(dbo); }

 private:
  std::string dbRealPath_;
  std::shared_ptr<sqdb::SQDatabase> dbo_;
};

}  // namespace app
