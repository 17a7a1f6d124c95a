#include "platform/system/MachineContext.h"

#include <signal.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pf::system {

void contextFromUcontext(const void* ucontext, MachineContext* out) {
  const auto* uc = static_cast<const ucontext_t*>(ucontext);
  *out = MachineContext{};
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  auto r = [g](int i) { return static_cast<std::uint64_t>(g[i]); };
  out->rax = r(REG_RAX);
  out->rbx = r(REG_RBX);
  out->rcx = r(REG_RCX);
  out->rdx = r(REG_RDX);
  out->rdi = r(REG_RDI);
  out->rsi = r(REG_RSI);
  out->rbp = r(REG_RBP);
  out->rsp = r(REG_RSP);
  out->r8 = r(REG_R8);
  out->r9 = r(REG_R9);
  out->r10 = r(REG_R10);
  out->r11 = r(REG_R11);
  out->r12 = r(REG_R12);
  out->r13 = r(REG_R13);
  out->r14 = r(REG_R14);
  out->r15 = r(REG_R15);
  out->rip = r(REG_RIP);
  out->eflags = static_cast<std::uint32_t>(r(REG_EFL));
  // cs, gs and fs share one word, 16 bits each from the low end.
  const std::uint64_t selectors = r(REG_CSGSFS);
  out->cs = static_cast<std::uint16_t>(selectors);
  out->gs = static_cast<std::uint16_t>(selectors >> 16);
  out->fs = static_cast<std::uint16_t>(selectors >> 32);
  out->faultAddress = r(REG_CR2);
#else
  const auto& m = uc->uc_mcontext;
  for (int i = 0; i < 29; ++i) out->x[i] = m.regs[i];
  out->fp = m.regs[29];
  out->lr = m.regs[30];
  out->sp = m.sp;
  out->pc = m.pc;
  out->cpsr = static_cast<std::uint32_t>(m.pstate);
  out->faultAddress = m.fault_address;
#endif
}

bool readOwnMemory(void* out, std::uintptr_t address, std::size_t size) {
  if (size == 0) return true;
  iovec local{out, size};
  iovec remote{reinterpret_cast<void*>(address), size};
  const int saved = errno;
  ssize_t n;
  do {
    n = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  } while (n < 0 && errno == EINTR);
  errno = saved;
  return n == static_cast<ssize_t>(size);
}

namespace {

// A window of the stack copied at once: most frames of a chain lie close
// together, so one read serves many of them.
class StackWindow {
 public:
  // The 16 bytes at `address`, read through the window.
  bool read16(std::uintptr_t address, std::uint64_t out[2]) {
    if (address < start_ || address + 16 > start_ + length_ || address + 16 < address) {
      if (!fill(address)) return false;
    }
    std::memcpy(out, bytes_ + (address - start_), 16);
    return true;
  }

 private:
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kSize = 2 * kPage;

  // Copies from `address` on, page by page, as far as the pages are
  // readable (a read is never split inside one piece, so each page is one).
  bool fill(std::uintptr_t address) {
    iovec local{bytes_, kSize};
    iovec remote[3];
    int pieces = 0;
    std::uintptr_t at = address;
    std::size_t left = kSize;
    while (left > 0 && pieces < 3) {
      const std::size_t toPageEnd = kPage - (at % kPage);
      const std::size_t n = toPageEnd < left ? toPageEnd : left;
      remote[pieces++] = iovec{reinterpret_cast<void*>(at), n};
      at += n;
      left -= n;
    }
    const int saved = errno;
    ssize_t n;
    do {
      n = ::process_vm_readv(::getpid(), &local, 1, remote, static_cast<unsigned long>(pieces), 0);
    } while (n < 0 && errno == EINTR);
    errno = saved;
    if (n < 16) {
      length_ = 0;
      return false;
    }
    start_ = address;
    length_ = static_cast<std::size_t>(n);
    return true;
  }

  alignas(16) unsigned char bytes_[kSize];
  std::uintptr_t start_ = 0;
  std::size_t length_ = 0;
};

// An instruction's address as a frame records it. Only 32-bit ARM marks
// Thumb code in the lowest bit of its addresses; elsewhere that bit is part
// of the address (x86-64 instructions start at any byte).
std::uint64_t instructionAddress(std::uint64_t address) {
#if defined(__arm__)
  return address & ~std::uint64_t{1};
#else
  return address;
#endif
}

}  // namespace

int walkFramePointers(std::uint64_t fp, std::uint64_t pc, std::uint64_t* out, int capacity) {
  if (fp == 0 || capacity <= 0) return 0;
  StackWindow window;
  int count = 0;
  out[count++] = instructionAddress(pc);
  while (count < capacity) {
    std::uint64_t frame[2];
    if (!window.read16(static_cast<std::uintptr_t>(fp), frame)) break;
    out[count++] = instructionAddress(frame[1]);
    fp = frame[0];
  }
  return count;
}

}  // namespace pf::system
