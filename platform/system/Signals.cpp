#include "platform/system/Signals.h"

#include <fcntl.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pf::system {
namespace {

char* appendTaskId(char* out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  return out;
}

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
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == handler;
}

bool sendToThread(pid_t tid, int signal) {
  return ::syscall(SYS_tgkill, ::getpid(), tid, signal) == 0;
}

bool queueToThread(pid_t tid, int signal, const siginfo_t& info) {
  siginfo_t copy = info;
  return ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), tid, signal, &copy) == 0;
}

bool threadBlocksSignal(pid_t tid, int signal) {
  if (signal < 1 || signal > 64) return false;
  char path[64] = "/proc/self/task/";
  char* end = appendTaskId(path + std::strlen(path), tid);
  std::memcpy(end, "/status", 8);
  const int saved = errno;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    errno = saved;
    return false;
  }
  char buf[4096];
  std::size_t used = 0;
  for (;;) {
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
  return (mask >> (signal - 1)) & 1;
}

std::size_t alternateStackSize(std::size_t needed) {
  std::size_t minimum = static_cast<std::size_t>(::getauxval(AT_MINSIGSTKSZ));
  if (minimum == 0) minimum = MINSIGSTKSZ;
  const std::size_t size = minimum + needed;
  return size < 65536 ? 65536 : size;
}

AlternateStack::AlternateStack(std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t rounded = (size + page - 1) / page * page;
  void* mapping = ::mmap(nullptr, rounded + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, page, PROT_NONE);  // the guard page
  mapping_ = mapping;
  mappingSize_ = rounded + page;
  base_ = static_cast<char*>(mapping) + page;
  size_ = rounded;
}

AlternateStack::~AlternateStack() {
  if (mapping_ == nullptr) return;
  unregisterForThisThread();
  ::munmap(mapping_, mappingSize_);
}

bool AlternateStack::registerForThisThread() {
  if (base_ == nullptr) return false;
  stack_t stack{};
  stack.ss_sp = base_;
  stack.ss_size = size_;
  stack.ss_flags = 0;
  return ::sigaltstack(&stack, nullptr) == 0;
}

void AlternateStack::unregisterForThisThread() {
  if (base_ == nullptr || currentAlternateStack() != base_) return;
  stack_t stack{};
  stack.ss_flags = SS_DISABLE;
  ::sigaltstack(&stack, nullptr);
}

void* currentAlternateStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) return nullptr;
  return current.ss_sp;
}

std::size_t ThreadAlternateStack::threadStackSize() { return alternateStackSize(64 * 1024); }

ThreadAlternateStack::ThreadAlternateStack() {
  if (currentAlternateStack() != nullptr) return;
  stack_ = new AlternateStack(threadStackSize());
  if (!stack_->registerForThisThread()) {
    delete stack_;
    stack_ = nullptr;
  }
}

ThreadAlternateStack::~ThreadAlternateStack() { delete stack_; }

}  // namespace pf::system
