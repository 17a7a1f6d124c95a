// The files of one thread under /proc/self/task/<tid>/, named and opened
// without allocating: the crash path reads them inside a signal handler.
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace pf::system::internal {

// "/proc/self/task/<tid>/<leaf>" into `path` (a 64-byte buffer holds any
// thread id and the leaves used here).
inline void taskFilePath(char (&path)[64], long tid, const char* leaf) {
  static constexpr char kPrefix[] = "/proc/self/task/";
  std::memcpy(path, kPrefix, sizeof kPrefix - 1);
  char* out = path + sizeof kPrefix - 1;
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + tid % 10);
    tid /= 10;
  } while (tid > 0);
  while (n > 0) *out++ = digits[--n];
  *out++ = '/';
  const std::size_t room = static_cast<std::size_t>(path + sizeof path - out) - 1;
  const std::size_t length = std::min(std::strlen(leaf), room);
  std::memcpy(out, leaf, length);
  out[length] = '\0';
}

// open(2) with O_CLOEXEC, again while a signal interrupts it.
inline int retryingOpen(const char* path, int flags) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace pf::system::internal
