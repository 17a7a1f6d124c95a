// pf::system unwinding — a thread's frames by the call-frame information of
// its code (.eh_frame, through libunwind), so that the walk
// goes on through libraries built without frame pointers (the C and C++
// runtimes use that register for data); where a frame has no such
// information the walk goes on along the saved frame pointers.
//
// Meant for signal handlers (the crash handler and the thread captures):
// after prepareUnwinding() has run, the walks take no lock of their own and
// allocate nothing (libunwind's caches are switched off, so it keeps no
// shared state). libunwind runs over an address space of this module's own:
// an address's tables are found by _dl_find_object, which takes no lock
// (libunwind's local mode would go through the loader's list under the
// loader's lock, with every signal blocked, and wait for ever on a thread
// that holds that lock). A walk reads the stack
// directly; should a read fault (a stack smashed by the crash), the fatal
// signal's handler calls endWalkOnFault() first, which ends the walk at the
// frames found so far instead of letting the fault kill the process.
#pragma once

#include <cstdint>

namespace pf::system {

// The most frames one walk gives.
inline constexpr int kMaxWalkFrames = 256;

// Switches libunwind's caches off, runs its one-time set-up and notes where
// the C and C++ runtime libraries lie. Not async-signal-safe: at install,
// from any thread; again is harmless.
bool prepareUnwinding();
bool unwindingPrepared();

// Leading frames a walk leaves out: those at or below the stack address
// `below` (0: none), and with `runtime` those in the C and C++ runtime
// libraries (abort's and raise's frames, the throw and terminate
// machinery). Only leading frames go, and none when every frame would.
struct LeadingFrames {
  std::uint64_t below = 0;
  bool runtime = false;
};

struct Walk {
  int count = 0;
  // out[0] is the interrupted instruction itself (a signal's context, no
  // frame left out); else every entry is a return address.
  bool firstExact = false;
};

// Unwinds from a signal handler's third argument (a ucontext_t) into
// out[0, capacity): the interrupted pc first, then return addresses.
Walk unwindFromUcontext(const void* ucontext, std::uint64_t* out, int capacity, LeadingFrames skip = {});

// Unwinds the calling thread: out[0] is the return address into the
// function that called this function's caller (with `skipFrames` 0; each
// further level leaves out one more frame), then on outwards; `skip` as
// above.
Walk unwindCurrentThread(std::uint64_t* out, int capacity, int skipFrames, LeadingFrames skip = {});

// First thing in a handler of SIGSEGV or SIGBUS: when the signal is a fault
// inside a walk of this thread, the walk ends there (this does not return);
// otherwise it returns at once. Async-signal-safe.
void endWalkOnFault(int signal);

}  // namespace pf::system
