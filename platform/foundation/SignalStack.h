// pf::AlternateStack — alternate signal stacks: a handler on one runs even
// when the thread's own stack is used up (a stack overflow). Each thread the
// platform starts (dispatch workers, run-loop threads) gets one of its own
// for its life through ThreadSignalStack; the crash reporter gives the
// thread that installs it one that stays for the process.
#pragma once

#include <cstddef>

namespace pf {

// max(65536, the kernel's minimum signal stack + `needed`).
std::size_t alternateStackSize(std::size_t needed);

// The calling thread's registered alternate stack (null when none).
void* currentAlternateStack();

// Mapped at construction with a guard page below it (an overflow of the
// handler faults instead of writing over other memory), registered for the
// calling thread on request, unmapped by the destructor.
class AlternateStack {
 public:
  explicit AlternateStack(std::size_t size);
  ~AlternateStack();
  AlternateStack(const AlternateStack&) = delete;
  AlternateStack& operator=(const AlternateStack&) = delete;

  bool valid() const { return base_ != nullptr; }
  std::size_t size() const { return size_; }
  // False when the stack could not be mapped or the kernel refuses.
  bool registerForThisThread();
  // Only when it is the calling thread's registered stack.
  void unregisterForThisThread();

 private:
  void* mapping_ = nullptr;
  std::size_t mappingSize_ = 0;
  void* base_ = nullptr;
  std::size_t size_ = 0;
};

// Gives the calling thread an alternate stack until the guard goes, unless
// it has one already. Declared first thing in a platform thread's body.
class ThreadSignalStack {
 public:
  ThreadSignalStack();
  ~ThreadSignalStack();
  ThreadSignalStack(const ThreadSignalStack&) = delete;
  ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

  // The size given to the threads' stacks: room for a crash handler.
  static std::size_t threadStackSize();

 private:
  AlternateStack* stack_ = nullptr;
};

}  // namespace pf
