// A file system that keeps no locks, for the app's roads: preloaded into a
// program (LD_PRELOAD), it answers every flock() with ENOLCK, as a home on
// NFS without a lock manager does.
#include <errno.h>
#include <sys/file.h>

int flock(int fd, int operation) {
  (void)fd;
  (void)operation;
  errno = ENOLCK;
  return -1;
}
