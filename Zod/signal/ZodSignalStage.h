// Handler context: every function declared here may run in a signal handler
// and is async-signal-safe: no allocation, no lock, no stdio.
//
// The crash path's first stage, alone: what runs inside the fatal-signal
// handler and the terminate hook while the process dies. The stage
// writes only into memory handed to it beforehand (the record buffers and
// the slots the crash library maps and fills, the fixed areas below) and
// ends in a raw record file (ZodRawRecordFormat.h) that the next start
// decodes and saves. Arming it (mapping its memory, installing the actions,
// publishing slots, making the alternate stack) is the crash library's
// (Zod/crash/: ZodSigHandler, ZodNSExpHandler, ZodCrashSlots,
// capture::prepare); nothing here is meant to be called by anything else.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>

#include "Zod/signal/ZodRawRecordFormat.h"
#include "platform/system/Threads.h"

namespace zod {

// The signals handled, in the order of installing, saving and restoring.
inline constexpr int kZodSignalCount = 6;
inline constexpr int kZodSignals[kZodSignalCount] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

}  // namespace zod

namespace zod::stage {

// ---- Lines ----

// Crash-time lines: their minimum console levels (the SDK's).
inline constexpr int kLineAlways = 0;
inline constexpr int kLineError = 1;
inline constexpr int kLineWarn = 3;
inline constexpr int kLineInfo = 4;

// The console level lines obey (kept in step with the SDK's).
void setConsoleLevel(int level);
int consoleLevel();
// A line at `level` on standard error, with write(2).
void line(int level, const char* text);
// printf-like, into a fixed buffer (async-signal-safe subset: %d %u %s %x
// %llx and %%).
void linef(int level, const char* format, ...);

// ---- The signal handler's state ----

// Whether the actions are installed (the handler re-raises otherwise).
bool installed();
void setInstalled(bool on);
// Keeps the action the handler replaced on kZodSignals[index], to forward to.
void keepPreviousAction(int index, const struct sigaction& previous);
// How many times zod_signal_handler was entered.
int handledCount();
// The SDK version the first handled signal's line names (a static text).
void setSdkVersion(const char* version);
// Tests: called on the crashing thread right after each collection, as a
// further signal arriving while the crash is handled would run.
void setAfterCollectionHook(void (*hook)(int collection));
// Inside the handler: the six actions back to their defaults and the
// handler marked uninstalled (the terminate hook stays: setting it is not
// async-signal-safe).
void uninstallAtCrash();

// The terminate handler the hook replaced, which it chains.
void setPreviousTerminate(std::terminate_handler previous);
std::terminate_handler previousTerminate();

// ---- Prepared memory ----

inline constexpr std::size_t kRecordCapacity = 6u << 20;
inline constexpr int kMaxThreads = 512;
inline constexpr std::size_t kFolderSize = 4096;

// The stage's working memory, mapped once by the crash library and handed
// over with arm(); it is never freed.
struct StageMemory {
  std::atomic<bool> ready{false};
  char folder[kFolderSize] = {};
  // One record buffer per collection (kRecordCapacity bytes each).
  char* record[2] = {nullptr, nullptr};
  pid_t tids[kMaxThreads] = {};
  pf::system::ThreadSnapshot snapshot;
  std::uint64_t frames[pf::system::kMaxCapturedFrames] = {};
  // The processor ticks when prepared: the stage's usage figure is from there.
  std::int64_t baseTicks[4] = {};
};
void arm(StageMemory* memory);
StageMemory* armedMemory();
// Whether the memory is armed and marked ready.
bool prepared();
// The stack the stage needs on the alternate stack.
std::size_t stageStackNeed();
// user, nice, system, idle of the "cpu" line of /proc/stat.
bool readCpuTicks(std::int64_t out[4]);

// ---- Slots: values the owners keep pre-serialised for the stage ----
//
// Two buffers per slot: a writer rewrites the spare one and publishes it with
// an atomic index; the stage copies the published one and checks the
// buffer's sequence counter against torn copies. Writers of one slot must be
// ordered by their caller (ZodCrashSlots takes a lock per slot).
enum Slot : int { kSlotImages, kSlotEnvironment, kSlotHandlerSettings, kSlotRecordValues, kSlotCount };
// Fixed size of a slot's buffers.
std::size_t slotCapacity(Slot slot);
bool slotMapped(Slot slot);
// Hands the slot its two buffers of slotCapacity() bytes each, once.
void setSlotBuffers(Slot slot, char* first, char* second);
// A writer over the spare buffer, which is marked as being rewritten.
raw::RawWriter beginSlotWrite(Slot slot);
// Publishes what `writer` (from beginSlotWrite) wrote.
void endSlotWrite(Slot slot, const raw::RawWriter& writer);
// The published bytes (null when none); for the writers' side and tests.
const char* publishedSlot(Slot slot, std::size_t* size);
// Copies the published bytes of `slot` into `out` as one item of `tag`
// (flagged cut when the owner cut a value). Retries a torn copy until
// `deadlineNanos` (CLOCK_MONOTONIC); false when the slot was never published
// or no clean copy was had in time.
bool copySlot(Slot slot, std::uint16_t tag, raw::RawWriter& out, std::int64_t deadlineNanos);

// ---- Crash words and the terminate hook's notes ----

// Set as the stage begins, read by the stall monitor and the terminate hook.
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

// ---- The stage ----

// The fault address a signal's information gives: only faults the kernel
// raised have one (for a signal someone sent the field holds the sender).
std::uint64_t faultAddressOf(const siginfo_t* info);

// The raw record of the crash described by the handler's arguments, written
// under the armed folder. `collection` is 0 for the first collection of the
// process and 1 for the second (a further signal while handling);
// `crashOnceMore` is recorded. Returns false when nothing could be written.
// At most the deadline of 2 s.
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

}  // namespace zod::stage

extern "C" {
// The fatal-signal handler (an SA_SIGINFO action).
void zod_signal_handler(int signal, siginfo_t* info, void* context);
// The terminate hook of exceptions nobody caught.
void zod_objc_uncaught_handler();
// The six signals to their default action; the last signal information cleared.
void resetSignalHandlersToDefault();
// The names of the information's signal and code (table names on this
// host, else decimal texts written into `scratch`, at least 32 bytes).
void signalAndCodeNames(const siginfo_t* info, char* scratch, const char** signalName, const char** codeName);
}
