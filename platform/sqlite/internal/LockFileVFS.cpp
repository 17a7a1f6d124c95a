#include "platform/sqlite/internal/LockFileVFS.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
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
  dev_t device;        // the lock file this connection made
  ino_t inode;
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

// ---- taking and giving up the lock file ----

enum class Link { Taken, Held, Failed };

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
      const std::string self = "/proc/self/fd/" + std::to_string(fd);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lock.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        ::close(fd);
        f->device = st.st_dev;
        f->inode = st.st_ino;
        return Link::Taken;
      }
      if (errno == EEXIST) {
        ::close(fd);
        return Link::Held;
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
  Link result = Link::Failed;
  if (written) {
    if (::link(name.c_str(), lock.c_str()) == 0) {
      result = Link::Taken;
    } else {
      const int err = errno;
      // Over NFS a link() whose reply was lost answers EEXIST on its
      // retry: two names on the temporary say it was made.
      struct stat now {};
      if (::stat(name.c_str(), &now) == 0 && now.st_nlink == 2) {
        result = Link::Taken;
      } else {
        result = err == EEXIST ? Link::Held : Link::Failed;
      }
    }
  }
  ::unlink(name.c_str());
  if (result == Link::Taken) {
    f->device = st.st_dev;
    f->inode = st.st_ino;
  }
  return result;
}

// What is at a lock file: its identity and its owner (none when it holds
// no whole stamp, e.g. a folder that SQLite's dotfile VFS made).
struct LockFacts {
  dev_t device = 0;
  ino_t inode = 0;
  std::optional<ProcessOwner> owner;
};

// Nothing when there is no lock file.
std::optional<LockFacts> readLock(const std::string& lock) {
  const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return LockFacts{};
  }
  LockFacts facts;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < 4096) {
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    ssize_t n = 0;
    do {
      n = ::pread(fd, text.data(), text.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n == st.st_size) facts.owner = ProcessOwner::fromStamp(text);
  }
  ::close(fd);
  return facts;
}

// One breaker at a time on this machine for `lock`: a socket bound to a
// name of the abstract namespace, which the kernel frees when its process
// ends however it ends. -1 while another process (or connection) holds it;
// -2 where no such socket can be made.
int takeBreakerTurn(const std::string& lock) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : lock) {
    h ^= c;
    h *= 1099511628211ull;
  }
  char name[80];
  const int length = std::snprintf(name, sizeof name, "brenoxa-lock-break-%u-%016llx", static_cast<unsigned>(::getuid()),
                                   static_cast<unsigned long long>(h));
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -2;
  sockaddr_un address {};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name, static_cast<std::size_t>(length));
  const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return fd;
  const int err = errno;
  ::close(fd);
  return err == EADDRINUSE ? -1 : -2;
}

// Puts the file at `taken` back at `lock`, unless a lock file is there.
void putBack(const std::string& taken, const std::string& lock) {
  if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, lock.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno == EINVAL || errno == ENOSYS) {
    if (::link(taken.c_str(), lock.c_str()) == 0) ::unlink(taken.c_str());
  }
}

// Test hook: runs after each look at a lock file in a breaker's turn,
// before its owner is judged.
Mutex gHookMutex;
NoDestructor<std::function<void()>> gLookedInTurn PF_GUARDED_BY(gHookMutex);

void lookedInTurn() {
  std::function<void()> hook;
  {
    MutexLock hold(gHookMutex);
    hook = *gLookedInTurn;
  }
  if (hook) hook();
}

enum class Found { None, Abandoned, Other };

// What is at `lock`: no lock file, a lock file whose owner is proven ended
// (its facts and that owner's fate in `*facts` and `*fate`), or another.
// The file is read again once its owner is judged: a file opened before its
// owner removed it may name an owner that has ended since, yet it is no
// longer the lock, which a live owner may hold by now. A file naming an
// ended owner that is at `lock` after the judgement is abandoned: an ended
// owner removes nothing, and breakers take turns.
Found findAbandoned(const std::string& lock, bool inTurn, LockFacts* facts, OwnerFate* fate) {
  const std::optional<LockFacts> read = readLock(lock);
  if (!read) return Found::None;
  if (inTurn) lookedInTurn();
  if (!read->owner) return Found::Other;
  *fate = judgeOwner(*read->owner);
  if (!hasEnded(*fate)) return Found::Other;
  std::optional<LockFacts> again = readLock(lock);
  if (!again) return Found::None;
  if (!again->owner || again->owner->stamp() != read->owner->stamp()) return Found::Other;
  *facts = std::move(*again);
  return Found::Abandoned;
}

// Removes the lock file at `lock` when its owner is proven ended; whether
// there may be no lock file now (it was removed, or was gone already).
bool breakIfAbandoned(const std::string& databasePath, const std::string& lock) {
  LockFacts facts;
  OwnerFate fate = OwnerFate::Alive;
  const Found seen = findAbandoned(lock, false, &facts, &fate);
  if (seen != Found::Abandoned) return seen == Found::None;
  const int turn = takeBreakerTurn(lock);
  if (turn == -1) return false;  // another is breaking it: busy until it has
  // Found again in our turn: another breaker may have removed it and a live
  // owner taken its place since.
  const Found found = findAbandoned(lock, true, &facts, &fate);
  bool removed = found == Found::None;
  if (found == Found::Abandoned) {
    // Moved aside first and looked at there: what is removed names the very
    // owner judged, even where a breaker of another machine's view (or of
    // another network namespace, which has its own turns) races with us.
    const std::string dir = directoryOf(databasePath);
    std::string aside = ownedFilePattern(dir, temporaryPrefix(databasePath));
    std::vector<char> buffer(aside.begin(), aside.end());
    buffer.push_back('\0');
    const int placeholder = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (placeholder >= 0) {
      ::close(placeholder);
      aside = buffer.data();
      std::optional<LockFacts> moved;
      if (::rename(lock.c_str(), aside.c_str()) != 0) {
        removed = errno == ENOENT;
        ::unlink(aside.c_str());
      } else if ((moved = readLock(aside)) && moved->owner && moved->owner->stamp() == facts.owner->stamp()) {
        ::unlink(aside.c_str());
        removed = true;
        pf::log("SQLiteFile: broke the lock of " + databasePath + " left by process " +
                std::to_string(facts.owner->pid) + " of this machine: " + describe(fate) +
                "; its journal, if any, is rolled back");
      } else {
        putBack(aside, lock);
      }
    }
  }
  if (turn >= 0) ::close(turn);
  return removed;
}

// ---- lock files this process could not remove ----

// A lock file this process made and then failed to remove (unlink() failed,
// e.g. with EIO on a soft NFS mount). Its stamp still names this process,
// so no other breaks it while the process runs, and no connection of this
// process would get past it: the process keeps knowing it as its own. The
// next connection of this process to lock that database takes it up again;
// each unlock and close on the database tries again to remove it. A forked
// child is not its owner.
struct LeftLock {
  std::string lock;
  dev_t device = 0;
  ino_t inode = 0;
  pid_t pid = 0;
  bool held = false;  // taken up again by a connection
};

Mutex gLeftMutex;
struct LeftLocks {
  std::vector<LeftLock> files PF_GUARDED_BY(gLeftMutex);
  std::function<int(const std::string&)> removalFault PF_GUARDED_BY(gLeftMutex);
};
// Never destroyed: a connection on another thread may still unlock while
// the process exits.
NoDestructor<LeftLocks> gLeft;

// unlink() of a lock file, or the test's fault: 0, or -1 with errno set.
int removeLockFile(const std::string& lock) {
  std::function<int(const std::string&)> fault;
  {
    MutexLock hold(gLeftMutex);
    fault = gLeft->removalFault;
  }
  if (const int injected = fault ? fault(lock) : 0; injected != 0) {
    errno = injected;
    return -1;
  }
  return ::unlink(lock.c_str());
}

bool sameFile(const std::string& path, dev_t device, ino_t inode) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Records the lock file left at `lock`; whether it is newly left (a file
// taken up again and left once more was said already).
bool keepLeftLock(const std::string& lock, dev_t device, ino_t inode) {
  MutexLock hold(gLeftMutex);
  for (LeftLock& left : gLeft->files) {
    if (left.lock == lock && left.device == device && left.inode == inode && left.pid == ::getpid()) {
      left.held = false;
      return false;
    }
  }
  gLeft->files.push_back(LeftLock{lock, device, inode, ::getpid(), false});
  return true;
}

// The file at `lock` (device, inode) is no longer this process's.
void forgetLeftLock(const std::string& lock, dev_t device, ino_t inode) {
  MutexLock hold(gLeftMutex);
  std::erase_if(gLeft->files, [&](const LeftLock& left) {
    return left.lock == lock && left.device == device && left.inode == inode;
  });
}

// This process has just made a new lock file at `lock`: what it left there
// is gone.
void forgetLeftLocksAt(const std::string& lock) {
  MutexLock hold(gLeftMutex);
  std::erase_if(gLeft->files, [&](const LeftLock& left) { return left.lock == lock && !left.held; });
}

// Takes up the lock file this process left at `lock`, if it is there still,
// for `f`; whether it did.
bool takeUpLeftLock(LockedFile* f, const std::string& lock) {
  MutexLock hold(gLeftMutex);
  const pid_t self = ::getpid();
  for (auto it = gLeft->files.begin(); it != gLeft->files.end(); ++it) {
    if (it->lock != lock || it->pid != self || it->held) continue;
    // The very file, naming this process (not another's file made since
    // under a reused inode number, should it have been removed by hand).
    const std::optional<LockFacts> facts = readLock(lock);
    const bool ours = sameFile(lock, it->device, it->inode) && facts && facts->owner &&
                      facts->device == it->device && facts->inode == it->inode &&
                      facts->owner->tag() == ProcessOwner::current().tag();
    if (!ours) {
      gLeft->files.erase(it);
      return false;
    }
    it->held = true;
    f->device = it->device;
    f->inode = it->inode;
    return true;
  }
  return false;
}

// Tries again to remove the lock files this process left at `lock` that no
// connection holds.
void removeLeftLocks(const std::string& lock) {
  MutexLock hold(gLeftMutex);
  std::function<int(const std::string&)> fault = gLeft->removalFault;
  std::erase_if(gLeft->files, [&](const LeftLock& left) {
    if (left.lock != lock || left.held || left.pid != ::getpid()) return false;
    if (!sameFile(lock, left.device, left.inode)) return true;
    if (const int injected = fault ? fault(lock) : 0; injected != 0) return false;
    return ::unlink(lock.c_str()) == 0 || errno == ENOENT;
  });
}

int takeLockFile(LockedFile* f) {
  const std::string lock = std::string(f->path) + ".lock";
  if (takeUpLeftLock(f, lock)) return SQLITE_OK;
  // A few rounds: a lock that is broken may be taken by another at once.
  for (int round = 0; round < 3; ++round) {
    switch (linkStamp(f, lock)) {
      case Link::Taken:
        forgetLeftLocksAt(lock);
        return SQLITE_OK;
      case Link::Failed: return SQLITE_IOERR_LOCK;
      case Link::Held: break;
    }
    if (!breakIfAbandoned(f->path, lock)) return SQLITE_BUSY;
  }
  return SQLITE_BUSY;
}

// SQLITE_OK, or SQLITE_IOERR_UNLOCK when the lock file stays (this process
// then keeps it as its own: see LeftLocks).
int giveUpLockFile(LockedFile* f) {
  const std::string lock = std::string(f->path) + ".lock";
  removeLeftLocks(lock);
  int rc = SQLITE_OK;
  // Only the file this connection made: a live owner's lock is never
  // broken, so it is still there, unless removed by hand.
  struct stat st {};
  if (::lstat(lock.c_str(), &st) == 0 && st.st_dev == f->device && st.st_ino == f->inode &&
      removeLockFile(lock) != 0 && errno != ENOENT) {
    const int err = errno;
    if (keepLeftLock(lock, f->device, f->inode)) {
      pf::log("SQLiteFile: the lock file " + lock + " could not be removed (" + std::strerror(err) +
              "): this process keeps it as its own, takes it up again at its next use of the database and "
              "removes it then");
    }
    rc = SQLITE_IOERR_UNLOCK;
  } else {
    forgetLeftLock(lock, f->device, f->inode);
  }
  f->device = 0;
  f->inode = 0;
  return rc;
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
  f->device = 0;
  f->inode = 0;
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
  MutexLock hold(gLeftMutex);
  gLeft->removalFault = std::move(fault);
}

void setLockLookedAtInTurnHookForTesting(std::function<void()> hook) {
  MutexLock hold(gHookMutex);
  *gLookedInTurn = std::move(hook);
}

void removeAbandonedLockTemporaries(const std::string& databasePath) {
  removeFilesOfEndedOwners(directoryOf(databasePath), temporaryPrefix(databasePath));
}

}  // namespace pf::sqlite_internal
