// Handler context: every function here may run inside the fatal-signal
// handler (no allocation, no lock, no stdio): the stage that writes the raw
// record, the slots' lock-free protocol, the terminate hook's notes.
#include <fcntl.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Zod/signal/ZodSignalStage.h"
#include "Zod/signal/internal/StageText.h"
#include "platform/system/MachineContext.h"
#include "platform/system/Signals.h"
#include "platform/system/Threads.h"

namespace zod::stage {
namespace {

std::atomic<bool> gCrashInProgress{false};

// Handed over by arm(); read without locks.
std::atomic<StageMemory*> gStage{nullptr};

struct SlotBuffers {
  char* bytes[2] = {nullptr, nullptr};
  std::size_t size[2] = {0, 0};
  bool cut[2] = {false, false};
  std::atomic<std::uint64_t> sequence[2]{};
  std::atomic<int> current{-1};
};
SlotBuffers gSlots[kSlotCount];

struct ExceptionArea {
  static constexpr std::size_t kTypeSize = 1024;
  static constexpr std::size_t kReasonSize = 64u << 10;
  std::atomic<bool> pending{false};
  char type[kTypeSize] = {};
  std::size_t typeLength = 0;
  bool typeCut = false;
  char reason[kReasonSize] = {};
  std::size_t reasonLength = 0;
  bool reasonCut = false;
  std::uint64_t frames[pf::system::kMaxCapturedFrames] = {};
  int frameCount = 0;
};
ExceptionArea gException;

// Where the terminate hook ran (its thread and stack position).
std::atomic<pid_t> gTerminateTid{0};
std::atomic<std::uint64_t> gTerminateStack{0};

struct TerminateDuringCrash {
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  std::uint64_t frames[pf::system::kMaxCapturedFrames] = {};
  int frameCount = 0;
};
TerminateDuringCrash gLateTerminate;

// ThreadSanitizer does not model fences (GCC refuses them under it); there
// the counter's own acquire and release operations are what it checks. GCC
// tells a ThreadSanitizer build by __SANITIZE_THREAD__, clang only by
// __has_feature.
#if defined(__SANITIZE_THREAD__)
#define ZOD_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZOD_THREAD_SANITIZER 1
#endif
#endif
inline void sequenceFence(std::memory_order order) {
#if defined(ZOD_THREAD_SANITIZER)
  (void)order;
#else
  std::atomic_thread_fence(order);
#endif
}

// The first number after `key` in `text`, or -1.
std::int64_t numberAfter(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  if (at == nullptr) return -1;
  at += std::strlen(key);
  while (*at == ' ' || *at == '\t' || *at == ':') ++at;
  std::int64_t value = 0;
  bool any = false;
  for (; *at >= '0' && *at <= '9'; ++at) {
    value = value * 10 + (*at - '0');
    any = true;
  }
  return any ? value : -1;
}

// Reads a small /proc file into buf (terminated); its length, or -1.
ssize_t readSmallFile(const char* path, char* buf, std::size_t size) {
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf + used, size - 1 - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<std::size_t>(n);
    if (used == size - 1) break;
  }
  ::close(fd);
  buf[used] = '\0';
  return static_cast<ssize_t>(used);
}

// The record file: a temporary name, then the final one (0600).
bool writeRecordFile(const char* folder, int collection, const char* bytes, std::size_t size) {
  char path[kFolderSize + 128] = {};
  char temp[kFolderSize + 160];
  char* end = path + sizeof path - 1;
  char* at = appendText(path, end, folder);
  at = appendText(at, end, "/");
  at = appendText(at, end, kRawPrefix);
  at = appendDecimal(at, end, static_cast<long long>(::getpid()));
  at = appendText(at, end, "_");
  at = appendDecimal(at, end, collection);
  at = appendText(at, end, kRawSuffix);
  *at = '\0';
  std::memcpy(temp, path, static_cast<std::size_t>(at - path));
  std::memcpy(temp + (at - path), ".tmp", 5);
  int fd;
  do {
    fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  writeAll(fd, bytes, size);
  ::fsync(fd);
  ::close(fd);
  return ::rename(temp, path) == 0;
}

}  // namespace

std::int64_t monotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::size_t stageStackNeed() {
  // The stage's own frames, the frame walk's stack window (8 KiB), the
  // unwinder's cursor and frame tables (about 8 KiB) and the formatting
  // buffers, with room to spare.
  return 96u << 10;
}

void arm(StageMemory* memory) { gStage.store(memory, std::memory_order_release); }
StageMemory* armedMemory() { return gStage.load(std::memory_order_acquire); }

bool prepared() {
  StageMemory* s = gStage.load(std::memory_order_acquire);
  return s != nullptr && s->ready.load(std::memory_order_acquire);
}

bool readCpuTicks(std::int64_t out[4]) {
  char buf[512];
  if (readSmallFile("/proc/stat", buf, sizeof buf) <= 0 || std::strncmp(buf, "cpu ", 4) != 0) return false;
  const char* at = buf + 4;
  for (int i = 0; i < 4; ++i) {
    while (*at == ' ') ++at;
    std::int64_t v = 0;
    if (*at < '0' || *at > '9') return false;
    for (; *at >= '0' && *at <= '9'; ++at) v = v * 10 + (*at - '0');
    out[i] = v;
  }
  return true;
}

// ---- Slots ----

std::size_t slotCapacity(Slot slot) {
  switch (slot) {
    case kSlotImages: return 256u << 10;
    case kSlotEnvironment: return 64u << 10;
    // The attach log, pre-cut to 204,800 UTF-16 units (at most three bytes
    // each in UTF-8), and the short-name filters.
    case kSlotHandlerSettings: return 1u << 20;
    // 100 session events of 200 units, 20 user values, 15 scene values.
    case kSlotRecordValues: return 256u << 10;
    default: return 0;
  }
}

bool slotMapped(Slot slot) { return gSlots[slot].bytes[0] != nullptr; }

void setSlotBuffers(Slot slot, char* first, char* second) {
  gSlots[slot].bytes[0] = first;
  gSlots[slot].bytes[1] = second;
}

raw::RawWriter beginSlotWrite(Slot slot) {
  SlotBuffers& b = gSlots[slot];
  const int spare = b.current.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  // Odd while the buffer is rewritten: a reader that saw it change copies again.
  b.sequence[spare].fetch_add(1, std::memory_order_acq_rel);
  sequenceFence(std::memory_order_release);
  return raw::RawWriter(b.bytes[spare], slotCapacity(slot));
}

void endSlotWrite(Slot slot, const raw::RawWriter& writer) {
  SlotBuffers& b = gSlots[slot];
  const int spare = b.current.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  b.size[spare] = writer.size();
  b.cut[spare] = writer.overflowed();
  b.sequence[spare].fetch_add(1, std::memory_order_release);
  b.current.store(spare, std::memory_order_release);
}

const char* publishedSlot(Slot slot, std::size_t* size) {
  const SlotBuffers& b = gSlots[slot];
  const int index = b.current.load();
  if (index < 0) return nullptr;
  *size = b.size[index];
  return b.bytes[index];
}

bool copySlot(Slot slot, std::uint16_t tag, raw::RawWriter& out, std::int64_t deadlineNanos) {
  const SlotBuffers& b = gSlots[slot];
  const std::size_t mark = out.size();
  for (;;) {
    const int index = b.current.load(std::memory_order_acquire);
    if (index < 0) return false;
    const std::uint64_t before = b.sequence[index].load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      const std::size_t size = b.size[index];
      const bool cut = b.cut[index];
      if (size > slotCapacity(slot)) return false;
      const std::size_t opened = out.open(tag, cut ? raw::kItemCut : 0);
      if (opened == static_cast<std::size_t>(-1) || !out.append(b.bytes[index], size)) {
        out.rewind(mark);  // no room: nothing half written
        return false;
      }
      out.close(opened);
      sequenceFence(std::memory_order_acquire);
      if (b.sequence[index].load(std::memory_order_acquire) == before) return true;
      out.rewind(mark);  // torn: copy again
    }
    if (monotonicNanos() > deadlineNanos) return false;
  }
}

// ---- Crash words and notes ----

bool crashInProgress() { return gCrashInProgress.load(); }
void markCrashInProgress() { gCrashInProgress.store(true); }

void notePendingException(const char* mangledType, const char* reason, const std::uint64_t* frames,
                          int frameCount) {
  ExceptionArea& e = gException;
  const std::string_view type = mangledType ? mangledType : "";
  const std::string_view text = reason ? reason : "";
  e.typeLength = raw::utf8Prefix(type, ExceptionArea::kTypeSize);
  e.typeCut = e.typeLength < type.size();
  std::memcpy(e.type, type.data(), e.typeLength);
  e.reasonLength = raw::utf8Prefix(text, ExceptionArea::kReasonSize);
  e.reasonCut = e.reasonLength < text.size();
  std::memcpy(e.reason, text.data(), e.reasonLength);
  if (frameCount < 0) frameCount = 0;
  if (frameCount > pf::system::kMaxCapturedFrames) frameCount = pf::system::kMaxCapturedFrames;
  if (frameCount > 0) std::memcpy(e.frames, frames, sizeof(std::uint64_t) * static_cast<std::size_t>(frameCount));
  e.frameCount = frameCount;
  e.pending.store(true, std::memory_order_release);
}

bool exceptionPending() { return gException.pending.load(std::memory_order_acquire); }

void noteTerminateHook(std::uint64_t stackAddress) {
  gTerminateStack.store(stackAddress, std::memory_order_relaxed);
  gTerminateTid.store(pf::system::currentThreadTid(), std::memory_order_release);
}

void noteTerminateDuringCrash(const std::uint64_t* frames, int frameCount) {
  TerminateDuringCrash& t = gLateTerminate;
  if (t.claimed.exchange(true)) return;  // the first one is kept
  if (frameCount < 0) frameCount = 0;
  if (frameCount > pf::system::kMaxCapturedFrames) frameCount = pf::system::kMaxCapturedFrames;
  if (frameCount > 0) std::memcpy(t.frames, frames, sizeof(std::uint64_t) * static_cast<std::size_t>(frameCount));
  t.frameCount = frameCount;
  t.ready.store(true, std::memory_order_release);
}

std::uint64_t faultAddressOf(const siginfo_t* info) {
  if (info == nullptr || info->si_code <= 0) return 0;  // SI_USER, SI_TKILL, SI_QUEUE, ...: sent, not raised
  switch (info->si_signo) {
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
      return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
    default:
      return 0;
  }
}

bool runStage(int handlerSignal, const siginfo_t* info, void* ucontext, int handledCount, bool crashOnceMore,
              int collection) {
  const std::int64_t start = monotonicNanos();
  const std::int64_t deadline = start + kStageDeadlineNanos;
  gCrashInProgress.store(true);
  if (!prepared() || collection < 0 || collection > 1) return false;
  StageMemory& s = *gStage.load(std::memory_order_acquire);
  char* record = s.record[collection];
  raw::RawWriter out(record + raw::kHeaderSize, kRecordCapacity - raw::kHeaderSize);
  const pid_t self = pf::system::currentThreadTid();

  // The signal facts; the stage's time is filled in at the end.
  std::int64_t facts[raw::kFactCount] = {};
  if (info != nullptr) {
    facts[raw::kSigNumber] = info->si_signo;
    facts[raw::kSigErrno] = info->si_errno;
    facts[raw::kSigCode] = info->si_code;
    facts[raw::kSigPid] = info->si_pid;
    facts[raw::kSigUid] = info->si_uid;
    facts[raw::kSigStatus] = info->si_status;
    facts[raw::kSigAddress] = static_cast<std::int64_t>(faultAddressOf(info));
    facts[raw::kSigBand] = info->si_band;
  }
  facts[raw::kHandlerSignal] = handlerSignal;
  facts[raw::kHandledCount] = handledCount;
  facts[raw::kCrashOnceMore] = crashOnceMore ? 1 : 0;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  facts[raw::kTimeMs] = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  facts[raw::kCrashedTid] = self;
  facts[raw::kExceptionPending] = exceptionPending() ? 1 : 0;
#if defined(__x86_64__)
  facts[raw::kArchitecture] = raw::kArchX86_64;
#else
  facts[raw::kArchitecture] = raw::kArchAarch64;
#endif
  const std::size_t factsAt = out.size() + raw::kItemHeaderSize;
  out.numbers(raw::kSignalFacts, facts, raw::kFactCount);

  // The crashed thread's registers.
  pf::system::MachineContext context;
  int ownFrames = 0;
  if (ucontext != nullptr) {
    pf::system::contextFromUcontext(ucontext, &context);
  } else {
    // No context (a direct call): this thread as it is; the captures below
    // reuse the snapshot, so its frames are kept apart.
    pf::system::captureCurrentThread(&s.snapshot);
    context = s.snapshot.context;
    ownFrames = s.snapshot.frameCount;
    std::memcpy(s.frames, s.snapshot.frames, sizeof(std::uint64_t) * static_cast<std::size_t>(ownFrames));
  }
  out.item(raw::kCrashContext, &context, sizeof context);

  // The crashed thread's stack opens where the app died: for a signal the
  // process sent itself (abort, raise, the terminate hook's abort) the
  // runtime's and the hook's frames are left out.
  pf::system::LeadingFrames leading;
  if (info != nullptr && info->si_code <= 0 && info->si_pid == ::getpid()) {
    leading.runtime = true;
    if (gTerminateTid.load(std::memory_order_acquire) == self) {
      leading.below = gTerminateStack.load(std::memory_order_relaxed);
    }
  }

  // Every thread: the crashed one walked from its registers, the others
  // through their capture handler (at most 50 ms each, within the deadline).
  int count = pf::system::listThreads(s.tids, kMaxThreads);
  if (count > kMaxThreads) count = kMaxThreads;
  facts[raw::kThreadCount] = count;
  for (int i = 0; i < count; ++i) {
    const pid_t tid = s.tids[i];
    std::int64_t head[2] = {tid, 0};
    char name[raw::kThreadNameSize + 8] = {};
    if (pf::system::threadName(tid, name, sizeof name) >= 0) head[1] |= raw::kThreadNamed;
    int frames = 0;
    const std::uint64_t* walked = s.frames;
    if (tid == self) {
      head[1] |= raw::kThreadCrashed;
      if (ucontext != nullptr) {
        const pf::system::Walk walk =
            pf::system::unwindFromUcontext(ucontext, s.frames, pf::system::kMaxCapturedFrames, leading);
        frames = walk.count;
        if (walk.firstExact) head[1] |= raw::kThreadFirstExact;
      } else {
        frames = ownFrames;
      }
    } else if (pf::system::threadBlocksSignal(tid, pf::system::captureSignal())) {
      head[1] |= raw::kThreadSignalBlocked;
    } else {
      std::int64_t left = deadline - monotonicNanos();
      if (left > kThreadWaitNanos) left = kThreadWaitNanos;
      if (left > 0 && pf::system::captureThread(tid, &s.snapshot, std::chrono::nanoseconds(left))) {
        frames = s.snapshot.frameCount;
        walked = s.snapshot.frames;
        if (s.snapshot.firstFrameExact) head[1] |= raw::kThreadFirstExact;
      } else {
        head[1] |= raw::kThreadNoAnswer;
      }
    }
    const std::size_t opened = out.open(raw::kThread);
    out.append(head, sizeof head);
    out.append(name, raw::kThreadNameSize);
    out.append(walked, sizeof(std::uint64_t) * static_cast<std::size_t>(frames));
    out.close(opened);
  }

  // What the owners published.
  copySlot(kSlotImages, raw::kImages, out, deadline);
  copySlot(kSlotEnvironment, raw::kEnvironment, out, deadline);
  copySlot(kSlotHandlerSettings, raw::kHandlerSettings, out, deadline);
  copySlot(kSlotRecordValues, raw::kRecordValues, out, deadline);

  if (exceptionPending()) {
    const ExceptionArea& e = gException;
    const std::size_t opened = out.open(raw::kPendingException);
    out.item(raw::kExceptionType, e.type, e.typeLength, e.typeCut ? raw::kItemCut : 0);
    out.item(raw::kExceptionReason, e.reason, e.reasonLength, e.reasonCut ? raw::kItemCut : 0);
    out.item(raw::kExceptionFrames, e.frames, sizeof(std::uint64_t) * static_cast<std::size_t>(e.frameCount));
    out.close(opened);
  }

  if (gLateTerminate.ready.load(std::memory_order_acquire)) {
    out.item(raw::kTerminateDuringCrash, gLateTerminate.frames,
             sizeof(std::uint64_t) * static_cast<std::size_t>(gLateTerminate.frameCount));
  }

  // Raw device figures: memory, the store's file system, processor ticks.
  {
    std::int64_t device[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    char meminfo[2048];
    if (readSmallFile("/proc/meminfo", meminfo, sizeof meminfo) > 0) {
      device[0] = numberAfter(meminfo, "MemTotal");
      device[1] = numberAfter(meminfo, "MemAvailable");
    }
    struct statfs fs {};
    if (::statfs(s.folder, &fs) == 0) {
      device[2] = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_bsize);
    }
    std::int64_t ticks[4];
    if (readCpuTicks(ticks)) {
      for (int i = 0; i < 4; ++i) {
        device[3 + i] = ticks[i] - s.baseTicks[i];
      }
    }
    out.numbers(raw::kDevice, device, 10);
  }

  // The stage's time so far goes in; the file follows.
  facts[raw::kStageNanos] = monotonicNanos() - start;
  std::memcpy(out.data() + factsAt, facts, sizeof facts);
  raw::writeHeader(record, out.data(), out.size());
  return writeRecordFile(s.folder, collection, record, raw::kHeaderSize + out.size());
}

}  // namespace zod::stage
