// A file system that keeps no locks, for the app's roads: preloaded into a
// program (LD_PRELOAD), it answers every flock() and every POSIX record lock
// (fcntl's F_SETLK, F_SETLKW, F_GETLK and their open-file forms, the locks
// SQLite takes) with ENOLCK, as a home on NFS without a lock manager does.
// Every other fcntl() command goes on to the C library.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <sys/file.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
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
