// pf::system signals — signal actions, signals aimed at one thread, and the blocked-signal mask of a thread as
// the kernel reports it.
//
// threadBlocksSignal, sendToThread, setDefaultAction and the async-safe
// writers are async-signal-safe (raw system calls on caller buffers), so a
// fatal-signal handler may use them. Any thread.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/foundation/SignalStack.h"

namespace pf::system {

// The handler of an SA_SIGINFO action.
using SignalInfoHandler = void (*)(int, siginfo_t*, void*);

// Sets `signal`'s action to `handler` with SA_SIGINFO | `extraFlags` and an
// empty mask; the action in place before goes to `previous` (when given).
// False (errno kept) when the kernel refuses.
bool setSignalInfoAction(int signal, SignalInfoHandler handler, int extraFlags, struct sigaction* previous);
// Sets an action as it is given (restoring a saved one).
bool setSignalAction(int signal, const struct sigaction& action);
// The action in place; false when the kernel refuses.
bool readSignalAction(int signal, struct sigaction* out);
// The default action, an empty mask, no flags.
bool setDefaultAction(int signal);
// Whether `action` runs `handler` (an SA_SIGINFO action with that function).
bool actionRuns(const struct sigaction& action, SignalInfoHandler handler);

// Sends `signal` to thread `tid` of this process (tgkill).
bool sendToThread(pid_t tid, int signal);
// Queues `signal` with the given information to thread `tid` of this
// process (rt_tgsigqueueinfo); the process may give itself any code.
bool queueToThread(pid_t tid, int signal, const siginfo_t& info);

// Whether thread `tid` of this process blocks `signal` (SigBlk of
// /proc/self/task/<tid>/status). False when the status cannot be read.
bool threadBlocksSignal(pid_t tid, int signal);

}  // namespace pf::system
