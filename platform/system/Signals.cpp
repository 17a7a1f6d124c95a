/*
 * Wraps sigaction and the system calls that signal a single thread, and looks up a thread's
 * blocked signals in the status file the kernel keeps for it. The senders pass this process's id
 * along with the thread id, so a thread of another process is not reached.
 */
#include "platform/system/Signals.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/system/internal/TaskFiles.h"

namespace pf::system {
namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool setSignalInfoAction(int signal, SignalInfoHandler handler, int extraFlags, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO | extraFlags;
  // No further signals are blocked while the handler runs; the signal itself is, unless extraFlags
  // holds SA_NODEFER.
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, previous) == 0;
}

bool setSignalAction(int signal, const struct sigaction& action) {
  return ::sigaction(signal, &action, nullptr) == 0;
}

bool readSignalAction(int signal, struct sigaction* out) { return ::sigaction(signal, nullptr, out) == 0; }

bool setDefaultAction(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  action.sa_flags = 0;
  sigemptyset(&action.sa_mask);
  return ::sigaction(signal, &action, nullptr) == 0;
}

bool actionRuns(const struct sigaction& action, SignalInfoHandler handler) {
  // sa_handler and sa_sigaction share storage on Linux, so the pointer can be compared only once
  // the flag is known to be set.
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == handler;
}

bool sendToThread(pid_t tid, int signal) {
  return ::syscall(SYS_tgkill, ::getpid(), tid, signal) == 0;
}

bool queueToThread(pid_t tid, int signal, const siginfo_t& info) {
  siginfo_t copy = info;
  return ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), tid, signal, &copy) == 0;
}

// False also stands for "could not tell": a signal out of range, a file that does not open, or no
// mask line in it.
bool threadBlocksSignal(pid_t tid, int signal) {
  if (signal < 1 || signal > 64) return false;
  char path[64];
  internal::taskFilePath(path, tid, "status");
  const int saved = errno;
  const int fd = internal::retryingOpen(path, O_RDONLY);
  if (fd < 0) {
    errno = saved;
    return false;
  }
  char buf[4096];
  std::size_t used = 0;
  for (;;) {
    // One byte stays free for the NUL that strstr needs.
    const ssize_t n = ::read(fd, buf + used, sizeof buf - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    if (used == sizeof buf - 1) break;
  }
  ::close(fd);
  errno = saved;
  buf[used] = '\0';
  const char* line = std::strstr(buf, "\nSigBlk:");
  if (line == nullptr) return false;
  line += 8;
  while (*line == ' ' || *line == '\t') ++line;
  std::uint64_t mask = 0;
  for (int d; (d = hexDigit(*line)) >= 0; ++line) mask = (mask << 4) | static_cast<std::uint64_t>(d);
  // Signal n is bit n - 1: for signal 10, a mask of 0x200 shifted right by 9 gives 1.
  return (mask >> (signal - 1)) & 1;
}

}  // namespace pf::system
