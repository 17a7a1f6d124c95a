/*
 * Keeps one shared connection to a working copy of the region database. setupDB checks or makes
 * the copy and records its path, connectDB opens that path, and closeDB drops the connection. The
 * path has to be set before connectDB, which reads it only when it creates a connection.
 */
#include "app/model/SqliteInterface.h"

#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NoDestructor.h"

namespace app {

namespace {

// The tables the region readers need.
bool hasRegionTables(const std::string& path) {
  // The check uses a short-lived connection of its own, read-only, so it can neither create nor
  // change the file; a file that does not open counts as lacking the tables.
  auto db = sqdb::SQDatabase::databaseWithPath(path);
  if (!db->openWithFlags(SQLITE_OPEN_READONLY)) {
    return false;
  }
  // All three tables must be there: a copy with T_Province and T_City but no T_Zone gives false
  // and is replaced.
  bool complete =
      db->tableExists("T_Province") && db->tableExists("T_City") && db->tableExists("T_Zone");
  db->close();
  return complete;
}

}  // namespace

std::shared_ptr<SqliteInterface> SqliteInterface::sharedSqliteInterface() {
  static std::once_flag once;
  static pf::NoDestructor<std::shared_ptr<SqliteInterface>> shared;
  // call_once lets threads that arrive together share one instance, and NoDestructor keeps it from
  // being destroyed at process exit.
  std::call_once(once, [] { *shared = std::make_shared<SqliteInterface>(); });
  return *shared;
}

void SqliteInterface::setupDB(const std::string& fileName) {
  if (fileName.empty()) {
    return;
  }
  std::string path = pf::sandbox::directory(pf::SearchPathDirectory::Documents) + "/" + fileName;
  // Recorded before any copying, so the path is set even when the copy fails; connectDB then
  // reports that it could not open the file.
  dbRealPath_ = path;
  pf::log("dbRealPath" + path);

  bool exists = pf::FileManager::fileExists(path);
  if (exists && !hasRegionTables(path)) {
    // An empty or broken copy (say, left by an earlier failed copy) would
    // otherwise stay in use for ever.
    pf::log("The working copy " + path + " lacks the region tables; copying it again");
    pf::FileManager::removeItem(path);
    exists = false;
  }
  if (!exists) {
    pf::ErrorPtr error;
    std::string source = pf::Bundle::main().pathForResource(fileName, "");
    bool copied = false;
    // An empty path means the bundle has no such resource; the error is built by hand so that the
    // log below has a text.
    if (source.empty()) {
      error = pf::Error::withMessage(
          pf::kCocoaErrorDomain, pf::FileError::ReadNoSuchFile,
          "The file \u201c" + fileName + "\u201d couldn\u2019t be opened because there is no such file.");
    } else {
      copied = pf::FileManager::copyItem(source, path, &error);
    }
    if (!copied) {
      pf::log("Failed to copy dataBase " + (error ? error->localizedDescription() : std::string()));
    }
  }
  pf::log("dbRealPath: " + path);
}

void SqliteInterface::connectDB() {
  if (!dbo_) {
    // An existing connection is kept even if dbRealPath_ has changed since; closeDB must come
    // first for a new path to take effect.
    dbo_ = sqdb::SQDatabase::databaseWithPath(dbRealPath_);
  }
  // Read-write but never create: a missing working copy must not be replaced
  // by an empty database file.
  bool opened = dbo_->sqliteHandle() != nullptr || dbo_->openWithFlags(SQLITE_OPEN_READWRITE);
  pf::log(opened ? "DataBase has already opened" : "Could not open database.");
}

void SqliteInterface::closeDB() {
  if (dbo_) {
    dbo_->close();
  }
  dbo_.reset();
}

}  // namespace app
