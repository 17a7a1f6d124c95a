#pragma once

#include <functional>
#include <string>

namespace pf::sqlite_internal {

// A VFS of our own for folders whose file system keeps no locks: every call
// goes to SQLite's "unix" VFS except the locks of a main database, which it
// takes with an owner-stamped lock file beside the database
// ("<database>.lock", holding ProcessOwner's stamp). Any lock level holds
// the file, so one connection at a time holds any lock, a reader as well
// (as SQLite's "unix-dotfile" VFS does). A lock file whose owner is proven
// ended (ProcessOwner) is broken, once, with a line in the log, by one
// breaker at a time on the machine (a turn keyed on the database file's
// inode, taken in /tmp: a breaker that can take none breaks nothing); SQLite
// then rolls back the journal that owner left hot. Any other is honoured.
// The process removes a lock file only when its stamp names this very
// process, looked at just before. One that stays at unlock (its removal, or
// a look at it, failed) stays this process's own: the next connection to
// lock takes it up again, and unlocks and closes try again to remove it
// until it is proven gone or another's. It offers no shared memory, so WAL
// works only in exclusive locking mode.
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

// Test hook: breakers take their turns in `folder` rather than /tmp ("":
// /tmp again).
void setBreakerTurnFolderForTesting(const std::string& folder);

// Test hook: `hook` runs in a breaker's turn after each look at the lock
// file, before its owner is judged; nullptr removes it.
void setLockLookedAtInTurnHookForTesting(std::function<void()> hook);

// Removes the lock's temporaries beside `databasePath` (a breaker's or a
// locker's that was killed before it removed them) whose owner has ended.
void removeAbandonedLockTemporaries(const std::string& databasePath);

}  // namespace pf::sqlite_internal
