/*
 * Maps alternate signal stacks and registers them with the kernel. ThreadSignalStack sets one up
 * for a thread that has none and removes it in its destructor. Both must run on the same thread,
 * because sigaltstack acts on the calling thread alone.
 */
#include "platform/foundation/SignalStack.h"

#include <signal.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <unistd.h>

namespace pf {

std::size_t alternateStackSize(std::size_t needed) {
  std::size_t minimum = static_cast<std::size_t>(::getauxval(AT_MINSIGSTKSZ));
  // getauxval gives 0 when the kernel supplies no such entry.
  if (minimum == 0) minimum = MINSIGSTKSZ;
  const std::size_t size = minimum + needed;
  return size < 65536 ? 65536 : size;
}

void* currentAlternateStack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE)) return nullptr;
  return current.ss_sp;
}

AlternateStack::AlternateStack(std::size_t size) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, 65537 becomes 69632. The guard page comes on
  // top, so the usable size stays whole.
  const std::size_t rounded = (size + page - 1) / page * page;
  void* mapping =
      ::mmap(nullptr, rounded + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (mapping == MAP_FAILED) return;
  ::mprotect(mapping, page, PROT_NONE);  // the guard page
  mapping_ = mapping;
  mappingSize_ = rounded + page;
  base_ = static_cast<char*>(mapping) + page;
  size_ = rounded;
}

AlternateStack::~AlternateStack() {
  if (mapping_ == nullptr) return;
  unregisterForThisThread();
  ::munmap(mapping_, mappingSize_);
}

bool AlternateStack::registerForThisThread() {
  if (base_ == nullptr) return false;
  stack_t stack{};
  stack.ss_sp = base_;
  stack.ss_size = size_;
  stack.ss_flags = 0;
  return ::sigaltstack(&stack, nullptr) == 0;
}

void AlternateStack::unregisterForThisThread() {
  // Another stack may have been registered since; disabling that one would take away a stack this
  // object does not own.
  if (base_ == nullptr || currentAlternateStack() != base_) return;
  stack_t stack{};
  stack.ss_flags = SS_DISABLE;
  ::sigaltstack(&stack, nullptr);
}

std::size_t ThreadSignalStack::threadStackSize() { return alternateStackSize(64 * 1024); }

ThreadSignalStack::ThreadSignalStack() {
  if (currentAlternateStack() != nullptr) return;
  stack_ = new AlternateStack(threadStackSize());
  if (!stack_->registerForThisThread()) {
    delete stack_;
    stack_ = nullptr;
  }
}

ThreadSignalStack::~ThreadSignalStack() { delete stack_; }

}  // namespace pf
