/*
 * Gathers the raw facts of a crash inside the signal handler and writes them to a file, using
 * memory and values made ready beforehand. In normal running, owners publish encoded data into
 * double-buffered slots, and prepare() maps the record buffers and stores the target folder; until
 * it has succeeded, runStage() returns false. A terminate hook can leave the pending exception and
 * its stack position in static areas before the signal arrives. runStage() then joins signal
 * facts, registers, thread stacks, slot contents and device figures in one buffer and writes it
 * out. Data crosses to the crash side through atomics, because the interrupted code might hold a
 * lock.
 */
#include "Zod/crashhandler/bughandler/ZodCrashCapture.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <new>
#include <vector>

#include "platform/foundation/Mutex.h"
#include "platform/system/Images.h"
#include "platform/system/MachineContext.h"
#include "platform/system/Threads.h"
#include "platform/system/Signals.h"

namespace zod {
namespace {

// Fresh anonymous pages are zeroed and take physical memory only once touched, so large buffers
// cost little until they are used. Failure is turned into null, which is what the callers test.
void* mapBytes(std::size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

ZodCrashSlots& ZodCrashSlots::shared() {
  static ZodCrashSlots* slots = new ZodCrashSlots();  // the crash path may use it while statics go
  return *slots;
}

// Both buffers of a slot are mapped once with this size and do not grow. An unknown slot gives 0,
// for which mmap fails, so publishing to it does nothing.
std::size_t ZodCrashSlots::capacity(Slot slot) {
  switch (slot) {
    case kImages: return 256u << 10;
    case kEnvironment: return 64u << 10;
    // The attach log, pre-cut to 204,800 UTF-16 units (at most three bytes
    // each in UTF-8), and the short-name filters.
    case kHandlerSettings: return 1u << 20;
    // 100 session events of 200 units, 20 user values, 15 scene values.
    case kRecordValues: return 256u << 10;
    default: return 0;
  }
}

// The caller holds the slot's mutex. Either both buffers are mapped or neither: bytes[0] doubles
// as the sign that the slot is ready, so it is set only after both mappings succeeded.
bool ZodCrashSlots::mapLocked(Slot slot) {
  Buffers& b = buffers_[slot];
  if (b.bytes[0] != nullptr) return true;
  char* first = static_cast<char*>(mapBytes(capacity(slot)));
  char* second = static_cast<char*>(mapBytes(capacity(slot)));
  if (first == nullptr || second == nullptr) {
    if (first) ::munmap(first, capacity(slot));
    if (second) ::munmap(second, capacity(slot));
    return false;
  }
  b.bytes[0] = first;
  b.bytes[1] = second;
  return true;
}

namespace {

// ThreadSanitizer does not model fences (GCC refuses them under it); there
// the counter's own acquire and release operations are what it checks.
inline void sequenceFence(std::memory_order order) {
#if defined(__SANITIZE_THREAD__)
  (void)order;
#else
  std::atomic_thread_fence(order);
#endif
}

}  // namespace

void ZodCrashSlots::publish(Slot slot, const std::function<void(raw::RawWriter&)>& fill) {
  // Keeps publishers of one slot apart. The crash side does not take this lock; it relies on the
  // sequence counts and current.
  pf::MutexLock lock(mutex_[slot]);
  if (!mapLocked(slot)) return;
  Buffers& b = buffers_[slot];
  // A value of current below 0 means nothing has been published. It leads to buffer 0, then the
  // two alternate, so the buffer readers are directed to is not the one being rewritten.
  const int spare = b.current.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  // Odd while the buffer is rewritten: a reader that saw it change copies again.
  b.sequence[spare].fetch_add(1, std::memory_order_acq_rel);
  // Keeps the writes to the buffer from becoming visible before the odd count.
  sequenceFence(std::memory_order_release);
  raw::RawWriter writer(b.bytes[spare], capacity(slot));
  fill(writer);
  b.size[spare] = writer.size();
  b.cut[spare] = writer.overflowed();
  b.sequence[spare].fetch_add(1, std::memory_order_release);
  // Readers are switched over only when the new content is complete; until then they use the
  // previous buffer. A publisher stopped halfway therefore leaves the older content readable.
  b.current.store(spare, std::memory_order_release);
}

bool ZodCrashSlots::copyInto(Slot slot, std::uint16_t tag, raw::RawWriter& out, std::int64_t deadlineNanos) const {
  const Buffers& b = buffers_[slot];
  // The point to go back to when a copy fails, so that a false result leaves the output as it was.
  const std::size_t mark = out.size();
  for (;;) {
    const int index = b.current.load(std::memory_order_acquire);
    if (index < 0) return false;
    // The copy counts only if this number is even and unchanged afterwards. If it reads 4 before
    // and 6 after, the buffer was rewritten meanwhile, and the copy is dropped and made again.
    const std::uint64_t before = b.sequence[index].load(std::memory_order_acquire);
    if ((before & 1) == 0) {
      const std::size_t size = b.size[index];
      const bool cut = b.cut[index];
      // The size may have been read while a publisher was changing it, so it is checked before
      // that many bytes are copied.
      if (size > capacity(slot)) return false;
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
    // Tested only after a failed try, so one attempt is made even when the deadline has already
    // passed.
    if (capture::monotonicNanos() > deadlineNanos) return false;
  }
}

// For normal running, not for the crash handler: it locks and allocates. With the publishers held
// off by the lock, no sequence check is needed.
std::string ZodCrashSlots::published(Slot slot) const {
  pf::MutexLock lock(mutex_[slot]);
  const Buffers& b = buffers_[slot];
  const int index = b.current.load();
  if (index < 0) return {};
  return std::string(b.bytes[index], b.size[index]);
}

}  // namespace zod

namespace zod::capture {
namespace {

std::atomic<int> gConsoleLevel{0};
std::atomic<LineSink> gSink{nullptr};
// Set by the first crash handling and not reset here. From then on line() bypasses the sink.
std::atomic<bool> gCrashInProgress{false};

// Buffers of the stage, mapped by prepare().
constexpr std::size_t kRecordCapacity = 6u << 20;
// The thread list has a fixed size because nothing can be allocated during the crash; threads
// beyond it are left out of the record.
constexpr int kMaxThreads = 512;
constexpr std::size_t kFolderSize = 4096;

// The stage's working memory, kept in a mapping of its own so that the big frame and snapshot
// arrays do not burden the signal stack. Two record buffers serve the two collections runStage()
// accepts.
struct StageState {
  std::atomic<bool> ready{false};
  char folder[kFolderSize] = {};
  char* record[2] = {nullptr, nullptr};
  pid_t tids[kMaxThreads] = {};
  pf::system::ThreadSnapshot snapshot;
  std::uint64_t frames[pf::system::kMaxCapturedFrames] = {};
  // The processor ticks when prepared: the stage's usage figure is from there.
  std::int64_t baseTicks[4] = {};
};
StageState* gStage = nullptr;
// Orders prepare() calls; guards no data the crash handler reads (it reads gStage without locks).
pf::Mutex gPrepareMutex;

// Static room for the exception the terminate hook found. The texts are copied with explicit
// lengths, without a terminator, and pending is set last, so a reader that sees it set sees the
// rest complete.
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
// Valid only together with gTerminateTid: written before it and read after it.
std::atomic<std::uint64_t> gTerminateStack{0};

// Two flags, because claiming the area and filling it are separate moments: claimed keeps later
// callers out, ready tells runStage() that the frames are complete.
struct TerminateDuringCrash {
  std::atomic<bool> claimed{false};
  std::atomic<bool> ready{false};
  std::uint64_t frames[pf::system::kMaxCapturedFrames] = {};
  int frameCount = 0;
};
TerminateDuringCrash gLateTerminate;

void writeAll(int fd, const char* bytes, std::size_t size) {
  // One write may take only part of the bytes, and a signal may interrupt it before it takes any,
  // hence the loop.
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Minimal formatting into a fixed buffer.
class Formatter {
 public:
  // The size must be at least 1, since vformat() writes a terminator even for empty text.
  Formatter(char* out, std::size_t size) : out_(out), size_(size) {}
  void put(char c) {
    // One byte stays free for the terminator and further characters are dropped: a buffer of 8
    // holds 7.
    if (used_ + 1 < size_) out_[used_++] = c;
  }
  void puts(const char* s) {
    if (s == nullptr) s = "(null)";
    while (*s) put(*s++);
  }
  void number(unsigned long long value, unsigned base, bool negative) {
    // Digits come out lowest first and are put in reverse. The largest 64-bit value has 20 decimal
    // digits, so 32 places are enough, and the do loop makes 0 print as "0".
    char digits[32];
    int n = 0;
    do {
      const unsigned d = static_cast<unsigned>(value % base);
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      value /= base;
    } while (value > 0);
    if (negative) put('-');
    while (n > 0) put(digits[--n]);
  }
  // Knows d, u, x, s and %, with ll before the numbers, and no widths or other lengths. "%ld"
  // prints "?d" and takes no argument, which shifts those after it, so 64-bit values have to be
  // passed with "%lld" or the like.
  void vformat(const char* f, va_list args) {
    for (; *f; ++f) {
      if (*f != '%') {
        put(*f);
        continue;
      }
      ++f;
      bool longLong = false;
      if (f[0] == 'l' && f[1] == 'l') {
        longLong = true;
        f += 2;
      }
      switch (*f) {
        case 'd': {
          const long long v = longLong ? va_arg(args, long long) : va_arg(args, int);
          // Negating the smallest long long directly would overflow. Adding 1 first avoids that:
          // -5 becomes -(-4) + 1 = 5.
          number(v < 0 ? static_cast<unsigned long long>(-(v + 1)) + 1 : static_cast<unsigned long long>(v), 10,
                 v < 0);
          break;
        }
        case 'u': number(longLong ? va_arg(args, unsigned long long) : va_arg(args, unsigned), 10, false); break;
        case 'x': number(longLong ? va_arg(args, unsigned long long) : va_arg(args, unsigned), 16, false); break;
        case 's': puts(va_arg(args, const char*)); break;
        case '%': put('%'); break;
        default: put('?'); break;
      }
      // A format ending in a single % leaves f on the terminator; the loop's own step would then
      // go past the end.
      if (*f == '\0') break;
    }
    out_[used_] = '\0';
  }
  std::size_t size() const { return used_; }

 private:
  char* out_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// The first number after `key` in `text`, or -1.
std::int64_t numberAfter(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  if (at == nullptr) return -1;
  // Skips to the digits and leaves the unit unread: "MemTotal:   3884 kB" with the key "MemTotal"
  // gives 3884.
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
  // Plain open and read, not stdio, because this also runs inside the signal handler, where
  // stdio's locks and buffers cannot be used.
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  std::size_t used = 0;
  for (;;) {
    // One byte is kept for the terminator. A longer file is cut at the buffer's size, which is not
    // treated as an error.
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

// user, nice, system, idle of the "cpu" line of /proc/stat.
bool cpuTicks(std::int64_t out[4]) {
  char buf[512];
  // The total line comes first in the file, so a short buffer is enough even on machines with many
  // processors. The blank in "cpu " tells it from "cpu0".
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

// Writes no terminator and stops at end, which the caller has to place one byte short of the
// buffer's real end.
char* appendText(char* out, const char* end, const char* text) {
  while (*text && out < end) *out++ = *text++;
  return out;
}

// Expects a value of 0 or more, as a process id and a collection number are.
char* appendNumber(char* out, const char* end, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0 && out < end) *out++ = digits[--n];
  return out;
}

// The record file: a temporary name, then the final one (0600).
bool writeRecordFile(const char* folder, int collection, const char* bytes, std::size_t size) {
  char path[kFolderSize + 128] = {};
  char temp[kFolderSize + 160];
  char* end = path + sizeof path - 1;
  char* at = appendText(path, end, folder);
  at = appendText(at, end, "/");
  at = appendText(at, end, kRawPrefix);
  at = appendNumber(at, end, static_cast<long>(::getpid()));
  at = appendText(at, end, "_");
  at = appendNumber(at, end, collection);
  at = appendText(at, end, kRawSuffix);
  *at = '\0';
  // The path is copied without its terminator; the 5 bytes of ".tmp" then bring one. temp is 32
  // bytes larger than path, so the suffix fits even a full path.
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
  // The rename replaces the name in one step and comes after the flush, so if the process dies
  // while writing, only the temporary name is left behind.
  return ::rename(temp, path) == 0;
}

}  // namespace

// The monotonic clock is not moved by changes of the system time, so deadlines built on it hold,
// and clock_gettime may be called in a signal handler.
std::int64_t monotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void setConsoleLevel(int level) { gConsoleLevel.store(level); }
int consoleLevel() { return gConsoleLevel.load(); }
void setLineSink(LineSink sink) { gSink.store(sink); }

void line(int level, const char* text) {
  const LineSink sink = gSink.load();
  // The sink is ordinary code that may lock or allocate, so it is not used during a crash. It
  // receives lines of all levels; the console level filters only what goes straight to standard
  // error.
  if (sink != nullptr && !gCrashInProgress.load()) {
    sink(level, text);
    return;
  }
  if (level > gConsoleLevel.load()) return;
  writeAll(2, text, std::strlen(text));
  writeAll(2, "\n", 1);
}

// Can be used on the crash path because Formatter works on the stack alone, while the printf
// family gives no such promise in a signal handler. Text beyond 1023 bytes is cut.
void linef(int level, const char* format, ...) {
  char buffer[1024];
  Formatter f(buffer, sizeof buffer);
  va_list args;
  va_start(args, format);
  f.vformat(format, args);
  va_end(args);
  line(level, buffer);
}

std::size_t stageStackNeed() {
  // The stage's own frames, the frame walk's stack window (8 KiB), the
  // unwinder's cursor and frame tables (about 8 KiB) and the formatting
  // buffers, with room to spare.
  return 96u << 10;
}

// May be called again: the buffers are kept, while the folder and the processor baseline are
// replaced. A failed mapping leaves gStage null, so a later call tries anew.
bool prepare(const std::string& folder) {
  pf::MutexLock lock(gPrepareMutex);
  if (gStage == nullptr) {
    void* state = mapBytes(sizeof(StageState));
    char* first = static_cast<char*>(mapBytes(kRecordCapacity));
    char* second = static_cast<char*>(mapBytes(kRecordCapacity));
    if (state == nullptr || first == nullptr || second == nullptr) return false;
    gStage = new (state) StageState();
    gStage->record[0] = first;
    gStage->record[1] = second;
  }
  pf::system::installThreadCapture();
  const std::size_t n = folder.size() < kFolderSize - 1 ? folder.size() : kFolderSize - 1;
  std::memcpy(gStage->folder, folder.data(), n);
  gStage->folder[n] = '\0';
  cpuTicks(gStage->baseTicks);
  // Pairs with the acquire load in prepared(): a handler that sees ready also sees the folder, the
  // buffers and the baseline.
  gStage->ready.store(true, std::memory_order_release);
  return true;
}

bool prepared() { return gStage != nullptr && gStage->ready.load(std::memory_order_acquire); }

bool crashInProgress() { return gCrashInProgress.load(); }
void markCrashInProgress() { gCrashInProgress.store(true); }

void notePendingException(const char* mangledType, const char* reason, const std::uint64_t* frames,
                          int frameCount) {
  ExceptionArea& e = gException;
  // Null texts become empty ones, so the copies below have a length of 0.
  const std::string_view type = mangledType ? mangledType : "";
  const std::string_view text = reason ? reason : "";
  e.typeLength = raw::utf8Prefix(type, ExceptionArea::kTypeSize);
  e.typeCut = e.typeLength < type.size();
  std::memcpy(e.type, type.data(), e.typeLength);
  // The cut is made where a UTF-8 character ends, so the stored text stays valid. A reason of
  // 70,000 bytes keeps at most 65,536 and has reasonCut set.
  e.reasonLength = raw::utf8Prefix(text, ExceptionArea::kReasonSize);
  e.reasonCut = e.reasonLength < text.size();
  std::memcpy(e.reason, text.data(), e.reasonLength);
  // The count is brought into the range of the array. With 0 or less nothing is copied, so frames
  // may then be null.
  if (frameCount < 0) frameCount = 0;
  if (frameCount > pf::system::kMaxCapturedFrames) frameCount = pf::system::kMaxCapturedFrames;
  if (frameCount > 0) std::memcpy(e.frames, frames, sizeof(std::uint64_t) * static_cast<std::size_t>(frameCount));
  e.frameCount = frameCount;
  e.pending.store(true, std::memory_order_release);
}

bool exceptionPending() { return gException.pending.load(std::memory_order_acquire); }

void noteTerminateHook(std::uint64_t stackAddress) {
  // The position goes in first and the thread id follows with release order, so runStage(), which
  // reads the id first, finds the position that belongs to it.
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
  // si_addr shares its storage with other members of siginfo_t and holds an address only for
  // faults the kernel raised, so other signals give 0.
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

// Writes one record and returns whether the file got its final name. The collection, 0 or 1,
// selects both the buffer and the file name, so a second collection does not overwrite the first.
bool runStage(int handlerSignal, const siginfo_t* info, void* ucontext, int handledCount, bool crashOnceMore,
              int collection) {
  const std::int64_t start = monotonicNanos();
  // Bounds the waiting for other threads and the retries of slot copies; the remaining steps do
  // not look at it.
  const std::int64_t deadline = start + kStageDeadlineNanos;
  gCrashInProgress.store(true);
  if (!prepared() || collection < 0 || collection > 1) return false;
  StageState& s = *gStage;
  char* record = s.record[collection];
  // Room for the header is left in front, because it is written last, once the content and its
  // size are known.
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
  // Seconds and nanoseconds become milliseconds: 1700000000 s and 250000000 ns give 1700000000250.
  facts[raw::kTimeMs] = static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  facts[raw::kCrashedTid] = self;
  facts[raw::kExceptionPending] = exceptionPending() ? 1 : 0;
#if defined(__x86_64__)
  facts[raw::kArchitecture] = raw::kArchX86_64;
#else
  facts[raw::kArchitecture] = raw::kArchAarch64;
#endif
  // Remembers where the values of the facts item will lie. The thread count and the stage's time
  // are known only later, and the whole array is copied over this place at the end.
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
  // A code of 0 or less means the signal was sent, not raised by a fault. If another process sent
  // it, no frames are dropped, since this thread did nothing to cause it.
  if (info != nullptr && info->si_code <= 0 && info->si_pid == ::getpid()) {
    leading.runtime = true;
    // The hook's stack position says something only about the thread it ran on; for another
    // crashing thread it is ignored.
    if (gTerminateTid.load(std::memory_order_acquire) == self) {
      leading.below = gTerminateStack.load(std::memory_order_relaxed);
    }
  }

  // Every thread: the crashed one walked from its registers, the others
  // through their capture handler (at most 50 ms each, within the deadline).
  int count = pf::system::listThreads(s.tids, kMaxThreads);
  // Guards the loop against a count larger than the array that was filled.
  if (count > kMaxThreads) count = kMaxThreads;
  facts[raw::kThreadCount] = count;
  for (int i = 0; i < count; ++i) {
    const pid_t tid = s.tids[i];
    // The thread id, then the flag bits that explain how its frames were obtained or why there are
    // none.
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
      // Such a thread would not answer the capture signal, so no time is spent waiting; it is
      // recorded with its name and no frames.
      head[1] |= raw::kThreadSignalBlocked;
    } else {
      std::int64_t left = deadline - monotonicNanos();
      // With 30 ms left the wait is 30 ms, not the full allowance. Once the deadline has passed,
      // the remaining threads are still listed, marked as having given no answer.
      if (left > kThreadWaitNanos) left = kThreadWaitNanos;
      if (left > 0 && pf::system::captureThread(tid, &s.snapshot, std::chrono::nanoseconds(left))) {
        frames = s.snapshot.frameCount;
        // Points into the shared snapshot, which the next capture overwrites, so the frames have
        // to be appended within this same pass.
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
  ZodCrashSlots& slots = ZodCrashSlots::shared();
  // A slot that is unpublished, too large for the room left or still changing at the deadline is
  // left out whole, and the record goes on without it.
  slots.copyInto(ZodCrashSlots::kImages, raw::kImages, out, deadline);
  slots.copyInto(ZodCrashSlots::kEnvironment, raw::kEnvironment, out, deadline);
  slots.copyInto(ZodCrashSlots::kHandlerSettings, raw::kHandlerSettings, out, deadline);
  slots.copyInto(ZodCrashSlots::kRecordValues, raw::kRecordValues, out, deadline);

  if (exceptionPending()) {
    const ExceptionArea& e = gException;
    const std::size_t opened = out.open(raw::kPendingException);
    out.item(raw::kExceptionType, e.type, e.typeLength, e.typeCut ? raw::kItemCut : 0);
    out.item(raw::kExceptionReason, e.reason, e.reasonLength, e.reasonCut ? raw::kItemCut : 0);
    out.item(raw::kExceptionFrames, e.frames, sizeof(std::uint64_t) * static_cast<std::size_t>(e.frameCount));
    out.close(opened);
  }

  // Tests ready, not claimed, so frames another thread is still copying are not read.
  if (gLateTerminate.ready.load(std::memory_order_acquire)) {
    out.item(raw::kTerminateDuringCrash, gLateTerminate.frames,
             sizeof(std::uint64_t) * static_cast<std::size_t>(gLateTerminate.frameCount));
  }

  // Raw device figures: memory, the store's file system, processor ticks.
  {
    // A figure that cannot be read stays -1, which tells it from a true 0. Places 0 and 1 are
    // memory as /proc/meminfo gives it, 2 is free space in bytes, 3 to 6 are processor ticks, and
    // the last three are not filled here.
    std::int64_t device[10] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    char meminfo[2048];
    if (readSmallFile("/proc/meminfo", meminfo, sizeof meminfo) > 0) {
      device[0] = numberAfter(meminfo, "MemTotal");
      device[1] = numberAfter(meminfo, "MemAvailable");
    }
    struct statfs fs {};
    if (::statfs(s.folder, &fs) == 0) {
      // Both factors are widened before multiplying, so the product is not cut to 32 bits on
      // platforms with narrower fields.
      device[2] = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_bsize);
    }
    std::int64_t ticks[4];
    if (cpuTicks(ticks)) {
      for (int i = 0; i < 4; ++i) {
        // The kernel counts from boot, so the baseline is subtracted: 1250 now against 1000 at
        // prepare() gives 250.
        device[3 + i] = ticks[i] - s.baseTicks[i];
      }
    }
    out.numbers(raw::kDevice, device, 10);
  }

  // The stage's time so far goes in; the file follows.
  facts[raw::kStageNanos] = monotonicNanos() - start;
  // Replaces the early copy of the facts in place; the array has the same size, so the items after
  // it do not move. This must come before the header, which is made from the final content.
  std::memcpy(out.data() + factsAt, facts, sizeof facts);
  raw::writeHeader(record, out.data(), out.size());
  return writeRecordFile(s.folder, collection, record, raw::kHeaderSize + out.size());
}

}  // namespace zod::capture

namespace zod::capture {

// Belongs to normal running, since it allocates and reads the image headers. The crash side sees
// only the list last published here, so images loaded later are absent until the next call.
void publishImages() {
  const std::vector<pf::system::LoadedImage> images = pf::system::loadedImages();
  struct Entry {
    std::int64_t numbers[4];
    std::string buildId;
    std::string path;
  };
  std::vector<Entry> entries;
  entries.reserve(images.size());
  for (const pf::system::LoadedImage& image : images) {
    const pf::system::ElfImageFacts facts = pf::system::readElfImage(image.header);
    // Without the ELF magic the other facts have no meaning, so the image is left out.
    if (!facts.elfMagic) continue;
    entries.push_back(Entry{{static_cast<std::int64_t>(image.header), static_cast<std::int64_t>(facts.codeEnd),
                             image.index, facts.machine},
                            facts.buildId, image.path});
  }
  // The entries are collected beforehand, so the slot's lock is held and its spare buffer marked
  // as changing only for the encoding. If the list outgrows the slot, publish() marks it as cut.
  ZodCrashSlots::shared().publish(ZodCrashSlots::kImages, [&entries](raw::RawWriter& out) {
    for (const Entry& e : entries) {
      const std::size_t opened = out.open(raw::kImage);
      out.numbers(raw::kImageNumbers, e.numbers, 4);
      out.item(raw::kImageUuid, e.buildId.data(), e.buildId.size());
      out.text(raw::kImagePath, e.path, 4096);
      out.close(opened);
    }
  });
}

}  // namespace zod::capture
