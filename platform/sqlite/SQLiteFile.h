#pragma once

#include <string>

struct sqlite3;

namespace pf {

// Opens the SQLite databases kept in the app's folders, for every store that
// keeps one (Core Data's stores, SQDB, the analytics events).
//
// Where the folder's file system takes POSIX record locks
// (KeptFiles::fileLocksAvailable), a connection is opened as SQLite opens
// one by default. Where it keeps none (an NFS home without a lock manager,
// some network and FUSE file systems), SQLite's default locks would answer
// "database is locked" to every statement: the connection locks with a lock
// file beside the database instead ("<database>.lock", a VFS of our own
// over SQLite's unix VFS). The lock file records its owner (ProcessOwner:
// machine id, boot, pid namespace, process and its start) and random tokens
// of its process and connection, which alone tell whose it is; any lock, a
// reader's too, holds it, so one connection at a time uses the database. A
// lock file whose owner is proven ended (it ended in this pid namespace, or
// the machine rebooted since) is broken by the next connection that wants
// it, with one line in the log, and SQLite rolls back the journal its owner
// left; any other (a live owner, another machine's, another pid
// namespace's, one whose facts cannot be read) is never broken (busy). A
// lock file that cannot be removed stays this process's own and is taken
// up again by its next connection to lock. Such a connection has no shared
// memory, so it keeps a rollback journal: WAL asked for later stays the
// rollback journal (SQLite answers the journal mode pragma with the mode
// kept), and a database left in WAL mode is checkpointed and turned to the
// rollback journal as it is opened for writing (the log says what SQLite
// answered; where it keeps WAL, that connection stays in exclusive locking
// mode); a read-only connection reads it in exclusive locking mode, the
// WAL's index in its heap, and holds the lock file while open. The file's
// format and name stay; any number of connections and processes may share
// it, one transaction at a time.
//
// Stateless apart from FileManager's answers; any thread.
class SQLiteFile {
 public:
  // sqlite3_open_v2(path, db, flags, ...) with the way of locking the
  // folder of `path` allows; ":memory:" opens as always. The SQLite result
  // code; `*db` is set as sqlite3_open_v2 sets it (a handle to close even
  // when opening failed).
  static int open(const std::string& path, sqlite3** db, int flags);
};

}  // namespace pf
