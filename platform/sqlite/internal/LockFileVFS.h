#pragma once

#include <functional>
#include <string>

namespace pf::sqlite_internal {

// A VFS of our own for folders whose file system keeps no locks: every call
// goes to SQLite's "unix" VFS except the locks of a main database, which it
// takes with a lock file beside the database ("<database>.lock"). Any lock
// level holds the file, so one connection at a time holds any lock, a
// reader as well (as SQLite's "unix-dotfile" VFS does).
//
// A lock file holds ProcessOwner's stamp of its maker and two random tokens,
// its process's and its connection's: which process and which connection
// made it is read from the tokens alone; a database for which the system's
// random source gives none is not opened (SQLITE_CANTOPEN), and a
// connection that a forked child which got none carries over takes no lock
// file (SQLITE_IOERR_LOCK; the log says so once). A file of this process
// that no connection holds (its removal, or a look at it, failed) is taken
// up by the next connection to lock, and removed at an unlock or a close. A
// file whose owner is proven ended (ProcessOwner) is broken, once, with a
// line in the log: in a breakers' turn wherever one can be had
// (BreakerTurns; another user's turn file that is held keeps it busy, and
// the log names that file once); where none can be had, only once it has
// stood unchanged for a while, the breaker looking at it meanwhile; and only
// once moved aside and found to be the very file judged; anything else is
// put back (what that still leaves: removeJudged).
// SQLite then rolls back the journal that owner left hot. Any other lock
// file is honoured, as is every one while the database cannot be looked at
// (stat fails; the log says so once). No process-wide lock is held across
// file I/O. It offers no shared memory, so WAL works only in exclusive
// locking mode.
//
// Registered with SQLite at the first call; the VFS's name. Any thread.
const char* lockFileVFS();

// Test hook: the removal of this process's lock file fails with the errno
// `fault` returns for its path (0: it is removed as usual); nullptr
// restores it. `fault` may itself move or remove the file.
void setLockFileRemovalFaultForTesting(std::function<int(const std::string& lockPath)> fault);

// Test hook: a look at a lock file (its open, fstat or read) fails with the
// errno `fault` returns for its path (0: it looks as usual); nullptr
// restores it.
void setLockFileLookFaultForTesting(std::function<int(const std::string& lockPath)> fault);

// Test hook: `hook` runs after each look at the lock file in a breaker's
// turn, before its owner is judged, and after each look of a breaker with
// no turn as it waits; nullptr removes it.
void setLockLookedAtInTurnHookForTesting(std::function<void()> hook);

// Test hook: `hook` runs in a breaker's turn once the lock file is judged
// abandoned, before it is moved aside; nullptr removes it.
void setLockJudgedInTurnHookForTesting(std::function<void()> hook);

// Test hook: `hook` runs once a breaker has moved the lock file aside,
// before it looks at what it moved; nullptr removes it.
void setLockMovedAsideHookForTesting(std::function<void()> hook);

// Test hook: how long, in seconds, a breaker that can have no turn lets an
// abandoned lock stand unchanged before it moves it (negative: the usual
// wait).
void setNoTurnWaitForTesting(double seconds);

// Removes the lock's temporaries beside `databasePath` (a breaker's or a
// locker's that was killed before it removed them) whose owner has ended.
void removeAbandonedLockTemporaries(const std::string& databasePath);

}  // namespace pf::sqlite_internal
