// A file system that keeps no locks, for the app's roads: preloaded into a
// program (LD_PRELOAD), it answers every flock() and every POSIX record lock
// (fcntl's F_SETLK, F_SETLKW, F_GETLK and their open-file forms, the locks
// SQLite takes) with ENOLCK, as a home on NFS without a lock manager does.
// Every other fcntl() command goes on to the C library, and so does the
// flock() of a lock breakers' turn file (/tmp/brenoxa-lock-turn-* and
// /dev/shm/brenoxa-lock-turn-*): those folders are the machine's local file
// systems, whose locks work beside such a home.
//
// With BRENOXA_KILL_AT_WRITE="<name>:<n>" it also plays a power cut: the
// process is killed (SIGKILL) just before its n-th write to a file whose name
// ends in <name>, as by the system in the middle of a database's save.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

// Whether `path` names a lock breakers' turn file in the folder `turns`.
static int isTurnFileIn(const char* path, const char* turns) {
  const size_t n = strlen(turns);
  return strncmp(path, turns, n) == 0 && strchr(path + n, '/') == NULL;
}

// Whether `fd` is open on a lock breakers' turn file in /tmp or /dev/shm.
static int isTurnFile(int fd) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0) return 0;
  path[n] = '\0';
  return isTurnFileIn(path, "/tmp/brenoxa-lock-turn-") || isTurnFileIn(path, "/dev/shm/brenoxa-lock-turn-");
}

typedef int (*flock_fn)(int, int);

int flock(int fd, int operation) {
  if (isTurnFile(fd)) {
    flock_fn next = (flock_fn)dlsym(RTLD_NEXT, "flock");
    if (next) return next(fd, operation);
  }
  errno = ENOLCK;
  return -1;
}

typedef int (*fcntl_fn)(int, int, ...);

static int isLockCommand(int cmd) {
  switch (cmd) {
    case F_SETLK:
    case F_SETLKW:
    case F_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW:
    case F_OFD_GETLK:
      return 1;
    default:
      return 0;
  }
}

// The third argument is an int or a pointer as `cmd` says; taken as the
// wider of the two, it passes on either unchanged (x86-64 and AArch64 pass
// both in one register).
static int passOn(const char* name, int fd, int cmd, uintptr_t arg) {
  fcntl_fn next = (fcntl_fn)dlsym(RTLD_NEXT, name);
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, cmd, arg);
}

// fcntl() and fcntl64() alike: a lock command fails, the rest go on to
// the C library's function of that name.
#define NO_LOCKS_FCNTL(name)                  \
  int name(int fd, int cmd, ...) {            \
    va_list ap;                               \
    va_start(ap, cmd);                        \
    uintptr_t arg = va_arg(ap, uintptr_t);    \
    va_end(ap);                               \
    if (isLockCommand(cmd)) {                 \
      errno = ENOLCK;                         \
      return -1;                              \
    }                                         \
    return passOn(#name, fd, cmd, arg);       \
  }

NO_LOCKS_FCNTL(fcntl)
NO_LOCKS_FCNTL(fcntl64)

// ---- the kill at a write ----

static int writesSeen;

// Kills the process when the write about to go to `fd` is the one
// BRENOXA_KILL_AT_WRITE names.
static void killAtNamedWrite(int fd) {
  const char* wanted = getenv("BRENOXA_KILL_AT_WRITE");
  if (!wanted || !*wanted) return;
  const char* colon = strrchr(wanted, ':');
  if (!colon || colon == wanted) return;
  const size_t nameLength = (size_t)(colon - wanted);
  const int at = atoi(colon + 1);
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n < 0 || (size_t)n < nameLength) return;
  path[n] = '\0';
  if (memcmp(path + n - nameLength, wanted, nameLength) != 0) return;
  if (__atomic_add_fetch(&writesSeen, 1, __ATOMIC_SEQ_CST) == at) kill(getpid(), SIGKILL);
}

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*pwrite_fn)(int, const void*, size_t, off_t);

ssize_t write(int fd, const void* buf, size_t count) {
  killAtNamedWrite(fd);
  static write_fn found;
  write_fn next = __atomic_load_n(&found, __ATOMIC_ACQUIRE);
  if (!next) {
    next = (write_fn)dlsym(RTLD_NEXT, "write");
    __atomic_store_n(&found, next, __ATOMIC_RELEASE);
  }
  if (!next) {
    errno = ENOSYS;
    return -1;
  }
  return next(fd, buf, count);
}

#define NAMED_PWRITE(name)                                              \
  ssize_t name(int fd, const void* buf, size_t count, off_t offset) {   \
    killAtNamedWrite(fd);                                               \
    static pwrite_fn found;                                             \
    pwrite_fn next = __atomic_load_n(&found, __ATOMIC_ACQUIRE);         \
    if (!next) {                                                        \
      next = (pwrite_fn)dlsym(RTLD_NEXT, #name);                        \
      __atomic_store_n(&found, next, __ATOMIC_RELEASE);                 \
    }                                                                   \
    if (!next) {                                                        \
      errno = ENOSYS;                                                   \
      return -1;                                                        \
    }                                                                   \
    return next(fd, buf, count, offset);                                \
  }

NAMED_PWRITE(pwrite)
NAMED_PWRITE(pwrite64)
