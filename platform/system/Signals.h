// pf::system signals — signal actions, per-thread alternate signal stacks,
// signals aimed at one thread, and the blocked-signal mask of a thread as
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

// The size of an alternate stack that leaves `needed` bytes to the handler:
// max(65536, the kernel's minimum signal stack + needed).
std::size_t alternateStackSize(std::size_t needed);

// An alternate signal stack: mapped once, registered for the calling thread
// by registerForThisThread (again after an unregister), unmapped by the
// destructor once no thread uses it. A guard page below it turns an
// overflow of the handler into a fault instead of a silent overwrite.
class AlternateStack {
 public:
  explicit AlternateStack(std::size_t size);
  ~AlternateStack();
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

  bool valid() const { return base_ != nullptr; }
  std::size_t size() const { return size_; }
  // Registers the stack for the calling thread; false when it could not be
  // mapped or the kernel refuses.
  bool registerForThisThread();
  // Unregisters it when it is the calling thread's registered stack.
  void unregisterForThisThread();

 private:
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  void* base_ = nullptr;
  std::size_t size_ = 0;
};

// The calling thread's registered alternate stack (null when none).
void* currentAlternateStack();

// For threads the platform starts: gives the calling thread an alternate
// stack of its own for its life (unregistered and freed when the returned
// guard goes), unless it already has one.
class ThreadAlternateStack {
 public:
  ThreadAlternateStack();
  ~ThreadAlternateStack();
  ThreadAlternateStack(const ThreadAlternateStack&) = delete;
  ThreadAlternateStack& operator=(const ThreadAlternateStack&) = delete;

  // The size given to the threads' stacks.
  static std::size_t threadStackSize();

 private:
  AlternateStack* stack_ = nullptr;
};

}  // namespace pf::system
