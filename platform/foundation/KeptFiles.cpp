#include "platform/foundation/KeptFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"
#include "platform/foundation/ProcessOwner.h"
#include "platform/foundation/internal/FileCalls.h"

namespace pf {

using files_internal::identityFrom;
using files_internal::lexists;
using files_internal::standardizeSlashes;

namespace {

// ---- kept files held for the run, and the test hooks ----

Mutex gKeptMutex;
struct KeptState {
  // Kept files that exist but could not be read in this run, by path.
  std::set<std::string> heldFiles PF_GUARDED_BY(gKeptMutex);
  std::function<int(const std::string&)> readFault PF_GUARDED_BY(gKeptMutex);
  std::function<int(const std::string&)> lockFault PF_GUARDED_BY(gKeptMutex);
  std::function<void(const std::string&, const std::string&)> beforeRename PF_GUARDED_BY(gKeptMutex);
};
// Never destroyed: a writer on another thread may still ask it while the
// process exits.
NoDestructor<KeptState> gKept;

int injectedReadError(const std::string& path) {
  std::function<int(const std::string&)> fault;
  {
    pf::MutexLock lock(gKeptMutex);
    fault = gKept->readFault;
  }
  return fault ? fault(path) : 0;
}

int injectedLockError(const std::string& path) {
  std::function<int(const std::string&)> fault;
  {
    pf::MutexLock lock(gKeptMutex);
    fault = gKept->lockFault;
  }
  return fault ? fault(path) : 0;
}

// flock() on `fd`, the file at `path`; 0, or -1 with errno set.
int lockFile(int fd, int operation, const std::string& path) {
  if (int injected = injectedLockError(path); injected != 0) {
    errno = injected;
    return -1;
  }
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// The errors of flock() that say the file system keeps no locks at all (an
// NFS mount without a lock manager, some network and FUSE file systems), as
// opposed to a lock that someone else holds.
bool locksUnavailable(int err) {
  switch (err) {
    case ENOLCK:
    case ENOSYS:
    case EOPNOTSUPP:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
      return true;
    default: return false;
  }
}

// Said once a run: where the file system has no locks, writes go on without
// them, the sweep of killed writers' temporaries leaves them, and databases
// lock with lock files (SQLiteFile).
std::atomic<bool> gNoLocksLogged{false};

void noteNoLocks(const std::string& directory, int err) {
  if (gNoLocksLogged.exchange(true)) return;
  pf::log("FileManager: file locks are not available in " + directory + " (" + std::strerror(err) +
          "): files there are written without them, temporaries of interrupted writes there are kept, "
          "and databases there lock with lock files");
}

// fileLocksAvailable's answers, by directory, and its test hook.
Mutex gProbeMutex;
NoDestructor<std::map<std::string, bool>> gProbed PF_GUARDED_BY(gProbeMutex);
struct ProbeHooks {
  std::function<void(const std::string&)> step;
};
NoDestructor<ProbeHooks> gProbeHooks PF_GUARDED_BY(gProbeMutex);

void probeStep(const std::string& step) {
  std::function<void(const std::string&)> hook;
  {
    pf::MutexLock lock(gProbeMutex);
    hook = gProbeHooks->step;
  }
  if (hook) hook(step);
}

// The probe's files that have a name: ".lock-probe-" + owner tag + "-XXXXXX".
constexpr const char* kProbePrefix = ".lock-probe-";

// Opens a file of the probe's own in `dir` that leaves nothing behind
// however the process ends: one without a name (O_TMPFILE) where the file
// system makes such files; elsewhere one named after its owner and unlinked
// at once (the lock is probed on the descriptor), so that only a kill
// between the two leaves it, for a later probe to remove. -1 where no file
// can be made.
int openProbeFile(const std::string& dir) {
  removeFilesOfEndedOwners(dir, kProbePrefix);
  if (const int fd = FileManager::openUnnamedFile(dir, 0600); fd >= 0) {
    probeStep("created");
    return fd;
  }
  const std::string pattern = ownedFilePattern(dir, kProbePrefix);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  probeStep("created");
  ::unlink(name.data());
  probeStep("unlinked");
  return fd;
}

bool lockFaultInstalled() {
  pf::MutexLock lock(gKeptMutex);
  return static_cast<bool>(gKept->lockFault);
}

std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Links at `path` a copy of the regular file at `taken` (its bytes, and its
// permission bits) that this process makes, under a name of taken's form
// (its last six characters are mkostemp's), so that whatever sweeps names
// like taken's takes a copy that a kill leaves. 0 once linked; EEXIST where
// a file is at `path`; otherwise the errno of the step that failed.
int linkCopy(const std::string& taken, const std::string& path) {
  constexpr std::size_t kUnique = 6;
  if (taken.size() <= kUnique || !std::all_of(taken.end() - kUnique, taken.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0;
      })) {
    return EINVAL;
  }
  const int from = ::open(taken.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (from < 0) return errno;
  struct stat st {};
  if (const int err = ::fstat(from, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL; err != 0) {
    ::close(from);
    return err;
  }
  std::string copy = taken.substr(0, taken.size() - kUnique) + "XXXXXX";
  // Locked while it is written and linked, so that a sweep of writers'
  // temporaries leaves it.
  const int to = KeptFiles::createWriterTemporary(&copy);
  if (to < 0) {
    const int err = errno;
    ::close(from);
    return err;
  }
  int err = 0;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : 0;
      break;
    }
    for (ssize_t done = 0; done < n && err == 0;) {
      const ssize_t wrote = ::write(to, buffer + done, static_cast<std::size_t>(n - done));
      if (wrote > 0) {
        done += wrote;
      } else if (wrote == 0 || errno != EINTR) {
        err = wrote == 0 ? EIO : errno;
      }
    }
    if (err != 0) break;
  }
  ::close(from);
  // The copy stands for a file that was on disk: it is there too before
  // that one goes.
  if (err == 0 && (::fchmod(to, st.st_mode & 0777) != 0 || ::fsync(to) != 0)) err = errno;
  if (err == 0) {
    KeptFiles::beforeRenameForTesting(copy, path);
    if (::link(copy.c_str(), path.c_str()) != 0) err = errno;
  }
  ::unlink(copy.c_str());
  ::close(to);
  return err;
}
}  // namespace

KeptFiles::KeptFile KeptFiles::readKeptFile(const std::string& path) {
  KeptFile kept;
  int err = 0;
  std::optional<Data> bytes = files_internal::readWhole(path, &err, &kept.error, &kept.identity);
  if (bytes) {
    kept.status = KeptFileStatus::Read;
    kept.bytes = std::move(*bytes);
  } else if (err == ENOENT) {
    kept.status = KeptFileStatus::Missing;
    kept.error.reset();
  } else {
    kept.status = KeptFileStatus::Unreadable;
    holdForRun(path, std::strerror(err));
  }
  return kept;
}

void KeptFiles::holdForRun(const std::string& path, const std::string& reason) {
  bool added = false;
  {
    pf::MutexLock lock(gKeptMutex);
    added = gKept->heldFiles.insert(standardizeSlashes(path)).second;
  }
  if (added) {
    pf::log("FileManager: cannot read kept file " + path + ": " + reason +
            "; it stays as it is for this run");
  }
}

bool KeptFiles::isHeldForRun(const std::string& path) {
  if (path.empty()) return false;
  pf::MutexLock lock(gKeptMutex);
  return !gKept->heldFiles.empty() && gKept->heldFiles.count(standardizeSlashes(path)) != 0;
}

std::optional<KeptFiles::FileIdentity> KeptFiles::identityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::nullopt;
  return identityFrom(st);
}

void KeptFiles::putBack(const std::string& taken, const std::string& path) {
  if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return;
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // No no-replace rename on this file system: link() never replaces
    // either. Where the file itself may not be linked (another user's, with
    // fs.protected_hardlinks), a copy of it that is this process's is.
    err = ::link(taken.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (err != 0 && err != EEXIST) err = linkCopy(taken, path);
    if (err == 0) {
      ::unlink(taken.c_str());
      return;
    }
    // No links on this file system at all, or no copy could be made: a
    // look first has to do.
    if (err != EEXIST) {
      if (lexists(path)) {
        err = EEXIST;
      } else {
        beforeRenameForTesting(taken, path);
        if (::rename(taken.c_str(), path.c_str()) == 0) return;
        err = errno;
      }
    }
  }
  // A newer file at the path would have replaced this one anyway: it goes.
  // Anything else: it keeps the name it was moved to, whose owner's sweep
  // takes it (a writer's temporary: the next start's).
  if (err == EEXIST) ::unlink(taken.c_str());
}

KeptFiles::SetAsideResult KeptFiles::setAsideCorruptFile(const std::string& path, const FileIdentity& read,
                                                             const std::string& what) {
  const std::string aside = path + kCorruptSuffix;
  beforeRenameForTesting(path, aside);
  auto hold = [&](int err) {
    holdForRun(path, std::string("it cannot be parsed and cannot be set aside as ") + aside + ": " +
                         std::strerror(err));
    return SetAsideResult::Held;
  };
  auto changed = [&] {
    pf::log(what + ": " + path + " changed since it was read; it is read again");
    return SetAsideResult::Changed;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? changed() : hold(errno);
  if (identityOf(fd) != read) {
    ::close(fd);
    return changed();
  }
  // Between this look and the rename another writer may still put a new file
  // at the path: the file is first moved to a name of its own and looked at
  // there, so that only the damaged file ever reaches the set-aside name.
  // It is locked meanwhile, so that a sweep of temporaries leaves it.
  lockFile(fd, LOCK_EX | LOCK_NB, path);
  std::string taken = directoryOf(path) + "/." + FileManager::lastPathComponent(path) + ".tmp-XXXXXX";
  std::vector<char> name(taken.begin(), taken.end());
  name.push_back('\0');
  const int placeholder = ::mkostemp(name.data(), O_CLOEXEC);
  if (placeholder < 0) {
    const int err = errno;
    ::close(fd);
    return hold(err);
  }
  ::close(placeholder);
  taken = name.data();
  if (::rename(path.c_str(), taken.c_str()) != 0) {
    const int err = errno;
    ::unlink(taken.c_str());
    ::close(fd);
    return err == ENOENT ? changed() : hold(err);
  }
  struct stat st {};
  if (::stat(taken.c_str(), &st) != 0 || identityFrom(st) != read) {
    putBack(taken, path);
    ::close(fd);
    return changed();
  }
  // rename() replaces an older copy: the newest one is kept.
  if (::rename(taken.c_str(), aside.c_str()) != 0) {
    const int err = errno;
    putBack(taken, path);
    ::close(fd);
    return hold(err);
  }
  ::close(fd);
  pf::log(what + ": " + path + " cannot be parsed; set aside as " + aside);
  return SetAsideResult::SetAside;
}

KeptFiles::KeptFile KeptFiles::readParsedKeptFile(const std::string& path, const std::string& what,
                                                      const std::function<bool(const Data& bytes)>& parses) {
  for (int attempt = 0; attempt <= kReadAgainLimit; ++attempt) {
    KeptFile kept = readKeptFile(path);
    if (kept.status != KeptFileStatus::Read || parses(kept.bytes)) return kept;
    switch (setAsideCorruptFile(path, kept.identity, what)) {
      case SetAsideResult::SetAside: return KeptFile{};  // nothing saved any more
      case SetAsideResult::Held: return KeptFile{KeptFileStatus::Unreadable, {}, nullptr, {}};
      case SetAsideResult::Changed: break;
    }
  }
  holdForRun(path, "it cannot be parsed and keeps being replaced while it is set aside");
  return KeptFile{KeptFileStatus::Unreadable, {}, nullptr, {}};
}

int KeptFiles::createWriterTemporary(std::string* pathTemplate) {
  // A cleaner may take a new temporary for an abandoned one between
  // mkostemp() and flock(); it removes only what it has locked, so a
  // temporary that is still linked once locked here is this writer's.
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::vector<char> name(pathTemplate->begin(), pathTemplate->end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return -1;
    if (lockFile(fd, LOCK_EX, name.data()) != 0) {
      const int err = errno;
      if (!locksUnavailable(err)) {
        ::close(fd);
        ::unlink(name.data());
        errno = err;
        return -1;
      }
      // No locks on this file system: no sweep can lock the temporary
      // either, so none takes it, and it is written without one.
      noteNoLocks(directoryOf(name.data()), err);
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
      ::close(fd);
      continue;
    }
    *pathTemplate = name.data();
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

bool KeptFiles::isAtomicWriteTemporaryName(const std::string& name) {
  // "." + target + ".tmp-" + the six characters mkostemp() picks.
  constexpr std::size_t kTail = 5 + 6;
  if (name.size() < 2 + kTail || name[0] != '.') return false;
  if (name.compare(name.size() - kTail, 5, ".tmp-") != 0) return false;
  for (std::size_t i = name.size() - 6; i < name.size(); ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

std::size_t KeptFiles::removeAbandonedTemporaries(
    const std::string& directory, const std::function<bool(const std::string& name)>& isTemporary) {
  std::size_t removed = 0;
  DIR* d = directory.empty() ? nullptr : ::opendir(directory.c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && isTemporary(n)) names.push_back(std::move(n));
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    // A writer still holds its temporary locked: only what nobody holds goes,
    // and only the very file that was locked.
    const bool regular = ::fstat(fd, &held) == 0 && S_ISREG(held.st_mode);
    const bool locked = regular && lockFile(fd, LOCK_EX | LOCK_NB, path) == 0;
    const int lockError = regular && !locked ? errno : 0;
    if (locked && ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino && ::unlink(path.c_str()) == 0) {
      ++removed;
    }
    ::close(fd);
    if (locksUnavailable(lockError)) {
      // Without locks nothing tells a killed writer's temporary from a
      // live one's (on another machine too, for a network home): all stay.
      noteNoLocks(directory, lockError);
      break;
    }
  }
  if (removed > 0) {
    pf::log("FileManager: removed " + std::to_string(removed) +
            " temporary file(s) an interrupted write left in " + directory);
  }
  return removed;
}

bool KeptFiles::fileLocksAvailable(const std::string& directory) {
  const std::string dir = directory.empty() ? std::string(".") : standardizeSlashes(directory);
  // An injected fault answers for itself at every call; only real answers
  // are kept.
  const bool injecting = lockFaultInstalled();
  if (!injecting) {
    pf::MutexLock lock(gProbeMutex);
    if (auto it = gProbed->find(dir); it != gProbed->end()) return it->second;
  }
  const int fd = openProbeFile(dir);
  // A folder that takes no new file keeps no database either: the normal
  // way stays, and the question is asked again next time.
  if (fd < 0) return true;
  int err = injectedLockError(dir + "/" + kProbePrefix);
  if (err == 0) {
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    int rc = 0;
    do {
      rc = ::fcntl(fd, F_SETLK, &region);
    } while (rc != 0 && errno == EINTR);
    err = rc == 0 ? 0 : errno;
  }
  probeStep("locked");
  ::close(fd);  // ends the lock; the file has no name left
  const bool available = !locksUnavailable(err);
  if (!available) noteNoLocks(dir, err);
  if (!injecting) {
    pf::MutexLock lock(gProbeMutex);
    gProbed->emplace(dir, available);
  }
  return available;
}

void KeptFiles::setLockProbeHookForTesting(std::function<void(const std::string& step)> hook) {
  pf::MutexLock lock(gProbeMutex);
  gProbeHooks->step = std::move(hook);
}

void KeptFiles::setReadFaultForTesting(std::function<int(const std::string& path)> fault) {
  pf::MutexLock lock(gKeptMutex);
  gKept->readFault = std::move(fault);
}

int KeptFiles::readFaultForTesting(const std::string& path) { return injectedReadError(path); }

void KeptFiles::setLockFaultForTesting(std::function<int(const std::string& path)> fault) {
  pf::MutexLock lock(gKeptMutex);
  gKept->lockFault = std::move(fault);
}

void KeptFiles::setBeforeRenameHookForTesting(
    std::function<void(const std::string& temporary, const std::string& target)> hook) {
  pf::MutexLock lock(gKeptMutex);
  gKept->beforeRename = std::move(hook);
}

void KeptFiles::beforeRenameForTesting(const std::string& temporary, const std::string& target) {
  std::function<void(const std::string&, const std::string&)> hook;
  {
    pf::MutexLock lock(gKeptMutex);
    hook = gKept->beforeRename;
  }
  if (hook) hook(temporary, target);
}

void KeptFiles::forgetHeldFilesForTesting() {
  pf::MutexLock lock(gKeptMutex);
  gKept->heldFiles.clear();
}

}  // namespace pf
