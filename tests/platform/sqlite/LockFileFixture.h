// What the tests of SQLite databases on a file system without locks share:
// a connection opened through SQLiteFile, the fixture that takes the locks
// away, a writer killed in the middle of a write, and how a child ended.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/sqlite/SQLiteFile.h"
#include "tests/support/TestSupport.h"

namespace pf::sqlite_testing {

class Connection {
 public:
  explicit Connection(const std::string& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    rc_ = SQLiteFile::open(path, &db_, flags);
    if (db_) sqlite3_busy_timeout(db_, 30000);
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void close() {
    sqlite3_close(db_);
    db_ = nullptr;
  }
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

class SQLiteFileTest : public ::testing::Test {
 protected:
  void noLocks() {
    KeptFiles::setLockFaultForTesting([](const std::string&) { return ENOLCK; });
  }
  void TearDown() override { KeptFiles::setLockFaultForTesting(nullptr); }

  pf::testing::TempDir dir;
  std::string path = dir.file("kept.sqlite");
};

// Rows a writer committed before it was killed.
inline const char* const kCommitted = "one,two,three";

// Forks a writer that commits kCommitted to the database at `path` (on a
// file system without locks), then starts writing far more than SQLite's
// cache holds (cache_size=1), so that SQLite writes pages of it into the
// database before it commits: the journal beside it is hot. There the
// writer ends: killed by itself, or, given `ready`, after saying so through
// it, waiting to be killed.
inline pid_t startWriterKilledInAWrite(const std::string& path, int ready = -1) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  Connection c(path);
  bool ok = c.openCode() == SQLITE_OK && c.exec("CREATE TABLE t(x TEXT, pad BLOB)") == SQLITE_OK;
  for (const char* row : {"one", "two", "three"}) {
    ok = ok && c.exec(std::string("INSERT INTO t(x) VALUES('") + row + "')") == SQLITE_OK;
  }
  ok = ok && c.exec("PRAGMA cache_size=1; BEGIN;"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                    " INSERT INTO t SELECT 'uncommitted', randomblob(1000) FROM n") == SQLITE_OK;
  if (!ok) ::_exit(2);
  if (ready >= 0) {
    const char byte = 1;
    if (::write(ready, &byte, 1) != 1) ::_exit(3);
    for (;;) ::pause();
  }
  ::raise(SIGKILL);
  ::_exit(4);
}

// What the writer left: a lock file, and a hot journal beside a database
// that already holds pages of the write.
inline void expectKilledInAWrite(const std::string& path) {
  ASSERT_TRUE(std::filesystem::is_regular_file(path + ".lock"));
  ASSERT_TRUE(std::filesystem::exists(path + "-journal"));
  EXPECT_GT(std::filesystem::file_size(path + "-journal"), 0u);
  EXPECT_GT(std::filesystem::file_size(path), 100u * 1024) << "pages of the write are in the database";
}

inline int brokenLines(const LogCapture& log) {
  int n = 0;
  for (const std::string& line : log.lines()) n += line.find("broke the lock of") != std::string::npos;
  return n;
}

// Whether the child `pid` was killed by SIGKILL.
inline bool killed(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Leaves the database at `path` as a writer killed inside a write leaves
// it (startWriterKilledInAWrite, expectKilledInAWrite): the writer's pid,
// or -1, with the failure recorded, when it did not end so.
inline pid_t leaveWriterKilledInAWrite(const std::string& path) {
  const pid_t writer = startWriterKilledInAWrite(path);
  if (writer <= 0 || !killed(writer)) {
    ADD_FAILURE() << "the writer was not killed inside its write";
    return -1;
  }
  expectKilledInAWrite(path);
  return ::testing::Test::HasFatalFailure() ? -1 : writer;
}

// The names in folder `dir`.
inline std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  return out;
}

inline int exitStatus(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace pf::sqlite_testing
