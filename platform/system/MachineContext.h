// pf::system::MachineContext — the registers of one thread as a crash
// report needs them, taken from a signal's user context (x86-64 and
// aarch64), plus the frame-pointer walk over the process's own stacks.
//
// Everything here is async-signal-safe: no allocation, no locks; memory is
// read through the kernel (readOwnMemory), so a broken frame chain ends the
// walk instead of faulting.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pf::system {

struct MachineContext {
#if defined(__x86_64__)
  std::uint64_t rax = 0, rbx = 0, rcx = 0, rdx = 0, rdi = 0, rsi = 0, rbp = 0, rsp = 0;
  std::uint64_t r8 = 0, r9 = 0, r10 = 0, r11 = 0, r12 = 0, r13 = 0, r14 = 0, r15 = 0;
  std::uint64_t rip = 0;
  std::uint32_t eflags = 0;
  std::uint16_t cs = 0, fs = 0, gs = 0;
#elif defined(__aarch64__)
  std::uint64_t x[29] = {};
  std::uint64_t fp = 0, lr = 0, sp = 0, pc = 0;
  std::uint32_t cpsr = 0;
#else
#error "pf::system::MachineContext knows x86-64 and aarch64 only"
#endif
  // The fault address of the signal the context came from (0 when none).
  std::uint64_t faultAddress = 0;
};

inline std::uint64_t framePointerOf(const MachineContext& c) {
#if defined(__x86_64__)
  return c.rbp;
#else
  return c.fp;
#endif
}
inline std::uint64_t programCounterOf(const MachineContext& c) {
#if defined(__x86_64__)
  return c.rip;
#else
  return c.pc;
#endif
}
inline std::uint64_t stackPointerOf(const MachineContext& c) {
#if defined(__x86_64__)
  return c.rsp;
#else
  return c.sp;
#endif
}

// Fills `out` from a signal handler's third argument (a ucontext_t).
void contextFromUcontext(const void* ucontext, MachineContext* out);

// Copies `size` bytes of this process's memory at `address` into `out`
// through process_vm_readv; false (and `out` unspecified) when any byte is
// unmapped or unreadable.
bool readOwnMemory(void* out, std::uintptr_t address, std::size_t size);

// The frame-pointer walk: nothing when `fp` is 0; else entry 0 is `pc` with
// bit 0 cleared, then, while fewer than `capacity` entries are written, the
// 16 bytes at fp give the next frame pointer and the return address (bit 0
// cleared) written next. A failed read ends the walk. Returns the count
// written; nothing is written past it.
int walkFramePointers(std::uint64_t fp, std::uint64_t pc, std::uint64_t* out, int capacity);

}  // namespace pf::system
