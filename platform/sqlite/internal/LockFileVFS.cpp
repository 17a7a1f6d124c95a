#include "platform/sqlite/internal/LockFileVFS.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/ProcessOwner.h"

namespace pf::sqlite_internal {

namespace {

constexpr const char* kName = "brenoxa-lockfile";

// SQLite's unix VFS, which does all but the locking; set once.
sqlite3_vfs* gUnix = nullptr;
sqlite3_vfs gVFS;
std::once_flag gRegistered;

// Our file: the unix VFS's file follows it in the same allocation.
struct LockedFile {
  sqlite3_file base;   // pMethods: kMethods
  sqlite3_file* real;  // the unix VFS's file
  const char* path;    // a main database's name (SQLite keeps it until xClose); else null
  int level;           // SQLite's lock level; above SQLITE_LOCK_NONE the lock file is ours
};

constexpr std::size_t kRealOffset = (sizeof(LockedFile) + 15) & ~std::size_t{15};

LockedFile* lockedOf(sqlite3_file* file) { return reinterpret_cast<LockedFile*>(file); }
sqlite3_file* realOf(sqlite3_file* file) { return lockedOf(file)->real; }

// The database's folder (SQLite names it by its full path).
std::string directoryOf(const std::string& path) {
  const std::string dir = FileManager::deletingLastPathComponent(path);
  return dir.empty() ? std::string(".") : dir;
}

// Temporaries beside the database: "<name>.lock-" + owner tag + "-XXXXXX".
std::string temporaryPrefix(const std::string& databasePath) {
  return FileManager::lastPathComponent(databasePath) + ".lock-";
}

bool writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// ---- test hooks ----

Mutex gHookMutex;
struct Hooks {
  std::function<void()> lookedInTurn;
  std::function<int(const std::string&)> removalFault;
  std::function<int(const std::string&)> lookFault;
  std::string turnFolder;  // "": kTurnFolder
};
NoDestructor<Hooks> gHooks PF_GUARDED_BY(gHookMutex);

// The errno a test injects into a removal of, or a look at, the lock file
// at `lock`; 0 for none.
int injectedFault(std::function<int(const std::string&)> Hooks::*which, const std::string& lock) {
  std::function<int(const std::string&)> fault;
  {
    MutexLock hold(gHookMutex);
    fault = (*gHooks).*which;
  }
  return fault ? fault(lock) : 0;
}

void lookedInTurn() {
  std::function<void()> hook;
  {
    MutexLock hold(gHookMutex);
    hook = gHooks->lookedInTurn;
  }
  if (hook) hook();
}

// ---- looking at a lock file ----

// What a look at a lock file found.
struct LockFacts {
  enum class State {
    Gone,        // no file at its path (ENOENT)
    Unreadable,  // the look failed (EIO, ESTALE, ...): it proves nothing
    Read,        // something is there, read whole where it is a stamp's size
  };
  State state = State::Unreadable;
  int error = 0;  // Unreadable: why
  dev_t device = 0;
  ino_t inode = 0;
  // Read: the owner its stamp names; none for anything but a whole stamp
  // (a symbolic link, a folder that SQLite's dotfile VFS made, ...).
  std::optional<ProcessOwner> owner;
};

LockFacts readLock(const std::string& lock) {
  LockFacts facts;
  int fd = -1;
  if (const int injected = injectedFault(&Hooks::lookFault, lock); injected != 0) {
    errno = injected;
  } else {
    fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  }
  if (fd < 0) {
    if (errno == ENOENT) {
      facts.state = LockFacts::State::Gone;
    } else if (errno == ELOOP) {
      facts.state = LockFacts::State::Read;  // a symbolic link: no stamp
    } else {
      facts.error = errno;
    }
    return facts;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    facts.error = errno;
    ::close(fd);
    return facts;
  }
  facts.device = st.st_dev;
  facts.inode = st.st_ino;
  if (!S_ISREG(st.st_mode) || st.st_size >= 4096) {
    facts.state = LockFacts::State::Read;
    ::close(fd);
    return facts;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  ssize_t n = 0;
  do {
    n = ::pread(fd, text.data(), text.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    facts.error = errno;
  } else if (n != st.st_size) {
    facts.error = EIO;  // a stamp is never rewritten: what changed as it was read proves nothing
  } else {
    facts.state = LockFacts::State::Read;
    facts.owner = ProcessOwner::fromStamp(text);
  }
  ::close(fd);
  return facts;
}

// Whether the look found a stamp that names this very process.
bool namesThisProcess(const LockFacts& facts) {
  return facts.state == LockFacts::State::Read && facts.owner && !facts.owner->olderForm &&
         facts.owner->tag() == ProcessOwner::current().tag();
}

// ---- the lock files of this process ----
//
// A lock file whose stamp names this process is this process's alone: only
// it makes such a file, and no other removes one while it runs (breakers
// remove only the files of owners proven ended). So what the process
// removes is a file that named it when looked at just before, never
// another's, even one made since at the same inode number; and such a file
// that none of its connections holds (its removal failed, or a look at it
// did) is the process's to take up again or remove, whatever it remembers
// of it. One mutex orders the process's looks, takings and removals, so
// that no two of its connections take up one file, nor one takes up a file
// another is removing. A forked child is no owner of its parent's files.

// A lock file that a connection holds, or is linking (its device and inode
// are known before the link is made).
struct Holding {
  const LockedFile* file;
  std::string lock;
  dev_t device;
  ino_t inode;
  pid_t pid;
};

// A lock file that stayed when its connection gave it up (its removal, or
// a look at it, failed). Unlocks and closes of the database try again; the
// record goes only once the file is proven gone or another's.
struct LeftLock {
  std::string lock;
  pid_t pid;
};

Mutex gOwnMutex;
struct OwnLocks {
  std::vector<Holding> held PF_GUARDED_BY(gOwnMutex);
  std::vector<LeftLock> left PF_GUARDED_BY(gOwnMutex);
};
// Never destroyed: a connection on another thread may still unlock while
// the process exits.
NoDestructor<OwnLocks> gOwn;

// Whether a connection of this process holds (or is linking) the file the
// look at `lock` found: the same path, or the same file under another
// spelling of it.
bool heldByAConnection(const std::string& lock, const LockFacts& facts) PF_REQUIRES(gOwnMutex) {
  const pid_t self = ::getpid();
  for (const Holding& held : gOwn->held) {
    if (held.pid != self) continue;
    if (held.lock == lock || (held.device == facts.device && held.inode == facts.inode)) return true;
  }
  return false;
}

void noteHeld(const LockedFile* f, const std::string& lock, dev_t device, ino_t inode) PF_REQUIRES(gOwnMutex) {
  gOwn->held.push_back(Holding{f, lock, device, inode, ::getpid()});
}

void noteGivenUp(const LockedFile* f) PF_REQUIRES(gOwnMutex) {
  std::erase_if(gOwn->held, [&](const Holding& held) { return held.file == f; });
}

bool hasLeftLock(const std::string& lock) PF_REQUIRES(gOwnMutex) {
  const pid_t self = ::getpid();
  for (const LeftLock& left : gOwn->left) {
    if (left.lock == lock && left.pid == self) return true;
  }
  return false;
}

// Records the file left at `lock`; whether it is newly left (a file taken
// up again and left once more was said already).
bool noteLeft(const std::string& lock) PF_REQUIRES(gOwnMutex) {
  if (hasLeftLock(lock)) return false;
  gOwn->left.push_back(LeftLock{lock, ::getpid()});
  return true;
}

void forgetLeft(const std::string& lock) PF_REQUIRES(gOwnMutex) {
  std::erase_if(gOwn->left, [&](const LeftLock& left) { return left.lock == lock; });
}

enum class Removal {
  Gone,     // no file there
  Removed,  // it named this process: removed
  Another,  // another owner's, or no stamp: left alone
  Held,     // a connection of this process holds it
  Kept,     // it may be this process's and is still there
};

// Removes the lock file at `lock` when it names this process and no
// connection of the process holds it; `*why` says why one is Kept.
Removal removeOwnLockFile(const std::string& lock, std::string* why) PF_REQUIRES(gOwnMutex) {
  const LockFacts facts = readLock(lock);
  if (facts.state == LockFacts::State::Gone) return Removal::Gone;
  if (facts.state == LockFacts::State::Unreadable) {
    *why = std::string("it could not be read: ") + std::strerror(facts.error);
    return Removal::Kept;
  }
  if (!namesThisProcess(facts)) return Removal::Another;
  if (heldByAConnection(lock, facts)) return Removal::Held;
  // It names this process, so it is still the file looked at.
  int err = injectedFault(&Hooks::removalFault, lock);
  if (err == 0) {
    if (::unlink(lock.c_str()) == 0) return Removal::Removed;
    err = errno;
  }
  if (err == ENOENT) return Removal::Gone;
  *why = std::strerror(err);
  return Removal::Kept;
}

// Removes this process's lock file at `lock` that no connection holds, and
// forgets the record of it once it is proven gone or another's; whether
// that is done. Otherwise the file is recorded as left, for the next unlock
// or close to try again; `*said` receives the line for the log when it is
// newly left (logged once the mutex is let go: a log sink may itself use a
// database).
bool settleOwnLockFile(const std::string& lock, std::string* said) PF_REQUIRES(gOwnMutex) {
  std::string why;
  switch (removeOwnLockFile(lock, &why)) {
    case Removal::Gone:
    case Removal::Removed:
    case Removal::Another: forgetLeft(lock); return true;
    case Removal::Held: return true;  // its connection removes it when it gives it up
    case Removal::Kept: break;
  }
  if (noteLeft(lock)) {
    *said = "SQLiteFile: the lock file " + lock + " could not be removed (" + why +
            "): this process keeps it as its own, takes it up again at its next use of the database and "
            "removes it then";
  }
  return false;
}

// Tries again to remove the lock file this process left at `lock`.
void removeLeftLocks(const std::string& lock) {
  std::string said;
  {
    MutexLock hold(gOwnMutex);
    if (hasLeftLock(lock)) settleOwnLockFile(lock, &said);
  }
  if (!said.empty()) pf::log(said);
}

// ---- taking a lock file ----

enum class Link { Taken, Held, Failed };

// Links the stamped file `from` (open as `fd`, or by its name where fd is
// -1) at `lock` for `f`; noted as held by `f` first, so that no other
// connection of this process takes it up as left.
Link linkFile(LockedFile* f, int fd, const std::string& from, const struct stat& st, const std::string& lock) {
  {
    MutexLock hold(gOwnMutex);
    noteHeld(f, lock, st.st_dev, st.st_ino);
  }
  Link result = Link::Failed;
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lock.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      result = Link::Taken;
    } else if (errno == EEXIST) {
      result = Link::Held;
    }
  } else if (::link(from.c_str(), lock.c_str()) == 0) {
    result = Link::Taken;
  } else {
    const int err = errno;
    // Over NFS a link() whose reply was lost answers EEXIST on its retry:
    // two names on the temporary say it was made.
    struct stat now {};
    if (::stat(from.c_str(), &now) == 0 && now.st_nlink == 2) {
      result = Link::Taken;
    } else {
      result = err == EEXIST ? Link::Held : Link::Failed;
    }
  }
  MutexLock hold(gOwnMutex);
  if (result == Link::Taken) {
    forgetLeft(lock);  // the path was free: what this process left there is gone
  } else {
    noteGivenUp(f);
  }
  return result;
}

// Puts this process's stamp at `lock` in one step: written first to a file
// without a name (O_TMPFILE) or, where the file system has none, to a
// temporary named after its owner, then linked; link() fails with EEXIST
// while the lock file exists. A kill at any step leaves either no lock
// file or a whole one.
Link linkStamp(LockedFile* f, const std::string& lock) {
  const std::string stamp = ProcessOwner::current().stamp();
  const std::string dir = directoryOf(f->path);
  struct stat st {};
  int fd = FileManager::openUnnamedFile(dir, 0644);
  if (fd >= 0) {
    if (writeAll(fd, stamp) && ::fstat(fd, &st) == 0) {
      const Link result = linkFile(f, fd, "", st, lock);
      if (result != Link::Failed) {
        ::close(fd);
        return result;
      }
    }
    ::close(fd);  // no /proc, or no linking of such files here: a named temporary
  }
  std::string name = ownedFilePattern(dir, temporaryPrefix(f->path));
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return Link::Failed;
  name = buffer.data();
  bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, stamp) && ::fstat(fd, &st) == 0;
  // Closed before it is linked: a network file system's other clients
  // then see the whole stamp.
  written = ::close(fd) == 0 && written;
  const Link result = written ? linkFile(f, -1, name, st, lock) : Link::Failed;
  ::unlink(name.c_str());
  return result;
}

// ---- breaking an abandoned lock ----

// Where breakers take turns (see BreakerTurn).
constexpr const char* kTurnFolder = "/tmp";

// One breaker at a time on this machine for a database, whatever its user,
// network namespace or spelling of the database's path: an flock() on a
// file in /tmp named after the database file's inode number. /tmp, since
// every process of the machine sees the same one (but where its mount
// namespace gives it another: see the README), and it is local, where
// locks work; the kernel lets go of the lock when its process ends, however
// it ends. The inode number alone, not the device: two mounts of one export
// show one file on two devices, while two databases of one number merely
// share turns. The file is opened for reading only (flock needs no more),
// never through a symbolic link, and only where no other user can replace
// it: a folder that others may write keeps its sticky bit, and the file is
// a plain one of root, of this user or of the database's owner. The holder
// removes it as its turn ends; a breaker that locked a file no longer at
// that name tries again, so a turn is never taken on a file that is gone.
class BreakerTurn {
 public:
  enum class Result { Taken, Busy, Unavailable };

  BreakerTurn() = default;
  BreakerTurn(const BreakerTurn&) = delete;
  BreakerTurn& operator=(const BreakerTurn&) = delete;
  ~BreakerTurn() {
    if (file_ >= 0) {
      ::unlinkat(folder_, name_.c_str(), 0);  // while still locked: see above
      ::close(file_);
    }
    if (folder_ >= 0) ::close(folder_);
  }

  // Takes the turn for the database at `databasePath`; where none can be
  // had at all, `*why` says why.
  Result take(const std::string& databasePath, std::string* why) {
    std::string where;
    {
      MutexLock hold(gHookMutex);
      where = gHooks->turnFolder.empty() ? kTurnFolder : gHooks->turnFolder;
    }
    struct stat database {};
    if (::stat(databasePath.c_str(), &database) != 0) {
      *why = "the database cannot be looked at: " + std::string(std::strerror(errno));
      return Result::Unavailable;
    }
    folder_ = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat folder {};
    if (folder_ < 0 || ::fstat(folder_, &folder) != 0) {
      *why = where + ": " + std::strerror(errno);
      return Result::Unavailable;
    }
    const uid_t self = ::geteuid();
    if ((folder.st_uid != 0 && folder.st_uid != self) ||
        ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0)) {
      *why = where + " is a folder whose files others may replace";
      return Result::Unavailable;
    }
    char name[64];
    std::snprintf(name, sizeof name, "brenoxa-lock-turn-%llx", static_cast<unsigned long long>(database.st_ino));
    name_ = name;
    const std::string shown = where + "/" + name_;
    for (int attempt = 0; attempt < 8; ++attempt) {
      int fd = ::openat(folder_, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && errno == ENOENT) {
        // Made only where there is none: an O_CREAT open of another user's
        // file in a sticky folder may be refused (protected_regular).
        fd = ::openat(folder_, name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        // Every breaker of the machine opens it, whatever the umask.
        if (fd >= 0) ::fchmod(fd, 0644);
      }
      if (fd < 0) {
        *why = shown + ": " + std::strerror(errno);
        return Result::Unavailable;
      }
      struct stat st {};
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1 ||
          (st.st_uid != 0 && st.st_uid != self && st.st_uid != database.st_uid)) {
        ::close(fd);
        *why = shown + " is not a plain file of root, of this user or of the database's owner";
        return Result::Unavailable;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK || err == EINTR) return Result::Busy;
        *why = shown + " cannot be locked: " + std::strerror(err);
        return Result::Unavailable;
      }
      struct stat now {};
      if (::fstatat(folder_, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
          now.st_ino == st.st_ino) {
        file_ = fd;
        return Result::Taken;
      }
      ::close(fd);  // removed as another's turn ended
    }
    return Result::Busy;
  }

 private:
  int folder_ = -1;
  int file_ = -1;
  std::string name_;
};

// The databases for which this process has said it can take no turn.
Mutex gSaidMutex;
NoDestructor<std::set<std::string>> gSaidNoTurn PF_GUARDED_BY(gSaidMutex);

enum class Found { None, Abandoned, Other };

// What `read`, a look at `lock`, shows: no lock file, a lock file whose
// owner is proven ended (its facts and that owner's fate in `*facts` and
// `*fate`), or another. The file is read again once its owner is judged: a
// file opened before its owner removed it may name an owner that has ended
// since, yet it is no longer the lock, which a live owner may hold by now.
// A file naming an ended owner that is at `lock` after the judgement is
// abandoned: an ended owner removes nothing, and breakers take turns.
Found findAbandoned(const std::string& lock, const LockFacts& read, LockFacts* facts, OwnerFate* fate) {
  if (read.state == LockFacts::State::Gone) return Found::None;
  if (!read.owner) return Found::Other;
  *fate = judgeOwner(*read.owner);
  if (!hasEnded(*fate)) return Found::Other;
  LockFacts again = readLock(lock);
  if (again.state == LockFacts::State::Gone) return Found::None;
  if (!again.owner || again.owner->stamp() != read.owner->stamp()) return Found::Other;
  *facts = std::move(again);
  return Found::Abandoned;
}

// Removes the lock file at `lock`, which `seen` found, when its owner is
// proven ended; whether there may be no lock file now (it was removed, or
// was gone already).
bool breakIfAbandoned(const std::string& databasePath, const std::string& lock, const LockFacts& seen) {
  LockFacts facts;
  OwnerFate fate = OwnerFate::Alive;
  const Found found = findAbandoned(lock, seen, &facts, &fate);
  if (found != Found::Abandoned) return found == Found::None;
  BreakerTurn turn;
  std::string why;
  switch (turn.take(databasePath, &why)) {
    case BreakerTurn::Result::Taken: break;
    case BreakerTurn::Result::Busy: return false;  // another is breaking it: busy until it has
    case BreakerTurn::Result::Unavailable: {
      bool first = false;
      {
        MutexLock hold(gSaidMutex);
        first = gSaidNoTurn->insert(databasePath).second;
      }
      if (first) {
        pf::log("SQLiteFile: the lock of " + databasePath + " left by process " + std::to_string(facts.owner->pid) +
                " of this machine (" + describe(fate) + ") is not broken: no breaker's turn can be had (" + why +
                "); the database stays locked while it stands");
      }
      return false;
    }
  }
  // Found again in our turn: another breaker may have removed it and a live
  // owner taken its place since.
  const LockFacts inTurn = readLock(lock);
  lookedInTurn();
  const Found inTurnFound = findAbandoned(lock, inTurn, &facts, &fate);
  if (inTurnFound != Found::Abandoned) return inTurnFound == Found::None;
  // Read again after its owner was judged, in this turn: the file at `lock`
  // is still the ended owner's, and it stays so until removed here, since
  // only a breaker removes such a file and every other breaker waits for
  // its turn. Nothing is moved aside meanwhile: an empty path would let a
  // live owner take the lock, and a put-back fail once another has.
  if (::unlink(lock.c_str()) != 0) {
    const int err = errno;
    if (err == ENOENT) return true;  // removed by hand meanwhile
    // A soft NFS mount may answer EIO for a removal whose reply was lost.
    if (readLock(lock).state != LockFacts::State::Gone) return false;
  }
  pf::log("SQLiteFile: broke the lock of " + databasePath + " left by process " + std::to_string(facts.owner->pid) +
          " of this machine: " + describe(fate) + "; its journal, if any, is rolled back");
  return true;
}

// ---- taking and giving up the lock ----

enum class Next { Taken, Again, Busy };

// A lock file is at `lock`: this process's own that no connection holds is
// taken up again by `f`; one whose owner is proven ended is broken.
Next takeUpOrBreak(LockedFile* f, const std::string& lock) {
  LockFacts facts;
  {
    MutexLock hold(gOwnMutex);
    facts = readLock(lock);
    if (facts.state == LockFacts::State::Gone) return Next::Again;
    if (namesThisProcess(facts)) {
      if (heldByAConnection(lock, facts)) return Next::Busy;
      noteHeld(f, lock, facts.device, facts.inode);
      return Next::Taken;
    }
  }
  return breakIfAbandoned(f->path, lock, facts) ? Next::Again : Next::Busy;
}

int takeLockFile(LockedFile* f) {
  const std::string lock = std::string(f->path) + ".lock";
  // A few rounds: a lock that is broken may be taken by another at once.
  for (int round = 0; round < 3; ++round) {
    switch (linkStamp(f, lock)) {
      case Link::Taken: return SQLITE_OK;
      case Link::Failed: return SQLITE_IOERR_LOCK;
      case Link::Held: break;
    }
    switch (takeUpOrBreak(f, lock)) {
      case Next::Taken: return SQLITE_OK;
      case Next::Busy: return SQLITE_BUSY;
      case Next::Again: break;
    }
  }
  return SQLITE_BUSY;
}

// SQLITE_OK, or SQLITE_IOERR_UNLOCK when the lock file may stay (this
// process then keeps it as its own: see above).
int giveUpLockFile(LockedFile* f) {
  const std::string lock = std::string(f->path) + ".lock";
  std::string said;
  bool settled = false;
  {
    MutexLock hold(gOwnMutex);
    noteGivenUp(f);
    settled = settleOwnLockFile(lock, &said);
  }
  if (!said.empty()) pf::log(said);
  return settled ? SQLITE_OK : SQLITE_IOERR_UNLOCK;
}

// ---- the file's methods ----

int lfClose(sqlite3_file* file) {
  LockedFile* f = lockedOf(file);
  if (f->path && f->level > SQLITE_LOCK_NONE) {
    giveUpLockFile(f);
  } else if (f->path) {
    removeLeftLocks(std::string(f->path) + ".lock");
  }
  f->level = SQLITE_LOCK_NONE;
  return f->real->pMethods->xClose(f->real);
}

int lfRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
  return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}
int lfWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
  return realOf(file)->pMethods->xWrite(realOf(file), buffer, amount, offset);
}
int lfTruncate(sqlite3_file* file, sqlite3_int64 size) {
  return realOf(file)->pMethods->xTruncate(realOf(file), size);
}
int lfSync(sqlite3_file* file, int flags) { return realOf(file)->pMethods->xSync(realOf(file), flags); }
int lfFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

// Every level holds the lock file: SHARED takes it, RESERVED, PENDING and
// EXCLUSIVE only raise the level this connection records.
int lfLock(sqlite3_file* file, int level) {
  LockedFile* f = lockedOf(file);
  if (level <= f->level) return SQLITE_OK;
  if (!f->path) return SQLITE_IOERR_LOCK;  // SQLite locks main databases only
  if (f->level == SQLITE_LOCK_NONE) {
    if (const int rc = takeLockFile(f); rc != SQLITE_OK) return rc;
  }
  f->level = level;
  return SQLITE_OK;
}

// Down to SHARED keeps the lock file; NONE removes it. Where it cannot be
// removed, the connection is down to NONE all the same (SQLite takes it so
// whatever this answers), and the process keeps the file as its own.
int lfUnlock(sqlite3_file* file, int level) {
  LockedFile* f = lockedOf(file);
  if (level >= f->level) return SQLITE_OK;
  int rc = SQLITE_OK;
  if (level == SQLITE_LOCK_NONE && f->path) rc = giveUpLockFile(f);
  f->level = level;
  return rc;
}

// Whether another connection holds RESERVED or more. While this one holds
// the lock file no other holds anything, so a journal found then is hot
// (its writer is gone) and SQLite rolls it back.
int lfCheckReservedLock(sqlite3_file* file, int* reserved) {
  LockedFile* f = lockedOf(file);
  if (f->level > SQLITE_LOCK_SHARED) {
    *reserved = 1;
  } else if (f->level == SQLITE_LOCK_SHARED) {
    *reserved = 0;
  } else {
    *reserved = f->path && ::access((std::string(f->path) + ".lock").c_str(), F_OK) == 0;
  }
  return SQLITE_OK;
}

int lfFileControl(sqlite3_file* file, int op, void* arg) {
  LockedFile* f = lockedOf(file);
  switch (op) {
    case SQLITE_FCNTL_VFSNAME:
      *static_cast<char**>(arg) = sqlite3_mprintf("%s", kName);
      return SQLITE_OK;
    case SQLITE_FCNTL_LOCKSTATE:
      *static_cast<int*>(arg) = f->level;
      return SQLITE_OK;
    default: return f->real->pMethods->xFileControl(f->real, op, arg);
  }
}

int lfSectorSize(sqlite3_file* file) { return realOf(file)->pMethods->xSectorSize(realOf(file)); }
int lfDeviceCharacteristics(sqlite3_file* file) {
  return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}

// Version 1: no shared memory (SQLite then keeps WAL off unless in
// exclusive locking mode) and no memory mapping.
const sqlite3_io_methods kMethods = {
    1, lfClose, lfRead, lfWrite, lfTruncate, lfSync, lfFileSize, lfLock, lfUnlock, lfCheckReservedLock,
    lfFileControl, lfSectorSize, lfDeviceCharacteristics,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// ---- the VFS's methods: the unix VFS's, but for opening ----

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  LockedFile* f = lockedOf(file);
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
  f->path = (flags & SQLITE_OPEN_MAIN_DB) != 0 ? name : nullptr;
  f->level = SQLITE_LOCK_NONE;
  std::memset(f->real, 0, static_cast<std::size_t>(gUnix->szOsFile));
  const int rc = gUnix->xOpen(gUnix, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK) {
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    return rc;
  }
  f->base.pMethods = &kMethods;
  return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs*, const char* name, int syncDir) { return gUnix->xDelete(gUnix, name, syncDir); }
int vfsAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return gUnix->xAccess(gUnix, name, flags, out); }
int vfsFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return gUnix->xFullPathname(gUnix, name, size, out);
}
void* vfsDlOpen(sqlite3_vfs*, const char* name) { return gUnix->xDlOpen(gUnix, name); }
void vfsDlError(sqlite3_vfs*, int size, char* out) { gUnix->xDlError(gUnix, size, out); }
void (*vfsDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return gUnix->xDlSym(gUnix, handle, symbol); }
void vfsDlClose(sqlite3_vfs*, void* handle) { gUnix->xDlClose(gUnix, handle); }
int vfsRandomness(sqlite3_vfs*, int size, char* out) { return gUnix->xRandomness(gUnix, size, out); }
int vfsSleep(sqlite3_vfs*, int microseconds) { return gUnix->xSleep(gUnix, microseconds); }
int vfsCurrentTime(sqlite3_vfs*, double* now) { return gUnix->xCurrentTime(gUnix, now); }
int vfsGetLastError(sqlite3_vfs*, int size, char* out) { return gUnix->xGetLastError(gUnix, size, out); }
int vfsCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) { return gUnix->xCurrentTimeInt64(gUnix, now); }

void registerVFS() {
  gUnix = sqlite3_vfs_find("unix");
  if (!gUnix) return;
  gVFS = sqlite3_vfs{};
  gVFS.iVersion = 2;
  gVFS.szOsFile = static_cast<int>(kRealOffset) + gUnix->szOsFile;
  gVFS.mxPathname = gUnix->mxPathname;
  gVFS.zName = kName;
  gVFS.xOpen = vfsOpen;
  gVFS.xDelete = vfsDelete;
  gVFS.xAccess = vfsAccess;
  gVFS.xFullPathname = vfsFullPathname;
  gVFS.xDlOpen = vfsDlOpen;
  gVFS.xDlError = vfsDlError;
  gVFS.xDlSym = vfsDlSym;
  gVFS.xDlClose = vfsDlClose;
  gVFS.xRandomness = vfsRandomness;
  gVFS.xSleep = vfsSleep;
  gVFS.xCurrentTime = vfsCurrentTime;
  gVFS.xGetLastError = vfsGetLastError;
  gVFS.xCurrentTimeInt64 = vfsCurrentTimeInt64;
  if (sqlite3_vfs_register(&gVFS, 0) != SQLITE_OK) gUnix = nullptr;
}

}  // namespace

const char* lockFileVFS() {
  std::call_once(gRegistered, registerVFS);
  return gUnix ? kName : nullptr;
}

void setLockFileRemovalFaultForTesting(std::function<int(const std::string& lockPath)> fault) {
  MutexLock hold(gHookMutex);
  gHooks->removalFault = std::move(fault);
}

void setLockFileLookFaultForTesting(std::function<int(const std::string& lockPath)> fault) {
  MutexLock hold(gHookMutex);
  gHooks->lookFault = std::move(fault);
}

void setLockLookedAtInTurnHookForTesting(std::function<void()> hook) {
  MutexLock hold(gHookMutex);
  gHooks->lookedInTurn = std::move(hook);
}

void setBreakerTurnFolderForTesting(const std::string& folder) {
  MutexLock hold(gHookMutex);
  gHooks->turnFolder = folder;
}

void removeAbandonedLockTemporaries(const std::string& databasePath) {
  removeFilesOfEndedOwners(directoryOf(databasePath), temporaryPrefix(databasePath));
}

}  // namespace pf::sqlite_internal
