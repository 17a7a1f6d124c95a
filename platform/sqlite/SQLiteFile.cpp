#include "platform/sqlite/SQLiteFile.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/sqlite/internal/LockFileVFS.h"

namespace pf {

namespace {

// Whether the database at `path` is in WAL mode, or has a WAL file that
// SQLite would read first: either needs the WAL index, which a connection
// without shared memory keeps only in exclusive locking mode.
bool usesWAL(const std::string& path) {
  if (::access((path + "-wal").c_str(), F_OK) == 0) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The header: "SQLite format 3\0", then at 18 and 19 the write and read
  // versions, 2 for WAL.
  unsigned char header[20] = {};
  const bool read = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  return read && std::memcmp(header, "SQLite format 3", 16) == 0 && (header[18] == 2 || header[19] == 2);
}

// The first column of the first row `sql` answers, as text; "" without one.
std::string answerOf(sqlite3* db, const char* sql, int* rc) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  *rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  if (*rc == SQLITE_OK) {
    *rc = sqlite3_step(st);
    if (*rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(st, 0);
      out = text ? reinterpret_cast<const char*>(text) : "";
      *rc = SQLITE_OK;
    } else if (*rc == SQLITE_DONE) {
      *rc = SQLITE_OK;
    }
  }
  const int finalized = sqlite3_finalize(st);
  if (*rc == SQLITE_OK) *rc = finalized;
  return out;
}

// Turns the database on `db` from WAL to the rollback journal: in exclusive
// locking mode SQLite reads the WAL with its index in the heap, checkpoints
// it and removes it; the normal mode comes back with the next read, which
// also gives up the exclusive lock. SQLite answers the journal mode pragma
// with the mode it keeps: where that stays WAL, the connection stays in
// exclusive locking mode, the only one where WAL needs no shared memory.
// The SQLite result code; `*kept` receives SQLite's answer.
int leaveWAL(sqlite3* db, std::string* kept) {
  // Another connection's transaction holds the lock file meanwhile.
  sqlite3_busy_timeout(db, 10000);
  int rc = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) *kept = answerOf(db, "PRAGMA journal_mode=DELETE", &rc);
  if (rc == SQLITE_OK && *kept != "wal") {
    rc = sqlite3_exec(db, "PRAGMA locking_mode=NORMAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
  }
  sqlite3_busy_timeout(db, 0);
  return rc;
}

}  // namespace

int SQLiteFile::open(const std::string& path, sqlite3** db, int flags) {
  const bool inMemory = path.empty() || path == ":memory:";
  const char* lockFileVFS = nullptr;
  if (!inMemory && !KeptFiles::fileLocksAvailable(FileManager::deletingLastPathComponent(path))) {
    lockFileVFS = sqlite_internal::lockFileVFS();
  }
  if (!lockFileVFS) return sqlite3_open_v2(path.c_str(), db, flags, nullptr);
  sqlite_internal::removeAbandonedLockTemporaries(path);
  int rc = sqlite3_open_v2(path.c_str(), db, flags, lockFileVFS);
  if (rc != SQLITE_OK || !usesWAL(path)) return rc;
  if ((flags & SQLITE_OPEN_READWRITE) == 0) {
    // A reader cannot turn the database over: it reads the WAL with its
    // index in the heap, holding the lock file while it is open.
    return sqlite3_exec(*db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  }
  std::string kept;
  rc = leaveWAL(*db, &kept);
  if (rc != SQLITE_OK) {
    pf::log("SQLiteFile: the WAL of " + path + " could not be checkpointed without file locks: " +
            sqlite3_errmsg(*db));
  } else if (kept == "wal") {
    pf::log("SQLiteFile: " + path + " keeps its WAL (SQLite answered \"" + kept +
            "\"): this connection stays in exclusive locking mode, holding the lock file while it is open");
  } else {
    pf::log("SQLiteFile: " + path + " keeps a rollback journal from now on (SQLite answered \"" + kept +
            "\"): WAL needs file locks");
  }
  return rc;
}

}  // namespace pf
