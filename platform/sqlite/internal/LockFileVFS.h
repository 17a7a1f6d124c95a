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
// ended (ProcessOwner) is broken, once, with a line in the log; SQLite then
// rolls back the journal that owner left hot. Any other is honoured. A lock
// file that cannot be removed at unlock stays this process's own: the next
// connection to lock takes it up again, and unlocks and closes try again to
// remove it. It offers no shared memory, so WAL works only in exclusive
// locking mode.
//
// Registered with SQLite at the first call; the VFS's name. Any thread.
const char* lockFileVFS();

// Test hook: the removal of a lock file fails with the errno `fault`
// returns for its path (0: it is removed as usual); nullptr restores it.
void setLockFileRemovalFaultForTesting(std::function<int(const std::string& lockPath)> fault);

// Test hook: `hook` runs in a breaker's turn after each look at the lock
// file, before its owner is judged; nullptr removes it.
void setLockLookedAtInTurnHookForTesting(std::function<void()> hook);

// Removes the lock's temporaries beside `databasePath` (a breaker's or a
// locker's that was killed before it removed them) whose owner has ended.
void removeAbandonedLockTemporaries(const std::string& databasePath);

}  // namespace pf::sqlite_internal
