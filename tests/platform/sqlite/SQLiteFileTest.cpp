// SQLite databases on a file system without locks (the lock fault hook
// drives FileManager's probe of a folder): the probe's answers, and
// connections that lock with a lock file, share one database, and take over
// a database left in WAL mode.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/sqlite/SQLiteFile.h"
#include "tests/support/TestSupport.h"

namespace pf {
namespace {

using testing::TempDir;

// Lines of `log` that say locks are not available.
int noLocksLines(const LogCapture& log) {
  int n = 0;
  for (const std::string& line : log.lines()) {
    n += line.find("file locks are not available") != std::string::npos;
  }
  return n;
}

class Connection {
 public:
  explicit Connection(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    rc_ = SQLiteFile::open(path, &db_, flags);
    if (db_) sqlite3_busy_timeout(db_, 30000);
  }
  ~Connection() { sqlite3_close(db_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int openCode() const { return rc_; }
  sqlite3* db() const { return db_; }
  int exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr); }
  // The first column of the first row of `sql`, as text ("" without one).
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out = t ? reinterpret_cast<const char*>(t) : "";
    }
    sqlite3_finalize(st);
    return out;
  }
  std::string vfs() {
    char* name = nullptr;
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_VFSNAME, &name);
    std::string out = name ? name : "";
    sqlite3_free(name);
    return out;
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

struct ProbeCase {
  const char* name;
  int lockError;  // injected; 0: none
  bool available;
};

TEST(FileLocksProbeTest, OnlyTheErrorsOfAFileSystemWithoutLocksSayThereAreNone) {
  const ProbeCase cases[] = {
      {"locks", 0, true},          {"ENOLCK", ENOLCK, false},   {"ENOSYS", ENOSYS, false},
      {"EOPNOTSUPP", EOPNOTSUPP, false}, {"held by another (EAGAIN)", EAGAIN, true},
      {"EACCES", EACCES, true},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    int asked = 0;
    FileManager::setLockFaultForTesting([&](const std::string& path) {
      EXPECT_EQ(FileManager::deletingLastPathComponent(path), dir.path());
      ++asked;
      return c.lockError;
    });
    EXPECT_EQ(FileManager::fileLocksAvailable(dir.path()), c.available);
    EXPECT_EQ(FileManager::fileLocksAvailable(dir.path() + "/"), c.available);
    EXPECT_EQ(asked, 2) << "no answer is kept while a fault is injected";
    FileManager::setLockFaultForTesting(nullptr);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the probe's file is gone";
  }
}

TEST(FileLocksProbeTest, TheRealAnswerIsKeptForTheRunAndNoLocksAreSaidOnce) {
  TempDir dir;
  LogCapture log;
  EXPECT_TRUE(FileManager::fileLocksAvailable(dir.path()));  // this machine's file system
  // An injected fault answers past the kept answer, which comes back once
  // the fault is gone.
  FileManager::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
  EXPECT_FALSE(FileManager::fileLocksAvailable(dir.path()));
  EXPECT_FALSE(FileManager::fileLocksAvailable(dir.path()));
  FileManager::setLockFaultForTesting(nullptr);
  EXPECT_TRUE(FileManager::fileLocksAvailable(dir.path()));
  EXPECT_EQ(noLocksLines(log), 1);
  // A folder where no file can be made keeps the normal way.
  EXPECT_TRUE(FileManager::fileLocksAvailable(dir.file("missing")));
}

class SQLiteFileTest : public ::testing::Test {
 protected:
  void noLocks() {
    FileManager::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
  }
  void TearDown() override { FileManager::setLockFaultForTesting(nullptr); }

  TempDir dir;
  std::string path = dir.file("kept.sqlite");
};

TEST_F(SQLiteFileTest, WithLocksAConnectionIsSQLitesDefault) {
  Connection c(path);
  ASSERT_EQ(c.openCode(), SQLITE_OK);
  EXPECT_EQ(c.vfs(), "unix");
  EXPECT_EQ(c.text("PRAGMA journal_mode=WAL"), "wal");
  Connection memory(":memory:");
  ASSERT_EQ(memory.openCode(), SQLITE_OK);
}

TEST_F(SQLiteFileTest, WithoutLocksConnectionsShareTheDatabaseThroughALockFile) {
  noLocks();
  LogCapture log;
  Connection a(path);
  Connection b(path);
  ASSERT_EQ(a.openCode(), SQLITE_OK);
  ASSERT_EQ(b.openCode(), SQLITE_OK);
  EXPECT_EQ(a.vfs(), "brenoxa-lockfile");
  // WAL needs shared memory: the rollback journal stays.
  EXPECT_EQ(a.text("PRAGMA journal_mode=WAL"), "delete");
  ASSERT_EQ(a.exec("CREATE TABLE t(x); INSERT INTO t VALUES('one')"), SQLITE_OK) << sqlite3_errmsg(a.db());
  EXPECT_EQ(b.text("SELECT group_concat(x) FROM t"), "one");
  ASSERT_EQ(b.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES('two')"), SQLITE_OK) << sqlite3_errmsg(b.db());
  EXPECT_TRUE(std::filesystem::exists(path + ".lock")) << "a transaction holds the lock file";
  ASSERT_EQ(b.exec("COMMIT"), SQLITE_OK) << sqlite3_errmsg(b.db());
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  EXPECT_EQ(a.text("SELECT group_concat(x) FROM t"), "one,two");
  EXPECT_EQ(noLocksLines(log), 1);
}

TEST_F(SQLiteFileTest, WithoutLocksADatabaseLeftInWALModeOpensWithAllItsCommits) {
  // A database written in WAL mode where there were locks, its last commit
  // still in the WAL file (copied while its writer held it open, as a
  // writer that was killed leaves it).
  const std::string left = dir.file("left.sqlite");
  {
    Connection writer(path);
    ASSERT_EQ(writer.text("PRAGMA journal_mode=WAL"), "wal");
    ASSERT_EQ(writer.exec("PRAGMA wal_autocheckpoint=0; CREATE TABLE t(x);"
                          "INSERT INTO t VALUES('in the WAL')"),
              SQLITE_OK);
    ASSERT_TRUE(std::filesystem::exists(path + "-wal"));
    std::filesystem::copy_file(path, left);
    std::filesystem::copy_file(path + "-wal", left + "-wal");
  }
  noLocks();
  {
    // A reader, which cannot turn the database over, reads it as it is.
    Connection reader(left, SQLITE_OPEN_READONLY);
    ASSERT_EQ(reader.openCode(), SQLITE_OK) << sqlite3_errmsg(reader.db());
    EXPECT_EQ(reader.text("SELECT group_concat(x) FROM t"), "in the WAL");
    EXPECT_EQ(reader.text("PRAGMA journal_mode"), "wal");
  }
  for (const std::string& file : {path, left}) {
    SCOPED_TRACE(file);
    Connection a(file);
    ASSERT_EQ(a.openCode(), SQLITE_OK) << sqlite3_errmsg(a.db());
    Connection b(file);
    ASSERT_EQ(b.openCode(), SQLITE_OK) << sqlite3_errmsg(b.db());
    EXPECT_EQ(b.text("SELECT group_concat(x) FROM t"), "in the WAL");
    EXPECT_EQ(a.text("PRAGMA journal_mode"), "delete");
    EXPECT_FALSE(std::filesystem::exists(file + "-wal"));
    ASSERT_EQ(a.exec("INSERT INTO t VALUES('after')"), SQLITE_OK) << sqlite3_errmsg(a.db());
    EXPECT_EQ(b.text("SELECT count(*) FROM t"), "2");
  }
}

}  // namespace
}  // namespace pf
