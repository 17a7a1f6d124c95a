#include "platform/sqlite/internal/LockFileVFS.h"

#include <fcntl.h>
#include <pthread.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeptFiles.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/ProcessOwner.h"
#include "platform/sqlite/internal/BreakerTurns.h"

namespace pf::sqlite_internal {

namespace {

constexpr const char* kName = "brenoxa-lockfile";

// SQLite's unix VFS, which does all but the locking; set once.
sqlite3_vfs* gUnix = nullptr;
sqlite3_vfs gVFS;
std::once_flag gRegistered;

// 128 random bits as 32 lower-case hex digits, and a NUL.
constexpr std::size_t kTokenSize = 33;

// Our file: the unix VFS's file follows it in the same allocation.
struct LockedFile {
  sqlite3_file base;   // pMethods: kMethods
  sqlite3_file* real;  // the unix VFS's file
  const char* path;    // a main database's name (SQLite keeps it until xClose); else null
  int level;           // SQLite's lock level; above SQLITE_LOCK_NONE it holds a lock file
  char token[kTokenSize];  // this connection's token, in the lock files it makes
  char held[kTokenSize];   // above SQLITE_LOCK_NONE: the connection token of the file it holds
  bool madeHeld;           // it made that file (rather than took up one left)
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

// Fills `out` with a new token from the system's random source: getrandom(),
// or its device where the kernel has no such call. Tokens alone tell whose a
// lock file is, so none is ever made up from anything else: where neither
// source gives, the answer is the device's errno and `out` is left empty.
int makeToken(char (&out)[kTokenSize]) {
  out[0] = '\0';
  unsigned char bytes[16] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof bytes) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    for (got = 0; got < sizeof bytes;) {
      const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int err = n < 0 ? errno : EIO;
        ::close(fd);
        return err;
      }
      got += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }
  for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(out + 2 * i, 3, "%02x", bytes[i]);
  return 0;
}

bool isToken(const std::string& s) {
  if (s.size() != kTokenSize - 1) return false;
  for (const char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// This process's token: set as the VFS is registered; a forked child makes
// its own before it runs anything (see afterForkInChild). Empty where no
// random token could be had: then no database is opened here, and a
// connection a forked child carries over takes no lock file (takeLockFile).
char gProcessToken[kTokenSize];

bool haveProcessToken() { return gProcessToken[0] != '\0'; }

// How long a breaker that can have no turn lets an abandoned lock stand
// unchanged before it moves it aside, and how often it looks meanwhile: the
// wait is far longer than a turn-holder takes from its judgement of the
// lock to its move (two looks at the file, one at /proc, a file made and a
// rename), so that it does not take the lock from under one that judged it
// first.
constexpr double kNoTurnWaitSeconds = 2.0;
constexpr double kNoTurnLookEverySeconds = 0.05;

// ---- what the process shares between its connections ----

Mutex gMutex;
struct Shared {
  // The connection tokens of this process's lock files that a connection
  // holds, or is making, taking up or removing (see "this process's lock
  // files" below).
  std::set<std::string> claimed;
  // The databases for which the log has said that no breaker's turn can be
  // had, and those for which it has said that an abandoned lock is not
  // broken because the database cannot be looked at.
  std::set<std::string> saidNoTurn;
  std::set<std::string> saidCannotLook;
  // The turn files of other users that the log has named as held, and the
  // databases for which it has said this process has no token to lock with.
  std::set<std::string> saidOthersTurnHeld;
  std::set<std::string> saidNoToken;
  // The lock files a connection of this process waits on, to break them
  // without a turn: one connection at a time.
  std::set<std::string> waitedOn;
  // Test hooks.
  double noTurnWait = kNoTurnWaitSeconds;
  std::function<void()> lookedInTurn;
  std::function<void()> judgedInTurn;
  std::function<void()> movedAside;
  std::function<int(const std::string&)> removalFault;
  std::function<int(const std::string&)> lookFault;
};
// Never destroyed: a connection on another thread may still unlock while
// the process exits.
NoDestructor<Shared> gShared PF_GUARDED_BY(gMutex);

// A fork never finds the mutex held by a thread that the child lacks: it is
// held only for a table's update, never across file I/O, and taken around
// the fork.
void beforeFork() PF_NO_THREAD_SAFETY_ANALYSIS { gMutex.lock(); }
void afterForkInParent() PF_NO_THREAD_SAFETY_ANALYSIS { gMutex.unlock(); }
// The child is a process of its own: another token, and none of its
// parent's lock files is its.
void afterForkInChild() PF_NO_THREAD_SAFETY_ANALYSIS {
  makeToken(gProcessToken);  // empty where none can be had: see vfsOpen
  gShared->claimed.clear();
  gShared->waitedOn.clear();
  gMutex.unlock();
}

// The errno a test injects into a removal of, or a look at, the lock file
// at `lock`; 0 for none.
int injectedFault(std::function<int(const std::string&)> Shared::*which, const std::string& lock) {
  std::function<int(const std::string&)> fault;
  {
    MutexLock hold(gMutex);
    fault = (*gShared).*which;
  }
  return fault ? fault(lock) : 0;
}

void runHook(std::function<void()> Shared::*which) {
  std::function<void()> hook;
  {
    MutexLock hold(gMutex);
    hook = (*gShared).*which;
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
  int error = 0;     // Unreadable: why
  std::string text;  // Read: its bytes ("" for a symbolic link, a folder, ...)
  // Read, a regular file: which file it is and when it last changed (a
  // rename or a link changes it too).
  dev_t device = 0;
  ino_t inode = 0;
  struct timespec changed {};
  // The owner a whole stamp names, and its tokens ("" without).
  std::optional<ProcessOwner> owner;
  std::string process;
  std::string connection;
};

// The token on the line "<key>=" of a stamp; "" without one.
std::string tokenIn(const std::string& text, const std::string& key) {
  const std::string lines = "\n" + text;
  const auto at = lines.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const auto begin = at + key.size() + 2;
  const std::string value = lines.substr(begin, lines.find('\n', begin) - begin);
  return isToken(value) ? value : "";
}

LockFacts readLock(const std::string& lock) {
  LockFacts facts;
  int fd = -1;
  if (const int injected = injectedFault(&Shared::lookFault, lock); injected != 0) {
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
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
    facts.changed = st.st_ctim;
    facts.owner = ProcessOwner::fromStamp(text);
    facts.process = tokenIn(text, "process-token");
    facts.connection = tokenIn(text, "connection-token");
    facts.text = std::move(text);
  }
  ::close(fd);
  return facts;
}

// Whether the look found a lock file of this process. Nothing is this
// process's while it has no token of its own: an empty one would match every
// file that carries none.
bool isMine(const LockFacts& facts) {
  return haveProcessToken() && facts.state == LockFacts::State::Read && facts.owner &&
         facts.process == gProcessToken && !facts.connection.empty();
}

// ---- this process's lock files ----
//
// A lock file carries its process's token and its connection's. Only this
// process knows its own, so a file that carries it is this process's: no
// other process takes it for its own, whatever /proc shows and however the
// path is spelt, and none removes it while this process runs (a breaker
// removes only a file whose owner is proven ended, and checks it is the
// very file judged). Within the process, a connection token is claimed in
// a table for as long as one connection holds, links, takes up or removes a
// file that carries it; the file is looked at again once claimed. So no two
// connections hold one file, and none removes a file another holds. A file
// of this process that no connection claims (its removal, or a look at it,
// failed) is taken up by the next connection to lock and goes as it
// unlocks, or goes at a close. The table is changed under the mutex, which
// no file I/O is done under.

// Claims `token` for the caller; false while another connection of this
// process has it.
bool claim(const std::string& token) {
  MutexLock hold(gMutex);
  return gShared->claimed.insert(token).second;
}

void release(const std::string& token) {
  MutexLock hold(gMutex);
  gShared->claimed.erase(token);
}

// Removes the lock file at `lock` if it is this process's file of
// connection token `token` (claimed by the caller); whether no such file
// is there now. Otherwise `*why` says why it stays.
bool removeOwnLockFile(const std::string& lock, const std::string& token, std::string* why) {
  const LockFacts facts = readLock(lock);
  if (facts.state == LockFacts::State::Gone) return true;
  if (facts.state == LockFacts::State::Unreadable) {
    *why = std::string("it could not be read: ") + std::strerror(facts.error);
    return false;
  }
  if (!isMine(facts) || facts.connection != token) return true;  // not this file any more
  int err = injectedFault(&Shared::removalFault, lock);
  if (err == 0) {
    if (::unlink(lock.c_str()) == 0) return true;
    err = errno;
  }
  if (err == ENOENT) return true;
  *why = std::strerror(err);
  return false;
}

// Removes a lock file of this process at `lock` that no connection holds
// (at a close: one whose removal failed before).
void removeLeftLockFile(const std::string& lock) {
  const LockFacts facts = readLock(lock);
  if (!isMine(facts) || !claim(facts.connection)) return;
  std::string why;
  removeOwnLockFile(lock, facts.connection, &why);
  release(facts.connection);
}

// ---- taking a lock file ----

enum class Link { Taken, Held, Failed };

// Links the stamped file `from` (open as `fd`, or by its name where fd is
// -1) at `lock`.
Link linkFile(int fd, const std::string& from, const std::string& lock) {
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, lock.c_str(), AT_SYMLINK_FOLLOW) == 0) return Link::Taken;
    return errno == EEXIST ? Link::Held : Link::Failed;
  }
  if (::link(from.c_str(), lock.c_str()) == 0) return Link::Taken;
  const int err = errno;
  // Over NFS a link() whose reply was lost answers EEXIST on its retry:
  // two names on the temporary say it was made.
  struct stat now {};
  if (::stat(from.c_str(), &now) == 0 && now.st_nlink == 2) return Link::Taken;
  return err == EEXIST ? Link::Held : Link::Failed;
}

// Puts a lock file of `f` at `lock` in one step: its stamp is written first
// to a file without a name (O_TMPFILE) or, where the file system has none,
// to a temporary named after its owner, then linked; link() fails with
// EEXIST while a lock file exists. A kill at any step leaves either no lock
// file or a whole one. The caller has claimed f's token.
Link linkStamp(LockedFile* f, const std::string& lock) {
  const std::string stamp = ProcessOwner::current().stamp() + "process-token=" + gProcessToken +
                            "\nconnection-token=" + f->token + "\n";
  const std::string dir = directoryOf(f->path);
  int fd = FileManager::openUnnamedFile(dir, 0644);
  if (fd >= 0) {
    if (writeAll(fd, stamp)) {
      const Link result = linkFile(fd, "", lock);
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
  bool written = ::fchmod(fd, 0644) == 0 && writeAll(fd, stamp);
  // Closed before it is linked: a network file system's other clients
  // then see the whole stamp.
  written = ::close(fd) == 0 && written;
  const Link result = written ? linkFile(-1, name, lock) : Link::Failed;
  ::unlink(name.c_str());
  return result;
}

void hold(LockedFile* f, const std::string& token, bool made) {
  std::snprintf(f->held, sizeof f->held, "%s", token.c_str());
  f->madeHeld = made;
}

// ---- breaking an abandoned lock ----

enum class Found { None, Abandoned, Other };

// What `read`, a look at `lock`, shows: no lock file, a lock file whose
// owner is proven ended (the file as read again in `*judged`, that owner's
// fate in `*fate`), or another. The file is read again once its owner is
// judged: a file opened before its owner removed it may name an owner that
// has ended since, yet it is no longer the lock, which a live owner may
// hold by now.
Found findAbandoned(const std::string& lock, const LockFacts& read, LockFacts* judged, OwnerFate* fate) {
  if (read.state == LockFacts::State::Gone) return Found::None;
  if (!read.owner) return Found::Other;
  *fate = judgeOwner(*read.owner);
  if (!hasEnded(*fate)) return Found::Other;
  LockFacts again = readLock(lock);
  if (again.state == LockFacts::State::Gone) return Found::None;
  if (again.state != LockFacts::State::Read || again.text != read.text) return Found::Other;
  *judged = std::move(again);
  return Found::Abandoned;
}

// Removes the lock file at `lock` only if it is the very file judged: it is
// moved aside to a name of this process's own, looked at there, removed
// when it is the same file with the same stamp (its tokens the same), and
// put back otherwise.
// Putting back (KeptFiles::putBack) does not replace a lock file made
// meanwhile where the file system has a rename that does not replace, or
// hard links: that one stays, and the one moved aside, no lock any more,
// goes. A lock file that the breaker may not link (another user's, under
// fs.protected_hardlinks) goes back as a copy of its bytes and mode that is
// the breaker's: the same lock, since which process and connection hold a
// lock is read from its stamp alone, so its holder takes it for its own and
// removes it. Nothing here asks a lock file's owner; its inode and change
// time differ, as the change time does after any putting back, so a
// breaker with no turn that waits on it finds it changed and leaves it for
// now (awaitUnchanged). (In a sticky folder a breaker who is not root moves
// another user's lock aside only where the folder is its user's; the
// holder then cannot remove the copy, which stays, honoured, until a
// breaker of that user finds the holder ended and breaks it.) Only on a
// file system with neither, or where no copy can be written or linked (a
// full disk or quota, an I/O error), does putting back look first and then
// rename: a lock file made between the look and the rename is replaced.
//
// So no removal reaches a lock file made after the judgement, yet a live
// lock can still be moved aside: by a breaker whose judgement was overtaken
// by another breaker, one it shares no turn with, that broke the same lock
// and took the database between this one's judgement and its move. It is
// put back at once, unread (another inode than the judged one). Should a
// third process take the free path in that instant, or this breaker be
// killed while the lock is aside, a second writer works beside the holder:
// the holder's commit may fail with an I/O error and the database be left
// damaged. (Where a third took it, the lock moved aside then goes, as above;
// where putting back replaces, the third's may be replaced instead.) Breakers share no turn where one can have
// none, or where either takes its turns only in folders of its own (a /tmp
// and a /dev/shm of its own, or a private /tmp where /dev/shm is refused).
// A breaker with no turn moves a lock only once it has stood unchanged for
// the wait (kNoTurnWaitSeconds; breakIfAbandoned), so a live lock is
// moved aside only by:
// - a turn-holder stalled (descheduled, stopped, its file system hung)
//   between its judgement and its move for longer than the wait, or whose
//   judgement fell in the instant before the other's move and which is
//   stalled across the other's taking of the lock;
// - a breaker with no turn stalled between its last look and its move while
//   a turn-holder, which does not wait, broke the lock and took it;
// - either of two breakers that share no turn because one of them takes its
//   turns only in folders of its own, stalled between its judgement and its
//   move.
// Whether there may be no lock file now.
bool removeJudged(const std::string& databasePath, const std::string& lock, const LockFacts& judged,
                  OwnerFate fate) {
  std::string aside = ownedFilePattern(directoryOf(databasePath), temporaryPrefix(databasePath));
  std::vector<char> buffer(aside.begin(), aside.end());
  buffer.push_back('\0');
  const int placeholder = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (placeholder < 0) return false;
  ::close(placeholder);
  aside = buffer.data();
  const bool renamed = ::rename(lock.c_str(), aside.c_str()) == 0;
  const int err = errno;
  if (renamed) runHook(&Shared::movedAside);
  // Another file than the one judged (a lock made meanwhile, of a live
  // writer) goes back before it is even read: while it is away from its
  // path, a second writer may take the database, and a kill of this process
  // leaves it away.
  struct stat movedFile {};
  if (renamed && ::lstat(aside.c_str(), &movedFile) == 0 &&
      (movedFile.st_dev != judged.device || movedFile.st_ino != judged.inode)) {
    KeptFiles::putBack(aside, lock);
    return false;
  }
  const LockFacts moved = readLock(aside);
  if (moved.state != LockFacts::State::Read) {
    // Unknown: the name stays, swept once this process has ended.
    if (renamed) KeptFiles::putBack(aside, lock);
    return false;
  }
  if (!renamed && moved.text.empty()) {
    // Still the placeholder. (Over NFS a rename whose reply was lost
    // answers ENOENT on its retry: the placeholder is then the lock file.)
    ::unlink(aside.c_str());
    return err == ENOENT;
  }
  if (moved.text != judged.text) {
    KeptFiles::putBack(aside, lock);
    return false;
  }
  // Should this fail, the name is this process's: swept once it has ended.
  ::unlink(aside.c_str());
  pf::log("SQLiteFile: broke the lock of " + databasePath + " left by process " + std::to_string(judged.owner->pid) +
          " of this machine: " + describe(fate) + "; its journal, if any, is rolled back");
  return true;
}

// Whether `key` (a database, or a file) is new to the table `said` (and now
// in it): the log says a thing once for each.
bool firstTime(std::set<std::string> Shared::*said, const std::string& key) {
  MutexLock hold(gMutex);
  return ((*gShared).*said).insert(key).second;
}

void sayNoTurnOnce(const std::string& databasePath, const std::string& why) {
  if (!firstTime(&Shared::saidNoTurn, databasePath)) return;
  pf::log("SQLiteFile: no breaker's turn can be had for " + databasePath + " (" + why +
          "): an abandoned lock of it is broken all the same, once it has stood unchanged for a while, and removed only "
          "once moved aside and found to be the file judged");
}

void sayOthersTurnHeldOnce(const std::string& databasePath, const std::string& turnFile) {
  if (!firstTime(&Shared::saidOthersTurnHeld, turnFile)) return;
  pf::log("SQLiteFile: the breakers' turn file " + turnFile + " is another user's and is held: an abandoned lock of " +
          databasePath + " is not broken while it is held");
}

// Whether two looks found the same file, unchanged: neither renamed nor
// linked in between (either changes it).
bool sameFile(const LockFacts& a, const LockFacts& b) {
  return a.state == LockFacts::State::Read && b.state == LockFacts::State::Read && a.text == b.text &&
         a.device == b.device && a.inode == b.inode && a.changed.tv_sec == b.changed.tv_sec &&
         a.changed.tv_nsec == b.changed.tv_nsec;
}

// Waits until the abandoned lock `judged` at `lock` has stood unchanged for
// the wait, looking at it now and then: None where it went meanwhile,
// Abandoned where it stood, Other where anything else took its place or a
// look failed. Only one connection of this process waits on a lock at a
// time (Other for the others).
Found awaitUnchanged(const std::string& lock, const LockFacts& judged) {
  double wait = kNoTurnWaitSeconds;
  {
    MutexLock hold(gMutex);
    if (!gShared->waitedOn.insert(lock).second) return Found::Other;
    wait = gShared->noTurnWait;
  }
  const double until = Clock::realMonotonic() + wait;
  Found found = Found::Abandoned;
  for (double left = wait; left > 0; left = until - Clock::realMonotonic()) {
    gUnix->xSleep(gUnix, static_cast<int>(std::min(left, kNoTurnLookEverySeconds) * 1e6) + 1);
    const LockFacts now = readLock(lock);
    runHook(&Shared::lookedInTurn);
    if (!sameFile(now, judged)) {
      found = now.state == LockFacts::State::Gone ? Found::None : Found::Other;
      break;
    }
  }
  MutexLock hold(gMutex);
  gShared->waitedOn.erase(lock);
  return found;
}

void sayCannotLookOnce(const std::string& databasePath, const LockFacts& judged, OwnerFate fate, int err) {
  if (!firstTime(&Shared::saidCannotLook, databasePath)) return;
  pf::log("SQLiteFile: the lock of " + databasePath + " left by process " + std::to_string(judged.owner->pid) +
          " of this machine (" + describe(fate) + ") is not broken: the database cannot be looked at (" +
          std::strerror(err) + "); the database stays locked while it stands");
}

// Removes the lock file at `lock`, which `seen` found, when its owner is
// proven ended, once, in a breakers' turn where one can be had; whether
// there may be no lock file now (it was removed, or was gone already).
bool breakIfAbandoned(const std::string& databasePath, const std::string& lock, const LockFacts& seen) {
  LockFacts judged;
  OwnerFate fate = OwnerFate::Alive;
  const Found found = findAbandoned(lock, seen, &judged, &fate);
  if (found != Found::Abandoned) return found == Found::None;
  // The breakers' turns are named by the database's inode. A database that
  // cannot even be looked at (gone from its path, an I/O error) is no place
  // to break a lock: it stays, and the log says so once.
  struct stat database {};
  if (::stat(databasePath.c_str(), &database) != 0) {
    sayCannotLookOnce(databasePath, judged, fate, errno);
    return false;
  }
  BreakerTurns turns;
  std::string why;
  bool noTurn = false;
  switch (turns.take(database.st_ino, &why)) {
    case BreakerTurns::Result::Taken: break;
    case BreakerTurns::Result::Busy:
      // Another is breaking it: busy until it has. (Another user's file
      // that is held is named once: it may be held for good.)
      if (!why.empty()) sayOthersTurnHeldOnce(databasePath, why);
      return false;
    case BreakerTurns::Result::NoPlace:
      sayNoTurnOnce(databasePath, why);
      noTurn = true;
      break;
  }
  // Judged again in the turn: another breaker may have removed it and a
  // live owner taken its place since.
  const LockFacts inTurn = readLock(lock);
  runHook(&Shared::lookedInTurn);
  const Found inTurnFound = findAbandoned(lock, inTurn, &judged, &fate);
  if (inTurnFound != Found::Abandoned) return inTurnFound == Found::None;
  runHook(&Shared::judgedInTurn);
  // Without a turn, a breaker that judged the lock first may be about to
  // move it: the lock is moved only once it has stood unchanged for longer
  // than such a breaker takes to move it.
  if (noTurn) {
    const Found waited = awaitUnchanged(lock, judged);
    if (waited != Found::Abandoned) return waited == Found::None;
  }
  return removeJudged(databasePath, lock, judged, fate);
}

// ---- taking and giving up the lock ----

enum class Next { Taken, Again, Busy };

// Takes up for `f` the lock file of this process at `lock` whose connection
// token is `token`, where no connection holds it.
Next takeUp(LockedFile* f, const std::string& lock, const std::string& token) {
  if (!claim(token)) return Next::Busy;
  const LockFacts again = readLock(lock);
  if (isMine(again) && again.connection == token) {
    hold(f, token, false);
    return Next::Taken;
  }
  release(token);
  return again.state == LockFacts::State::Gone ? Next::Again : Next::Busy;
}

// A lock file is at `lock`: this process's own that no connection holds is
// taken up by `f`; one whose owner is proven ended is broken.
Next takeUpOrBreak(LockedFile* f, const std::string& lock) {
  const LockFacts facts = readLock(lock);
  if (facts.state == LockFacts::State::Gone) return Next::Again;
  if (isMine(facts)) return takeUp(f, lock, facts.connection);
  return breakIfAbandoned(f->path, lock, facts) ? Next::Again : Next::Busy;
}

int takeLockFile(LockedFile* f) {
  const std::string lock = std::string(f->path) + ".lock";
  // A connection carried over into a forked child that could get no token:
  // no lock file it made could be told from another's.
  if (!haveProcessToken()) {
    if (firstTime(&Shared::saidNoToken, f->path)) {
      pf::log("SQLiteFile: " + std::string(f->path) +
              " is not locked: this process got no token for its lock files from the system's random source");
    }
    return SQLITE_IOERR_LOCK;
  }
  // A few rounds: a lock that is broken may be taken by another at once.
  for (int round = 0; round < 3; ++round) {
    // Claimed before it is linked, so no other connection takes it up.
    if (!claim(f->token)) return SQLITE_BUSY;  // another holds a file this one left
    const Link link = linkStamp(f, lock);
    if (link == Link::Taken) {
      hold(f, f->token, true);
      return SQLITE_OK;
    }
    release(f->token);
    if (link == Link::Failed) return SQLITE_IOERR_LOCK;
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
  const std::string token = f->held;
  f->held[0] = '\0';
  std::string why;
  const bool gone = removeOwnLockFile(lock, token, &why);
  release(token);
  if (gone) return SQLITE_OK;
  // Said once for the file, by the connection that made it.
  if (f->madeHeld) {
    pf::log("SQLiteFile: the lock file " + lock + " could not be removed (" + why +
            "): this process keeps it as its own, takes it up again at its next use of the database and "
            "removes it then");
  }
  return SQLITE_IOERR_UNLOCK;
}

// ---- the file's methods ----

int lfClose(sqlite3_file* file) {
  LockedFile* f = lockedOf(file);
  if (f->path && f->level > SQLITE_LOCK_NONE) {
    giveUpLockFile(f);
  } else if (f->path) {
    removeLeftLockFile(std::string(f->path) + ".lock");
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
  f->held[0] = '\0';
  f->madeHeld = false;
  if (f->path) {
    // Without random tokens no lock file could be told from another's.
    const int err = gProcessToken[0] == '\0' ? 0 : makeToken(f->token);
    if (gProcessToken[0] == '\0' || err != 0) {
      pf::log("SQLiteFile: " + std::string(name) +
              " is not opened: the system's random source gave no token for its lock files (" +
              (err != 0 ? std::strerror(err) : "none for this process") + ")");
      return SQLITE_CANTOPEN;
    }
  }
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
  makeToken(gProcessToken);  // empty where none can be had: see vfsOpen
  ::pthread_atfork(beforeFork, afterForkInParent, afterForkInChild);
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
  MutexLock hold(gMutex);
  gShared->removalFault = std::move(fault);
}

void setLockFileLookFaultForTesting(std::function<int(const std::string& lockPath)> fault) {
  MutexLock hold(gMutex);
  gShared->lookFault = std::move(fault);
}

void setLockLookedAtInTurnHookForTesting(std::function<void()> hook) {
  MutexLock hold(gMutex);
  gShared->lookedInTurn = std::move(hook);
}

void setLockJudgedInTurnHookForTesting(std::function<void()> hook) {
  MutexLock hold(gMutex);
  gShared->judgedInTurn = std::move(hook);
}

void setLockMovedAsideHookForTesting(std::function<void()> hook) {
  MutexLock hold(gMutex);
  gShared->movedAside = std::move(hook);
}

void setNoTurnWaitForTesting(double seconds) {
  MutexLock hold(gMutex);
  gShared->noTurnWait = seconds < 0 ? kNoTurnWaitSeconds : seconds;
}

void removeAbandonedLockTemporaries(const std::string& databasePath) {
  removeFilesOfEndedOwners(directoryOf(databasePath), temporaryPrefix(databasePath));
}

}  // namespace pf::sqlite_internal
