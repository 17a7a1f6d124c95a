// Stack walks over contexts whose registers point anywhere: the walk reads
// only memory it has found readable, so it ends without a fault even where
// no handler would catch one.
#include "platform/system/Unwind.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

namespace pf::system {
namespace {

extern "C" __attribute__((noinline)) int unwindTestMarker() { return 3; }

// A page that was mapped and is gone again.
std::uintptr_t unmappedPage() {
  const long size = ::sysconf(_SC_PAGESIZE);
  void* page = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
  if (page == MAP_FAILED) return 0;
  ::munmap(page, static_cast<std::size_t>(size));
  return reinterpret_cast<std::uintptr_t>(page);
}

// A mapped page that forbids reading (a guard page).
std::uintptr_t guardPage() {
  const long size = ::sysconf(_SC_PAGESIZE);
  void* page = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return page == MAP_FAILED ? 0 : reinterpret_cast<std::uintptr_t>(page);
}

// Walks from a context stopped at `programCounter` with the stack and frame
// pointers at `wild`. (A function of its own: getcontext() returns twice, so
// no loop state of the caller's may live in its frame.)
void walkFromWildPointers(std::uintptr_t programCounter, std::uintptr_t wild) {
  ucontext_t context;
  ASSERT_EQ(::getcontext(&context), 0);
#if defined(__x86_64__)
  context.uc_mcontext.gregs[REG_RIP] = static_cast<greg_t>(programCounter);
  context.uc_mcontext.gregs[REG_RSP] = static_cast<greg_t>(wild);
  context.uc_mcontext.gregs[REG_RBP] = static_cast<greg_t>(wild);
#elif defined(__aarch64__)
  context.uc_mcontext.pc = programCounter;
  context.uc_mcontext.sp = wild;
  context.uc_mcontext.regs[29] = wild;
  context.uc_mcontext.regs[30] = wild;
#endif
  std::uint64_t frames[kMaxWalkFrames];
  const Walk walk = unwindFromUcontext(&context, frames, kMaxWalkFrames);
  // The interrupted instruction is always there; nothing is read past it.
  ASSERT_GE(walk.count, 1) << std::hex << wild;
  EXPECT_TRUE(walk.firstExact);
  EXPECT_EQ(frames[0], programCounter) << std::hex << wild;
  EXPECT_LE(walk.count, 2) << std::hex << wild;
}

TEST(Unwind, WildStackAndFramePointersEndTheWalkWithoutAFault) {
  ASSERT_TRUE(prepareUnwinding());
  const std::uintptr_t gone = unmappedPage();
  const std::uintptr_t guard = guardPage();
  ASSERT_NE(gone, 0u);
  ASSERT_NE(guard, 0u);
  // Inside the function, past its first instruction; on x86-64 also an odd
  // address (an instruction may start at any byte, and the frame keeps the
  // address as it is).
  const std::uintptr_t marker = reinterpret_cast<std::uintptr_t>(&unwindTestMarker);
#if defined(__x86_64__)
  const std::uintptr_t programCounters[] = {marker + 4, marker + 5};
#else
  const std::uintptr_t programCounters[] = {marker + 4};
#endif
  for (const std::uintptr_t programCounter : programCounters) {
    for (const std::uintptr_t wild : {gone + 64, guard + 64, std::uintptr_t{0x10}, ~std::uintptr_t{0} - 64}) {
      walkFromWildPointers(programCounter, wild);
    }
  }
  ::munmap(reinterpret_cast<void*>(guard), static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
}

}  // namespace
}  // namespace pf::system
