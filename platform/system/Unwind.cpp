#include "platform/system/Unwind.h"

#include <dlfcn.h>
#include <libunwind.h>
#include <link.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/system/MachineContext.h"

// The search of a frame-description table that libunwind exports for address
// spaces of their own (its ptrace accessors use it); no header declares it.
extern "C" int UNW_OBJ(dwarf_search_unwind_table)(unw_addr_space_t space, unw_word_t ip, unw_dyn_info_t* table,
                                                  unw_proc_info_t* info, int needUnwindInfo, void* arg);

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
  // The jump below is set (a fault before that is not the walk's).
  std::atomic<bool> armed{false};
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

// ---- the unwinder's view of this process ----
//
// libunwind's own local mode finds an address's tables through the loader's
// list of images (dl_iterate_phdr), under the loader's lock with every signal
// blocked: a thread that holds that lock for ever (inside a callback of the
// list, or waiting in one on a lock the crashed thread holds) would stop the
// crash stage for ever, and nothing could end the wait. So the walks use an
// address space of their own over this process: the image of an address and
// its .eh_frame_hdr come from _dl_find_object (no lock, async-signal-safe),
// registers from the walk's context, memory is read directly once its page
// is known to be readable (a frame chain may point anywhere, and the process
// may have no handler that would end the walk at a fault).

// The pages a walk remembers as readable (the stack's and the tables' few).
constexpr int kKnownPages = 16;
std::atomic<std::uintptr_t> gPageSize{4096};

// A walk's view: the registers it starts from (a signal's context, or one
// taken here) and the pages it has found readable.
struct Registers {
  const ucontext_t* context;
  std::uintptr_t pages[kKnownPages] = {};
  int pageCount = 0;
  int nextPage = 0;
};

bool readablePage(Registers* r, std::uintptr_t page) {
  for (int i = 0; i < r->pageCount; ++i) {
    if (r->pages[i] == page) return true;
  }
  char byte;
  if (!readOwnMemory(&byte, page, 1)) return false;
  r->pages[r->nextPage] = page;
  r->nextPage = (r->nextPage + 1) % kKnownPages;
  if (r->pageCount < kKnownPages) ++r->pageCount;
  return true;
}

// DWARF pointer encodings of .eh_frame_hdr.
constexpr std::uint8_t kEncodingOmit = 0xff;
constexpr std::uint8_t kEncodingFormat = 0x0f;
constexpr std::uint8_t kAbsolutePointer = 0x00;
constexpr std::uint8_t kUnsigned4 = 0x03;
constexpr std::uint8_t kUnsigned8 = 0x04;
constexpr std::uint8_t kSigned4 = 0x0b;
constexpr std::uint8_t kSigned8 = 0x0c;
constexpr std::uint8_t kDataRelativeSigned4 = 0x3b;

// The size of a value of `encoding`; 0 for one this reader does not know.
std::size_t encodedSize(std::uint8_t encoding) {
  switch (encoding & kEncodingFormat) {
    case kAbsolutePointer:
      return sizeof(void*);
    case kUnsigned4:
    case kSigned4:
      return 4;
    case kUnsigned8:
    case kSigned8:
      return 8;
    default:
      return 0;
  }
}

// The frame-description table of the image holding `ip`: the header's
// sorted table of (start, description) pairs, 4-byte offsets from the header.
int findProcInfo(unw_addr_space_t space, unw_word_t ip, unw_proc_info_t* info, int needUnwindInfo, void* arg) {
  dl_find_object found{};
  if (::_dl_find_object(reinterpret_cast<void*>(ip), &found) != 0 || found.dlfo_eh_frame == nullptr) {
    return -UNW_ENOINFO;
  }
  const auto* header = static_cast<const std::uint8_t*>(found.dlfo_eh_frame);
  const std::uint8_t version = header[0];
  const std::uint8_t framePointerEncoding = header[1];
  const std::uint8_t countEncoding = header[2];
  const std::uint8_t tableEncoding = header[3];
  if (version != 1 || tableEncoding != kDataRelativeSigned4 || countEncoding == kEncodingOmit) return -UNW_ENOINFO;
  const std::uint8_t* at = header + 4;
  const std::size_t pointerSize = encodedSize(framePointerEncoding);
  if (framePointerEncoding != kEncodingOmit) {
    if (pointerSize == 0) return -UNW_ENOINFO;
    at += pointerSize;
  }
  // The count is a plain number whatever its application bits say.
  std::uint64_t count = 0;
  switch (countEncoding & kEncodingFormat) {
    case kUnsigned4:
    case kSigned4: {
      std::uint32_t n;
      std::memcpy(&n, at, 4);
      count = n;
      at += 4;
      break;
    }
    case kAbsolutePointer:
    case kUnsigned8:
    case kSigned8:
      std::memcpy(&count, at, 8);
      at += 8;
      break;
    default:
      return -UNW_ENOINFO;
  }
  if (count == 0) return -UNW_ENOINFO;
  unw_dyn_info_t table{};
  table.format = UNW_INFO_FORMAT_REMOTE_TABLE;
  table.start_ip = reinterpret_cast<unw_word_t>(found.dlfo_map_start);
  table.end_ip = reinterpret_cast<unw_word_t>(found.dlfo_map_end);
  table.u.rti.segbase = reinterpret_cast<unw_word_t>(header);
  table.u.rti.table_len = count * 8 / sizeof(unw_word_t);  // in words
  table.u.rti.table_data = reinterpret_cast<unw_word_t>(at);
  return UNW_OBJ(dwarf_search_unwind_table)(space, ip, &table, info, needUnwindInfo, arg);
}

void putUnwindInfo(unw_addr_space_t, unw_proc_info_t*, void*) {}

int noDynamicList(unw_addr_space_t, unw_word_t*, void*) { return -UNW_ENOINFO; }

// Reads a word of this process when its pages are readable; the sanitizers'
// view of other frames' stack memory is not the point here.
__attribute__((no_sanitize("address", "undefined"))) int accessMemory(unw_addr_space_t, unw_word_t address,
                                                                       unw_word_t* value, int write, void* arg) {
  if (write) return -UNW_EREADONLYREG;  // a walk never writes
  auto* registers = static_cast<Registers*>(arg);
  const std::uintptr_t mask = ~(gPageSize.load(std::memory_order_relaxed) - 1);
  const std::uintptr_t first = address & mask;
  const std::uintptr_t last = (address + sizeof(unw_word_t) - 1) & mask;
  if (address < 4096 || last < first || !readablePage(registers, first) ||
      (last != first && !readablePage(registers, last))) {
    return -UNW_EINVAL;
  }
  unw_word_t word;
  __builtin_memcpy(&word, reinterpret_cast<const void*>(address), sizeof word);
  *value = word;
  return 0;
}

// The place of register `reg` (libunwind's numbering) in a context.
const unw_word_t* registerIn(const ucontext_t* context, unw_regnum_t reg) {
#if defined(__x86_64__)
  static constexpr int kGregs[] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                                   REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
  if (reg < 0 || reg > UNW_X86_64_RIP) return nullptr;
  return reinterpret_cast<const unw_word_t*>(&context->uc_mcontext.gregs[kGregs[reg]]);
#elif defined(__aarch64__)
  if (reg >= UNW_AARCH64_X0 && reg <= UNW_AARCH64_X30) {
    return reinterpret_cast<const unw_word_t*>(&context->uc_mcontext.regs[reg - UNW_AARCH64_X0]);
  }
  if (reg == UNW_AARCH64_SP) return reinterpret_cast<const unw_word_t*>(&context->uc_mcontext.sp);
  if (reg == UNW_AARCH64_PC) return reinterpret_cast<const unw_word_t*>(&context->uc_mcontext.pc);
  return nullptr;
#else
#error "registers of this architecture"
#endif
}

int accessRegister(unw_addr_space_t, unw_regnum_t reg, unw_word_t* value, int write, void* arg) {
  if (write) return -UNW_EREADONLYREG;  // the context is the thread's own: never changed
  const unw_word_t* place = registerIn(static_cast<const Registers*>(arg)->context, reg);
  if (place == nullptr) return -UNW_EBADREG;
  *value = *place;
  return 0;
}

int noFloatRegister(unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*) { return -UNW_EBADREG; }
int noResume(unw_addr_space_t, unw_cursor_t*, void*) { return -UNW_EINVAL; }
int noProcName(unw_addr_space_t, unw_word_t, char*, std::size_t, unw_word_t*, void*) { return -UNW_ENOINFO; }

// Made by prepareUnwinding(), then only read.
std::atomic<unw_addr_space_t> gSpace{nullptr};

// The walk itself: the cursor's frames, then the frame-pointer chain where
// the call-frame information ends in an error (code without it).
// The first frame is looked up at its pc as it is (an interrupted
// instruction, or a frame the caller leaves out), the others inside their
// calls.
__attribute__((noinline)) void walkCursor(const ucontext_t* context, int skipFrames, Progress* p) {
  const unw_addr_space_t space = gSpace.load(std::memory_order_acquire);
  if (space == nullptr) return;
  Registers registers{context};
  unw_cursor_t cursor;
  if (unw_init_remote(&cursor, space, &registers) < 0) return;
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
void guardedWalk(const ucontext_t* context, int skipFrames, Progress* p) {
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
    guard->armed.store(true, std::memory_order_release);
    walkCursor(context, skipFrames, p);
  }
  guard->armed.store(false, std::memory_order_release);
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
  // Without caches the unwinder keeps no state shared between threads (its
  // global cache is guarded by a lock a signal handler must not take).
  static unw_accessors_t accessors{};
  accessors.find_proc_info = findProcInfo;
  accessors.put_unwind_info = putUnwindInfo;
  accessors.get_dyn_info_list_addr = noDynamicList;
  accessors.access_mem = accessMemory;
  accessors.access_reg = accessRegister;
  accessors.access_fpreg = noFloatRegister;
  accessors.resume = noResume;
  accessors.get_proc_name = noProcName;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize > 0) gPageSize.store(static_cast<std::uintptr_t>(pageSize));
  const unw_addr_space_t space = unw_create_addr_space(&accessors, 0);
  if (space == nullptr) return false;
  unw_set_caching_policy(space, UNW_CACHE_NONE);
  gSpace.store(space, std::memory_order_release);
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
    // The walk only reads the context.
    guardedWalk(static_cast<const ucontext_t*>(ucontext), 0, &progress);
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
    guardedWalk(reinterpret_cast<const ucontext_t*>(&context), 2 + skipFrames, &progress);
  }
  return finish(&progress, skip, false);
}

void endWalkOnFault(int signal) {
  if (signal != SIGSEGV && signal != SIGBUS) return;
  const pid_t tid = tidNow();
  for (Guard& g : gGuards) {
    if (g.tid.load(std::memory_order_acquire) == tid && g.armed.load(std::memory_order_acquire)) {
      siglongjmp(g.jump, 1);
    }
  }
}

}  // namespace pf::system
