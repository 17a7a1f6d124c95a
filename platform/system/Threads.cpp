/*
 * Lists the process's threads and reads their names through raw system calls, and takes snapshots
 * of a thread's registers and frames. For another thread, captureThread claims a slot, queues a
 * signal carrying the slot's token, and sleeps on the slot's word. onCaptureSignal then runs on
 * the target thread, fills the slot's snapshot, marks it done and wakes the caller, which copies
 * the snapshot out and frees the slot. installThreadCapture has to succeed first, or captureThread
 * returns false at once. captureCurrentThread needs neither slot nor signal.
 */
#include "platform/system/Threads.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/system/internal/TaskFiles.h"

namespace pf::system {
namespace {

using internal::retryingOpen;

// Raw directory entries of getdents64 (opendir would allocate).
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Keeps the errno of the call that failed before the close, so listThreads and threadName report
// that error and not one from close.
void closeKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

std::int64_t monotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// ---- the capture slots ----
//
// A slot's word holds a generation (high 24 bits) and a phase (low 8 bits).
// The caller claims a free slot with a new generation and the phase
// Requested, and sends the slot number and generation with the signal. The
// handler moves Requested -> Writing for that generation only, so a signal
// that arrives after its caller gave up (the slot is free again, or taken by
// a later capture with another generation) touches nothing. The slots are
// static, so a late handler never writes into memory that is gone.
enum Phase : std::uint32_t { kFree = 0, kRequested = 1, kWriting = 2, kDone = 3 };
// The token has 8 bits for the slot number, so this must not exceed 256.
constexpr int kSlotCount = 16;

struct Slot {
  std::atomic<std::uint32_t> word{0};
  ThreadSnapshot snapshot;
};
Slot gSlots[kSlotCount];
std::atomic<bool> gInstalled{false};
std::atomic<std::uint64_t> gLongestHandler{0};

// Generation 5 with kRequested gives 0x501; phaseOf then yields 1 and generationOf yields 5. Bits
// of a generation above the 24th would be shifted out.
constexpr std::uint32_t makeWord(std::uint32_t generation, Phase phase) {
  return (generation << 8) | phase;
}
constexpr Phase phaseOf(std::uint32_t word) { return static_cast<Phase>(word & 0xff); }
constexpr std::uint32_t generationOf(std::uint32_t word) { return word >> 8; }

// Waking one waiter is enough: only the caller that claimed the slot waits on its word.
void futexWake(std::atomic<std::uint32_t>* word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Waits while the word still equals `seen`, at most `nanos`.
void futexWait(std::atomic<std::uint32_t>* word, std::uint32_t seen, std::int64_t nanos) {
  if (nanos <= 0) return;
  timespec ts{static_cast<time_t>(nanos / 1000000000), static_cast<long>(nanos % 1000000000)};
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}

void onCaptureSignal(int, siginfo_t* info, void* ucontext) {
  // A plain kill arrives with another code and is dropped here, before the value is read as a
  // token.
  if (info == nullptr || info->si_code != SI_QUEUE || info->si_pid != ::getpid()) return;
  const int savedErrno = errno;
  const std::int64_t start = monotonicNanos();
  // The token is laid out like the word, with the slot number in place of the phase: 0x503 means
  // slot 3, generation 5.
  const auto token = reinterpret_cast<std::uintptr_t>(info->si_value.sival_ptr);
  const std::size_t index = token & 0xff;
  const auto generation = static_cast<std::uint32_t>(token >> 8);
  if (index < kSlotCount) {
    Slot& slot = gSlots[index];
    std::uint32_t expected = makeWord(generation, kRequested);
    // This exchange competes with the one captureThread makes when it gives up. Both start from
    // the same Requested word, so just one succeeds, and the loser leaves the snapshot alone.
    if (slot.word.compare_exchange_strong(expected, makeWord(generation, kWriting),
                                          std::memory_order_acquire)) {
      ThreadSnapshot& s = slot.snapshot;
      contextFromUcontext(ucontext, &s.context);
      const Walk walk = unwindFromUcontext(ucontext, s.frames, kMaxCapturedFrames);
      s.frameCount = walk.count;
      s.firstFrameExact = walk.firstExact;
      // The release store publishes the snapshot to the caller's acquire load. The snapshot must
      // not be touched after it, since the caller may free the slot at once and a new capture may
      // claim it.
      slot.word.store(makeWord(generation, kDone), std::memory_order_release);
      futexWake(&slot.word);
      const auto spent = static_cast<std::uint64_t>(monotonicNanos() - start);
      std::uint64_t longest = gLongestHandler.load(std::memory_order_relaxed);
      // A failed exchange reloads `longest`, so the loop ends once this time is stored or another
      // thread has recorded one at least as long.
      while (spent > longest &&
             !gLongestHandler.compare_exchange_weak(longest, spent, std::memory_order_relaxed)) {
      }
    }
  }
  // The interrupted code may be about to read errno from its own last call.
  errno = savedErrno;
}

// Copies only the frames in use; entries of `to` past frameCount keep their old contents.
void copySnapshot(const ThreadSnapshot& from, ThreadSnapshot* to) {
  to->context = from.context;
  to->frameCount = from.frameCount;
  to->firstFrameExact = from.firstFrameExact;
  std::memcpy(to->frames, from.frames, sizeof(std::uint64_t) * static_cast<std::size_t>(from.frameCount));
}

}  // namespace

// With 6 threads and a capacity of 4 it writes 4 ids and returns 6, so a caller can tell that the
// list was cut. Threads may start or end meanwhile, so the result can already be out of date.
int listThreads(pid_t* out, int capacity) {
  const int fd = retryingOpen("/proc/self/task", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return -1;
  // The entries are read in place and begin with 64-bit fields, hence the alignment.
  alignas(8) char buffer[4096];
  int count = 0;
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      closeKeepingErrno(fd);
      return -1;
    }
    if (n == 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
      // Advances before the name is checked, so skipping an entry cannot stall the loop.
      at += entry->d_reclen;
      const char* name = entry->d_name;
      if (*name < '0' || *name > '9') continue;  // "." and ".."
      long tid = 0;
      for (; *name >= '0' && *name <= '9'; ++name) tid = tid * 10 + (*name - '0');
      if (count < capacity) out[count] = static_cast<pid_t>(tid);
      ++count;
    }
  }
  closeKeepingErrno(fd);
  return count;
}

// Reads at most size - 1 bytes to leave room for the terminator, so a longer name is cut. The
// trailing newline is trimmed: "worker\n" returns 6. A size of 0 writes nothing and returns -1.
int threadName(pid_t tid, char* buf, std::size_t size) {
  if (size == 0) return -1;
  buf[0] = '\0';
  char path[64];
  internal::taskFilePath(path, tid, "comm");
  const int fd = retryingOpen(path, O_RDONLY);
  if (fd < 0) return -1;
  ssize_t n;
  do {
    n = ::read(fd, buf, size - 1);
  } while (n < 0 && errno == EINTR);
  closeKeepingErrno(fd);
  if (n < 0) {
    buf[0] = '\0';
    return -1;
  }
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\0')) --n;
  buf[n] = '\0';
  return static_cast<int>(n);
}

pid_t processId() { return ::getpid(); }
pid_t currentThreadTid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// SIGRTMAX is a run-time value in the C library, so this is a function and not a constant.
int captureSignal() { return SIGRTMAX - 2; }

bool installThreadCapture() {
  // The static runs the set-up once, with concurrent callers waiting for it. A failure is
  // remembered too: later calls return false without trying again.
  static const bool installed = [] {
    // Comes before the handler is in place, so its one-time work does not happen inside a signal.
    // If it fails, captures still work, because unwindFromUcontext falls back to the frame
    // pointers.
    prepareUnwinding();
    struct sigaction previous {};
    if (::sigaction(captureSignal(), nullptr, &previous) != 0) return false;
    // A default or ignored signal counts as free and is taken over.
    const bool held = (previous.sa_flags & SA_SIGINFO) ? previous.sa_sigaction != nullptr
                                                       : previous.sa_handler != SIG_DFL &&
                                                             previous.sa_handler != SIG_IGN;
    if (held) return false;
    struct sigaction action {};
    action.sa_sigaction = onCaptureSignal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (::sigaction(captureSignal(), &action, nullptr) != 0) return false;
    gInstalled.store(true, std::memory_order_release);
    return true;
  }();
  return installed;
}

bool captureThread(pid_t tid, ThreadSnapshot* out, std::chrono::nanoseconds timeout) {
  if (!gInstalled.load(std::memory_order_acquire) || tid <= 0) return false;
  // Claim a free slot under a new generation.
  Slot* slot = nullptr;
  std::size_t index = 0;
  std::uint32_t generation = 0;
  for (std::size_t i = 0; i < kSlotCount && slot == nullptr; ++i) {
    std::uint32_t word = gSlots[i].word.load(std::memory_order_relaxed);
    if (phaseOf(word) != kFree) continue;
    // A freed word keeps its generation, so a slot left at 0x500 is claimed as 0x601. After
    // 0xffffff the generation wraps to 0.
    const std::uint32_t next = (generationOf(word) + 1) & 0xffffff;
    // If another caller wins this slot, the search moves on to the next one and does not retry it.
    if (gSlots[i].word.compare_exchange_strong(word, makeWord(next, kRequested),
                                               std::memory_order_acq_rel)) {
      slot = &gSlots[i];
      index = i;
      generation = next;
    }
  }
  if (slot == nullptr) return false;

  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  info.si_signo = captureSignal();
  info.si_code = SI_QUEUE;
  // The handler compares this with its own process id and ignores the signal if they differ.
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_ptr =
      reinterpret_cast<void*>((static_cast<std::uintptr_t>(generation) << 8) | index);
  const int savedErrno = errno;
  long sent;
  do {
    sent = ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), tid, captureSignal(), &info);
  } while (sent < 0 && errno == EINTR);
  errno = savedErrno;
  if (sent < 0) {
    // Nothing was queued, so no handler holds this token and a plain store can free the slot.
    slot->word.store(makeWord(generation, kFree), std::memory_order_release);
    return false;
  }

  // A timeout of zero or less still checks the word once, so a capture already finished by then
  // succeeds.
  const std::int64_t deadline = monotonicNanos() + timeout.count();
  for (;;) {
    std::uint32_t word = slot->word.load(std::memory_order_acquire);
    if (phaseOf(word) == kDone) break;
    const std::int64_t left = deadline - monotonicNanos();
    // Only a Requested slot may be abandoned. In the Writing phase the handler is filling the
    // snapshot, and freeing the slot would let another capture share it.
    if (left <= 0 && phaseOf(word) == kRequested) {
      // Give up, unless the handler has just begun: then it finishes soon.
      if (slot->word.compare_exchange_strong(word, makeWord(generation, kFree),
                                             std::memory_order_acq_rel)) {
        return false;
      }
      continue;
    }
    // A started handler is waited for in short steps whatever the deadline.
    futexWait(&slot->word, word, left > 0 ? left : 1000000);
  }
  // The copy has to come before the slot is freed, as the next claimant's handler overwrites the
  // snapshot.
  copySnapshot(slot->snapshot, out);
  slot->word.store(makeWord(generation, kFree), std::memory_order_release);
  return true;
}

// Must stay out of line, because the builtins below describe this function's own frame. On x86-64
// with that frame at 0x1000, the caller's frame pointer is read from 0x1000, the return address
// lies at 0x1008 and callerSp is 0x1010.
__attribute__((noinline)) void captureCurrentThread(ThreadSnapshot* out) {
  out->context = MachineContext{};
  auto* frame = static_cast<std::uint64_t*>(__builtin_frame_address(0));
  const auto pc = reinterpret_cast<std::uint64_t>(__builtin_return_address(0));
  // The caller's frame: the frame pointer this function saved, and the stack
  // just above this function's return address.
  const std::uint64_t callerFp = frame[0];
  const std::uint64_t callerSp = reinterpret_cast<std::uint64_t>(frame + 2);
#if defined(__x86_64__)
  out->context.rbp = callerFp;
  out->context.rsp = callerSp;
  out->context.rip = pc;
#else
  out->context.fp = callerFp;
  out->context.sp = callerSp;
  out->context.pc = pc;
#endif
  // unwindCurrentThread already steps over itself and this function, so with 0 more to skip the
  // walk starts in the caller.
  const Walk walk = unwindCurrentThread(out->frames, kMaxCapturedFrames, 0);
  out->frameCount = walk.count;
  out->firstFrameExact = false;
  // Without any unwound frame, for instance before prepareUnwinding has run, the frame-pointer
  // chain from the caller is used.
  if (out->frameCount == 0) out->frameCount = walkFramePointers(callerFp, pc, out->frames, kMaxCapturedFrames);
}

std::uint64_t longestCaptureHandlerNanos() { return gLongestHandler.load(std::memory_order_relaxed); }
// A handler still running during the reset can record its time afterwards.
void resetCaptureStatistics() { gLongestHandler.store(0, std::memory_order_relaxed); }

}  // namespace pf::system
