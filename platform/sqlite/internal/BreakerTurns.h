#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace pf::sqlite_internal {

// The turn of one breaker of an abandoned lock file at a time, on this
// machine, for one database: an flock() on a file named after the database
// file's inode number ("brenoxa-lock-turn-<hex>") in each machine-wide
// folder that serves, /tmp and then /dev/shm (a local tmpfs, with locks on
// every Linux), always in that order. Two breakers that share any one of
// these folders take turns, whatever their user, network namespace,
// spelling of the path or private /tmp. The kernel lets go of the locks
// when their process ends, however it ends.
//
// A folder serves only where no other user can replace its files: it is root's
// or this user's, and sticky where others may write it. A user namespace that
// does not map root shows root, as every owner it does not map, as the
// overflow id. Where it does not map that id either (`unshare --user` with its
// user alone), such an owner is none of the namespace's users: the sticky /tmp
// and /dev/shm count as root's, and no other folder of such an owner serves.
// Where it does (the usual rootless container maps a range of ids beside its
// user's, the overflow id among them), the owner shown may be one of its own
// users, and the machine's /tmp and /dev/shm do not serve: its breakers take
// their turns only in folders of its own (a container's own /tmp, its root's)
// or none, and share no turn with breakers outside it.
//
// Its turn file serves only where it is a plain file of one name, opened
// without following a symbolic link, and can be locked. Such a file may be
// another user's: it is used for what its lock proves, no more (the breaker
// checks what it removes on its own anyway). A folder that cannot serve
// (read-only, full, without locks, unfit) is passed over; a turn file this
// process made there and could not use is removed. The holder removes its turn
// files as its turn ends, still locked: a breaker that locked a file no longer
// at its name tries again.
class BreakerTurns {
 public:
  enum class Result {
    Taken,    // held in every folder that serves, at least one
    NoPlace,  // no folder serves: `why` says why for each
    Busy,     // another breaker holds the turn in one of them; `why` names
              // its file where it is another user's ("" otherwise)
  };

  BreakerTurns() = default;
  BreakerTurns(const BreakerTurns&) = delete;
  BreakerTurns& operator=(const BreakerTurns&) = delete;
  // Ends the turn.
  ~BreakerTurns();

  // Takes the turn for the database file whose inode number is `inode`.
  // Never waits: a turn held by another answers Busy at once.
  Result take(ino_t inode, std::string* why);

 private:
  enum class InFolder { Taken, Unavailable, Busy };
  InFolder takeIn(const std::string& where, ino_t inode, std::string* why);

  struct Held {
    int folder;
    int file;
    std::string name;
  };
  std::vector<Held> held_;
};

// Test hook: breakers take their turns in `folders`, in this order, rather
// than /tmp and /dev/shm (none: those again).
void setBreakerTurnFoldersForTesting(std::vector<std::string> folders);

// Test hook: the flock() of the turn file at `turnFile` fails with the errno
// `fault` returns (0: it locks as usual); nullptr restores it.
void setBreakerTurnLockFaultForTesting(std::function<int(const std::string& turnFile)> fault);

}  // namespace pf::sqlite_internal
