// pf::system threads — the process's threads as the kernel lists them
// (/proc/self/task) and the capture of one thread's registers and frames.
//
// A capture sends the thread a reserved real-time signal (kCaptureSignal)
// carrying the number of a slot from a fixed pool; the thread's handler
// copies its user context and walks its own frames into that slot, and the
// caller waits a bounded time for it. A thread is thus stopped only while
// its own handler runs. The handler is installed with SA_RESTART; calls the
// kernel never restarts (ppoll among them) fail with EINTR in the captured
// thread, which pf's loops retry.
//
// listThreads, threadName, captureThread and captureCurrentThread are
// async-signal-safe: no allocation, no locks (the pool is claimed with
// atomics), so a signal handler may use them once installThreadCapture()
// has run. Any thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform/system/MachineContext.h"
#include "platform/system/Unwind.h"

namespace pf::system {

// The most frames one capture walks.
inline constexpr int kMaxCapturedFrames = kMaxWalkFrames;

struct ThreadSnapshot {
  MachineContext context;
  // The unwind from the context (unwindFromUcontext): frames[0, frameCount).
  std::uint64_t frames[kMaxCapturedFrames];
  int frameCount = 0;
  // frames[0] is the interrupted instruction itself, not a return address.
  bool firstFrameExact = false;
};

// Writes the kernel ids of this process's threads, in the kernel's order,
// into out[0, capacity); returns how many threads there are (it may exceed
// `capacity`; only the first `capacity` are written), or -1 when the list
// cannot be read.
int listThreads(pid_t* out, int capacity);

// The thread's name (its comm) into buf (always terminated); returns its
// length, or -1 when the thread is gone.
int threadName(pid_t tid, char* buf, std::size_t size);

// The process id; the main thread's id equals it.
pid_t processId();
pid_t currentThreadTid();

// The reserved signal of captures.
int captureSignal();

// Installs the capture signal's handler once (and prepares unwinding);
// false when another handler already holds the signal. Not
// async-signal-safe on its first call.
bool installThreadCapture();

// Captures thread `tid` of this process into `out`, waiting at most
// `timeout` for its handler. False when the capture is not installed, the
// thread is gone, blocks the signal or did not answer in time, or every
// pool slot is busy. Capturing the calling thread works as well (the
// handler runs before the send returns, unless the signal is blocked).
bool captureThread(pid_t tid, ThreadSnapshot* out, std::chrono::nanoseconds timeout);

// The calling thread without a signal: the frame of the caller of this
// function (its frame pointer, stack pointer and return point) and the
// unwind from there (return addresses only). Only fp, sp and pc of the
// context are set.
void captureCurrentThread(ThreadSnapshot* out);

// Statistics of the captures so far (for performance checks): the longest
// time, in nanoseconds, any thread spent in the capture handler.
std::uint64_t longestCaptureHandlerNanos();
void resetCaptureStatistics();

}  // namespace pf::system
