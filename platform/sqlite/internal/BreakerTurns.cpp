#include "platform/sqlite/internal/BreakerTurns.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/foundation/Mutex.h"
#include "platform/foundation/NoDestructor.h"

namespace pf::sqlite_internal {

namespace {

Mutex gHookMutex;
struct Hooks {
  std::vector<std::string> folders;  // none: kFolders
  std::function<int(const std::string&)> lockFault;
};
NoDestructor<Hooks> gHooks PF_GUARDED_BY(gHookMutex);
// Whether a test has ever set a hook: until then no breaker takes the
// mutex, so a fork can never find it held.
std::atomic<bool> gHooksSet{false};

// Every process of the machine sees the same ones, but where its mount
// namespace gives it another (a sandbox, a service with a private /tmp):
// the second is there for those.
const char* const kFolders[] = {"/tmp", "/dev/shm"};

std::vector<std::string> turnFolders() {
  if (gHooksSet.load()) {
    MutexLock hold(gHookMutex);
    if (!gHooks->folders.empty()) return gHooks->folders;
  }
  return {std::begin(kFolders), std::end(kFolders)};
}

int lockTurnFile(int fd, const std::string& shown) {
  std::function<int(const std::string&)> fault;
  if (gHooksSet.load()) {
    MutexLock hold(gHookMutex);
    fault = gHooks->lockFault;
  }
  if (const int injected = fault ? fault(shown) : 0; injected != 0) {
    errno = injected;
    return -1;
  }
  return ::flock(fd, LOCK_EX | LOCK_NB);
}

// Whether `uid`, as stat() shows an owner, is an id this process's user
// namespace does not map (stat() shows every such owner as the overflow id).
// Where the map cannot be read, it is taken as mapped.
bool unmappedHere(uid_t uid) {
  FILE* map = std::fopen("/proc/self/uid_map", "re");
  if (map == nullptr) return false;
  unsigned long long inside = 0;
  unsigned long long outside = 0;
  unsigned long long count = 0;
  bool read = false;
  bool mapped = false;
  while (std::fscanf(map, "%llu %llu %llu", &inside, &outside, &count) == 3) {
    read = true;
    mapped = mapped || (uid >= inside && uid - inside < count);
  }
  std::fclose(map);
  return read && !mapped;
}

// Whether no user but root and this one can replace the files in the folder
// at `where`. In a user namespace that does not map root (`unshare --user`, a
// rootless container), stat() shows root as the overflow id, as it shows
// every other user the namespace does not map, and cannot tell them apart:
// where the namespace does not map that id itself, only the sticky /tmp and
// /dev/shm are taken for root's, as the system makes them, so that breakers
// in the namespace share their turns with those outside. Any other folder of
// such an owner may be any user's. Where the namespace maps the overflow id
// (a rootless container maps a range of ids, usually 1 to 65536, beside its
// user's), that owner may be one of the namespace's own users: no folder is
// taken for root's, and breakers there share no turn with those outside (the
// refusing side: they take their turns in folders of their own, or none).
bool keepsItsFiles(const std::string& where, const struct stat& folder) {
  const bool sticky = (folder.st_mode & S_ISVTX) != 0;
  if (folder.st_uid == 0 || folder.st_uid == ::geteuid()) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0 || sticky;
  }
  return sticky && std::find(std::begin(kFolders), std::end(kFolders), where) != std::end(kFolders) &&
         unmappedHere(folder.st_uid);
}

}  // namespace

BreakerTurns::~BreakerTurns() {
  for (const Held& held : held_) {
    ::unlinkat(held.folder, held.name.c_str(), 0);  // while still locked: see the header
    ::close(held.file);
    ::close(held.folder);
  }
}

BreakerTurns::Result BreakerTurns::take(ino_t inode, std::string* why) {
  std::string unavailable;
  for (const std::string& where : turnFolders()) {
    std::string whyHere;
    switch (takeIn(where, inode, &whyHere)) {
      case InFolder::Taken: break;
      case InFolder::Busy:
        *why = whyHere;
        return Result::Busy;  // the destructor lets go of the others
      case InFolder::Unavailable: unavailable += (unavailable.empty() ? "" : "; ") + whyHere; break;
    }
  }
  if (!held_.empty()) return Result::Taken;
  *why = unavailable;
  return Result::NoPlace;
}

BreakerTurns::InFolder BreakerTurns::takeIn(const std::string& where, ino_t inode, std::string* why) {
  const int folder = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat folderStat {};
  if (folder < 0 || ::fstat(folder, &folderStat) != 0) {
    *why = where + ": " + std::strerror(errno);
    if (folder >= 0) ::close(folder);
    return InFolder::Unavailable;
  }
  if (!keepsItsFiles(where, folderStat)) {
    ::close(folder);
    *why = where + " is a folder whose files others may replace";
    return InFolder::Unavailable;
  }
  char name[64];
  std::snprintf(name, sizeof name, "brenoxa-lock-turn-%llx", static_cast<unsigned long long>(inode));
  const std::string shown = where + "/" + name;
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool made = false;
    int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // Made only where there is none: an O_CREAT open of another user's
      // file in a sticky folder may be refused (protected_regular).
      fd = ::openat(folder, name, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;
      made = fd >= 0;
      // Every breaker of the machine opens it, whatever the umask.
      if (made) ::fchmod(fd, 0644);
    }
    if (fd < 0) {
      *why = shown + ": " + std::strerror(errno);
      break;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      *why = shown + ": " + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
      *why = shown + " is not a plain file of one name";
    } else if (lockTurnFile(fd, shown) != 0) {
      if (errno == EWOULDBLOCK || errno == EINTR) {
        // Held by a breaker of this user, or by another user's process,
        // which may hold it for good: that file is named.
        if (errno == EWOULDBLOCK && st.st_uid != ::geteuid()) *why = shown;
        ::close(fd);
        ::close(folder);
        return InFolder::Busy;
      }
      *why = shown + " cannot be locked: " + std::strerror(errno);
    } else {
      struct stat now {};
      if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
          now.st_ino == st.st_ino) {
        held_.push_back(Held{folder, fd, name});
        return InFolder::Taken;
      }
      ::close(fd);  // removed as another's turn ended
      continue;
    }
    // A file that serves no breaker here is not left behind by this one.
    if (made) ::unlinkat(folder, name, 0);
    ::close(fd);
    break;
  }
  ::close(folder);
  // Every try found the file gone or just made: other breakers' turns.
  return why->empty() ? InFolder::Busy : InFolder::Unavailable;
}

// An empty list or a null function only clears a hook: a process that never
// set one keeps its breakers off the mutex.
void setBreakerTurnFoldersForTesting(std::vector<std::string> folders) {
  if (!folders.empty()) gHooksSet = true;
  MutexLock hold(gHookMutex);
  gHooks->folders = std::move(folders);
}

void setBreakerTurnLockFaultForTesting(std::function<int(const std::string& turnFile)> fault) {
  if (fault) gHooksSet = true;
  MutexLock hold(gHookMutex);
  gHooks->lockFault = std::move(fault);
}

}  // namespace pf::sqlite_internal
