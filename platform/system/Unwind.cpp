#include "platform/system/Unwind.h"

#define UNW_LOCAL_ONLY
#include <dlfcn.h>
#include <libunwind.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/system/MachineContext.h"

namespace pf::system {
namespace {

// The C and C++ runtime libraries' address ranges (at most a few).
constexpr int kRuntimeRanges = 4;
struct Range {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};
Range gRuntime[kRuntimeRanges];
std::atomic<int> gRuntimeCount{0};
std::atomic<bool> gPrepared{false};
std::mutex gPrepareMutex;

// One walk in progress per thread at most; a fault inside it jumps back.
constexpr int kGuards = 64;
struct Guard {
  std::atomic<pid_t> tid{0};
  sigjmp_buf jump;
};
Guard gGuards[kGuards];

pid_t tidNow() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool inRuntime(std::uint64_t address) {
  const int count = gRuntimeCount.load(std::memory_order_acquire);
  for (int i = 0; i < count; ++i) {
    if (address >= gRuntime[i].start && address < gRuntime[i].end) return true;
  }
  return false;
}

// The loadable span of the image whose load base is `base`.
struct SpanSearch {
  std::uintptr_t base;
  Range range;
};
int spanOf(dl_phdr_info* info, std::size_t, void* data) {
  auto* search = static_cast<SpanSearch*>(data);
  if (info->dlpi_addr != search->base) return 0;
  std::uintptr_t low = ~std::uintptr_t{0};
  std::uintptr_t high = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD) continue;
    const std::uintptr_t start = info->dlpi_addr + p.p_vaddr;
    if (start < low) low = start;
    if (start + p.p_memsz > high) high = start + p.p_memsz;
  }
  if (high == 0) return 0;
  search->range = Range{low, high};
  return 1;
}

// The span of the image holding `address`, unless it is `own` (the image of
// this code: a runtime linked into it statically is never left out).
bool imageSpan(const void* address, std::uintptr_t own, Range* out) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return false;
  SpanSearch search{0, {}};
  // The loader's base of an image is its load bias: find it by the header.
  struct BiasSearch {
    std::uintptr_t header;
    std::uintptr_t bias;
    bool found;
  } bias{reinterpret_cast<std::uintptr_t>(info.dli_fbase), 0, false};
  ::dl_iterate_phdr(
      [](dl_phdr_info* i, std::size_t, void* data) {
        auto* b = static_cast<BiasSearch*>(data);
        for (int k = 0; k < i->dlpi_phnum; ++k) {
          const ElfW(Phdr)& p = i->dlpi_phdr[k];
          if (p.p_type == PT_LOAD && p.p_offset == 0 && i->dlpi_addr + p.p_vaddr == b->header) {
            b->bias = i->dlpi_addr;
            b->found = true;
            return 1;
          }
        }
        return 0;
      },
      &bias);
  if (!bias.found) return false;
  search.base = bias.bias;
  ::dl_iterate_phdr(spanOf, &search);
  if (search.range.end == 0) return false;
  if (own >= search.range.start && own < search.range.end) return false;
  *out = search.range;
  return true;
}

void noteRuntime(const void* address, std::uintptr_t own) {
  Range range;
  if (!imageSpan(address, own, &range)) return;
  const int count = gRuntimeCount.load(std::memory_order_relaxed);
  for (int i = 0; i < count; ++i) {
    if (gRuntime[i].start == range.start) return;
  }
  if (count >= kRuntimeRanges) return;
  gRuntime[count] = range;
  gRuntimeCount.store(count + 1, std::memory_order_release);
}

Guard* claimGuard(pid_t tid) {
  for (Guard& g : gGuards) {
    pid_t free = 0;
    if (g.tid.compare_exchange_strong(free, tid, std::memory_order_acq_rel)) return &g;
  }
  return nullptr;
}

// The walk's progress, in memory that a jump out of a fault leaves intact.
struct Progress {
  std::uint64_t* out;
  std::uint64_t* sps;
  int capacity;
  volatile int count;
};

void keep(Progress* p, std::uint64_t ip, std::uint64_t sp) {
  const int n = p->count;
  if (n >= p->capacity) return;
  p->out[n] = ip;
  p->sps[n] = sp;
  p->count = n + 1;
}

#if defined(__x86_64__)
constexpr int kFramePointerRegister = UNW_X86_64_RBP;
#else
constexpr int kFramePointerRegister = UNW_AARCH64_X29;
#endif

// The walk itself: the cursor's frames, then the frame-pointer chain where
// the call-frame information ends in an error (code without it).
__attribute__((noinline)) void walkCursor(unw_context_t* context, bool signalFrame, int skipFrames, Progress* p) {
  unw_cursor_t cursor;
  const int init = signalFrame ? unw_init_local2(&cursor, context, UNW_INIT_SIGNAL_FRAME)
                               : unw_init_local(&cursor, context);
  if (init < 0) return;
  for (int i = 0; i < skipFrames; ++i) {
    if (unw_step(&cursor) <= 0) return;
  }
  while (p->count < p->capacity) {
    unw_word_t ip = 0;
    unw_word_t sp = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) < 0 || ip == 0) return;
    unw_get_reg(&cursor, UNW_REG_SP, &sp);
    keep(p, ip, sp);
    const int step = unw_step(&cursor);
    if (step > 0) continue;
    if (step == 0) return;  // the outermost frame
    // No unwind information here: on along the frame pointers.
    unw_word_t fp = 0;
    if (unw_get_reg(&cursor, kFramePointerRegister, &fp) < 0 || fp == 0) return;
    std::uint64_t chain[kMaxWalkFrames];
    int room = p->capacity - p->count + 1;
    if (room > kMaxWalkFrames) room = kMaxWalkFrames;
    const int n = walkFramePointers(fp, ip, chain, room);
    for (int k = 1; k < n; ++k) keep(p, chain[k], 0);
    return;
  }
}

// Runs the walk with faults caught: SIGSEGV and SIGBUS are let through for
// its length (a fatal signal's handler has its own blocked).
void guardedWalk(unw_context_t* context, bool signalFrame, int skipFrames, Progress* p) {
  const pid_t tid = tidNow();
  Guard* guard = claimGuard(tid);
  if (guard == nullptr) return;  // a walk already runs on this thread, or no room: no walk
  sigset_t faults;
  sigset_t before;
  sigemptyset(&faults);
  sigaddset(&faults, SIGSEGV);
  sigaddset(&faults, SIGBUS);
  ::pthread_sigmask(SIG_UNBLOCK, &faults, &before);
  if (sigsetjmp(guard->jump, 0) == 0) {
    walkCursor(context, signalFrame, skipFrames, p);
  }
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  guard->tid.store(0, std::memory_order_release);
}

Walk finish(Progress* p, LeadingFrames skip, bool firstExact) {
  const int count = p->count;
  int drop = 0;
  if (skip.below != 0 || skip.runtime) {
    while (drop < count && ((skip.below != 0 && p->sps[drop] != 0 && p->sps[drop] <= skip.below) ||
                            (skip.runtime && inRuntime(p->out[drop])))) {
      ++drop;
    }
    if (drop == count) drop = 0;
  }
  if (drop > 0) {
    for (int i = drop; i < count; ++i) p->out[i - drop] = p->out[i];
  }
  return Walk{count - drop, firstExact && drop == 0};
}

}  // namespace

bool prepareUnwinding() {
  std::lock_guard<std::mutex> lock(gPrepareMutex);
  if (gPrepared.load()) return true;
  // Without caches the local unwinder keeps no state shared between threads
  // (its global cache is guarded by a lock a signal handler must not take).
  unw_set_caching_policy(unw_local_addr_space, UNW_CACHE_NONE);
  // Its one-time set-up runs here rather than in a handler.
  std::uint64_t frames[4];
  unwindCurrentThread(frames, 4, 0);
  const auto own = reinterpret_cast<std::uintptr_t>(&prepareUnwinding);
  noteRuntime(reinterpret_cast<const void*>(&::abort), own);
  noteRuntime(::dlsym(RTLD_DEFAULT, "__cxa_throw"), own);
  noteRuntime(reinterpret_cast<const void*>(&std::terminate), own);
  noteRuntime(::dlsym(RTLD_DEFAULT, "_Unwind_RaiseException"), own);
  gPrepared.store(true);
  return true;
}

bool unwindingPrepared() { return gPrepared.load(); }

Walk unwindFromUcontext(const void* ucontext, std::uint64_t* out, int capacity, LeadingFrames skip) {
  if (capacity <= 0 || ucontext == nullptr) return {};
  if (capacity > kMaxWalkFrames) capacity = kMaxWalkFrames;
  std::uint64_t sps[kMaxWalkFrames];
  Progress progress{out, sps, capacity, 0};
  if (gPrepared.load(std::memory_order_acquire)) {
    // libunwind's context type on Linux is the ucontext_t itself; it only
    // reads it.
    guardedWalk(static_cast<unw_context_t*>(const_cast<void*>(ucontext)), true, 0, &progress);
  }
  if (progress.count <= 1) {
    // Nothing unwound (not prepared, or no information at the pc): the
    // frame-pointer walk alone.
    MachineContext context;
    contextFromUcontext(ucontext, &context);
    const int n = walkFramePointers(framePointerOf(context), programCounterOf(context), out, capacity);
    if (n > progress.count) {
      for (int i = 0; i < n; ++i) sps[i] = 0;
      progress.count = n;
    }
  }
  return finish(&progress, skip, true);
}

__attribute__((noinline)) Walk unwindCurrentThread(std::uint64_t* out, int capacity, int skipFrames,
                                                   LeadingFrames skip) {
  if (capacity <= 0) return {};
  if (capacity > kMaxWalkFrames) capacity = kMaxWalkFrames;
  std::uint64_t sps[kMaxWalkFrames];
  Progress progress{out, sps, capacity, 0};
  unw_context_t context;
  if (unw_getcontext(&context) == 0) {
    // The cursor opens at this function; its caller's caller is where the
    // caller was called from.
    guardedWalk(&context, false, 2 + skipFrames, &progress);
  }
  return finish(&progress, skip, false);
}

void endWalkOnFault(int signal) {
  if (signal != SIGSEGV && signal != SIGBUS) return;
  const pid_t tid = tidNow();
  for (Guard& g : gGuards) {
    if (g.tid.load(std::memory_order_acquire) == tid) siglongjmp(g.jump, 1);
  }
}

}  // namespace pf::system
