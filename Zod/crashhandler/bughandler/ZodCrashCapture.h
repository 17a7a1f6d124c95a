// ZodCrashCapture — the first stage of a fatal crash, inside the signal
// handler: a raw record of the dying process written with signal-safe calls
// only, for the next start to decode and save.
//
// What the saving step needs of the live process is kept pre-serialised by
// its owners in published slots (ZodCrashSlots): a change rewrites the spare
// of two buffers under the slot's lock and publishes it with an atomic
// index; the crash path copies the published one and checks the buffer's
// sequence counter against torn copies. Buffers are sized once; a value that
// does not fit is cut at a character boundary and marked.
//
// prepare() (at install) maps the record buffers and the slots; the stage
// itself (runStage) takes no lock and allocates nothing. Any thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "Zod/crashhandler/bughandler/ZodRawCrashRecord.h"
#include "platform/foundation/Mutex.h"

namespace zod {

class ZodCrashSlots {
 public:
  enum Slot : int { kImages, kEnvironment, kHandlerSettings, kRecordValues, kSlotCount };

  static ZodCrashSlots& shared();

  // Fixed size of a slot's buffers.
  static std::size_t capacity(Slot slot);

  // Rewrites the spare buffer of `slot` with what `fill` writes and
  // publishes it. Maps the buffers on first use.
  void publish(Slot slot, const std::function<void(raw::RawWriter&)>& fill);

  // Copies the published bytes of `slot` into `out` as one item of `tag`
  // (flagged cut when the owner cut a value). Retries a torn copy until
  // `deadlineNanos` (CLOCK_MONOTONIC). Async-signal-safe; false when the
  // slot was never published or no clean copy was had in time.
  bool copyInto(Slot slot, std::uint16_t tag, raw::RawWriter& out, std::int64_t deadlineNanos) const;

  // The published bytes (tests).
  std::string published(Slot slot) const;

 private:
  struct Buffers {
    char* bytes[2] = {nullptr, nullptr};
    std::size_t size[2] = {0, 0};
    bool cut[2] = {false, false};
    std::atomic<std::uint64_t> sequence[2]{};
    std::atomic<int> current{-1};
  };
  bool mapLocked(Slot slot);

  // One per slot: orders that slot's writers. The crash handler reads the
  // buffers without it (through their atomics), so it guards no member.
  mutable pf::Mutex mutex_[kSlotCount];
  Buffers buffers_[kSlotCount];
};

namespace capture {

// Crash-time lines: their minimum console levels (the SDK's).
inline constexpr int kLineAlways = 0;
inline constexpr int kLineError = 1;
inline constexpr int kLineWarn = 3;
inline constexpr int kLineInfo = 4;

// The console level crash-time lines obey (kept in step with the SDK's).
void setConsoleLevel(int level);
int consoleLevel();
// Where lines outside a crash go (install, uninstall): the SDK's console
// once the crash handler sets it; until then standard error, as crash-time
// lines always do.
using LineSink = void (*)(int level, const char* line);
void setLineSink(LineSink sink);
// A line at `level`: through the sink, or with write(2) during a crash.
void line(int level, const char* text);
// printf-like, into a fixed buffer (async-signal-safe subset: %d %u %s %x
// %llx and %%).
void linef(int level, const char* format, ...);

// Maps the record buffers and notes the raw-record folder; the stack the
// stage needs is reported by stageStackNeed(). False when the buffers cannot
// be mapped. Not async-signal-safe; any thread, once or again (a new folder).
bool prepare(const std::string& folder);
bool prepared();
std::size_t stageStackNeed();

// Crash words: set as the stage begins, read by the stall monitor and the
// terminate hook.
bool crashInProgress();
void markCrashInProgress();

// The terminate hook's area: the exception's mangled type name, its what()
// text and the frames of the throwing thread, copied without allocation.
void notePendingException(const char* mangledType, const char* reason, const std::uint64_t* frames,
                          int frameCount);
bool exceptionPending();

// The terminate hook's own stack position on its thread: when that thread
// dies by the abort that follows, its frames from the hook inwards are the
// reporter's and the runtime's, and the stack opens at the throw site.
void noteTerminateHook(std::uint64_t stackAddress);
// A terminate on any thread while a crash is being handled: its frames go
// into the record (as the SDK's own crash stack) when the stage has not
// written it yet, or into a further collection.
void noteTerminateDuringCrash(const std::uint64_t* frames, int frameCount);

// Publishes the loaded images (place, code end, machine, build id, path)
// for the crash path: at install and at each re-check, never at crash time.
void publishImages();

// The fault address a signal's information gives: only faults the kernel
// raised have one (for a signal someone sent the field holds the sender).
std::uint64_t faultAddressOf(const siginfo_t* info);

// The stage: the raw record of the crash described by the handler's
// arguments, written under the folder. `collection` is 0 for the first
// collection of the process and 1 for the second (a further signal while
// handling); `crashOnceMore` is recorded. Returns false when nothing could
// be written. Async-signal-safe; at most the deadline of 2 s.
bool runStage(int handlerSignal, const siginfo_t* info, void* ucontext, int handledCount, bool crashOnceMore,
              int collection);

// The longest a thread's capture is waited for, and the whole stage.
inline constexpr std::int64_t kThreadWaitNanos = 50'000'000;
inline constexpr std::int64_t kStageDeadlineNanos = 2'000'000'000;

// Names of raw record files in the folder. They are the recovery's alone:
// nothing of the crash store begins with this prefix, so the store's sweeps
// (which take every ".crash_" name) never touch them.
inline constexpr const char* kRawPrefix = ".zod_raw_";
inline constexpr const char* kRawSuffix = ".zodraw";
inline constexpr const char* kRejectedSuffix = ".rejected";
// The prefix earlier versions gave raw records, inside the store's own
// names: the recovery takes such files over before anything sweeps.
inline constexpr const char* kLegacyRawPrefix = ".crash_raw_";

std::int64_t monotonicNanos();

}  // namespace capture
}  // namespace zod
