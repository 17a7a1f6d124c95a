// The crash child: installs the crash path's first stage in the home named
// by BRENOXA_HOME and crashes as its first argument says. Built without
// sanitizers (they would take the signals first) and run with core dumps
// off. Before crashing it prints "fault <offset> <size>": the offset in its
// image and the size of the function where it dies, for the test to find
// at the top of the crashed stack.
#include <dlfcn.h>
#include <link.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Zod/crash/internal/ZodCrashCapture.h"
#include "Zod/crash/internal/ZodCrashSlots.h"
#include "Zod/crash/ZodNSExpHandler.h"
#include "Zod/crash/ZodSigHandler.h"
#include "platform/foundation/SignalStack.h"
#include "platform/system/Signals.h"
#include "platform/system/Threads.h"

namespace {

int* volatile gNowhere = nullptr;
volatile int gZero = 0;
std::string gHome;

void printFault(const void* function) {
  Dl_info info{};
  ElfW(Sym)* symbol = nullptr;
  if (dladdr1(function, &info, reinterpret_cast<void**>(&symbol), RTLD_DL_SYMENT) != 0 && info.dli_fbase != nullptr) {
    std::printf("fault %lx %lx\n",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(function) -
                                           reinterpret_cast<std::uintptr_t>(info.dli_fbase)),
                static_cast<unsigned long>(symbol != nullptr ? symbol->st_size : 0));
  }
  std::fflush(stdout);
}

extern "C" __attribute__((noinline)) void zodChildWriteNull() { *gNowhere = 1; }
extern "C" __attribute__((noinline)) int zodChildDivide() { return 7 / gZero; }
extern "C" __attribute__((noinline)) void zodChildIllegal() { asm volatile("ud2"); }
extern "C" __attribute__((noinline)) void zodChildBreakpoint() {
#if defined(__x86_64__)
  asm volatile("int3");
#else
  asm volatile("brk #0");
#endif
}
extern "C" __attribute__((noinline)) void zodChildThrow() { throw std::runtime_error("boom"); }
extern "C" __attribute__((noinline)) void zodChildAbort() {
  std::abort();
}

#if defined(__x86_64__)
// A function that starts one byte past a 16-byte boundary and faults at its
// first byte; the byte before it belongs to another function.
extern "C" void zodChildBeforeUnaligned();
extern "C" void zodChildUnaligned();
asm(R"(
    .text
    .p2align 4
    .globl zodChildBeforeUnaligned
    .type zodChildBeforeUnaligned, @function
zodChildBeforeUnaligned:
    .cfi_startproc
    ret
    .cfi_endproc
    .size zodChildBeforeUnaligned, .-zodChildBeforeUnaligned
    .globl zodChildUnaligned
    .type zodChildUnaligned, @function
zodChildUnaligned:
    .cfi_startproc
    movl $1, 0
    ret
    .cfi_endproc
    .size zodChildUnaligned, .-zodChildUnaligned
)");
#endif
volatile int gNoEnd = -1;
extern "C" __attribute__((noinline)) int zodChildRecurse(int depth) {
  if (depth == gNoEnd) return 0;
  volatile char pad[256];
  pad[0] = static_cast<char>(depth);
  return zodChildRecurse(depth + 1) + pad[0];
}
extern "C" __attribute__((noinline)) void zodChildReadPastFile(volatile char* page) { (void)*page; }

void busError() {
  const std::string path = gHome + "/truncated";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::ftruncate(fd, 4096) != 0) std::exit(3);
  const long page = ::sysconf(_SC_PAGESIZE);
  auto* map = static_cast<char*>(::mmap(nullptr, static_cast<std::size_t>(page) * 2, PROT_READ | PROT_WRITE,
                                        MAP_SHARED, fd, 0));
  if (map == MAP_FAILED) std::exit(3);
  printFault(reinterpret_cast<void*>(&zodChildReadPastFile));
  zodChildReadPastFile(map + page);
}

// The threads of the timing case: each parks `depth` frames deep.
std::atomic<int> gParkedCount{0};
volatile bool gRelease = false;  // never set: the process dies with them parked

__attribute__((noinline)) void parkDeep(int depth) {
  volatile char pad[32];
  pad[0] = 0;
  if (depth > 0) {
    parkDeep(depth - 1);
    // Read after the call, so an optimising build cannot make it a tail
    // call: every level keeps its frame.
    (void)pad[0];
    return;
  }
  // Counted only once out of the threads library's code (its lock and wake
  // use the frame pointer register): from here on only this program's frames
  // and the bare system call run.
  gParkedCount.fetch_add(1);
  // Parked in a bare system call: the threads library's waits use the frame
  // pointer register for their own ends, which would hide the frames.
  while (!gRelease) ::syscall(SYS_ppoll, nullptr, 0, nullptr, nullptr, 0);
  (void)pad[0];
}

void earlierHandler(int signal, siginfo_t*, void*) {
  const char text[] = "earlier handler called\n";
  (void)::write(1, text, sizeof text - 1);
  (void)signal;
}

siginfo_t crafted(int signal, int code, std::uintptr_t address) {
  siginfo_t info{};
  info.si_signo = signal;
  info.si_code = code;
  info.si_addr = reinterpret_cast<void*>(address);
  return info;
}

std::string gMode;

void say(const char* text) { (void)::write(1, text, std::strlen(text)); }

// After a collection: "repeat" delivers the first signal's information
// again; "again" a SIGBUS after the first and a SIGILL after the second.
void nestedSignal(int collection) {
  ucontext_t context;
  getcontext(&context);
  if (gMode == "repeat" && collection == 0) {
    siginfo_t same = crafted(SIGSEGV, SEGV_MAPERR, 0);
    zod_signal_handler(SIGSEGV, &same, &context);
    say("nested returned\n");
  } else if (gMode == "again" && collection == 0) {
    siginfo_t second = crafted(SIGBUS, BUS_ADRERR, 0x20);
    zod_signal_handler(SIGBUS, &second, &context);
    say("second returned\n");
  } else if (gMode == "again" && collection == 1) {
    siginfo_t third = crafted(SIGILL, ILL_ILLOPN, 0x30);
    zod_signal_handler(SIGILL, &third, &context);
    say("third returned\n");
  }
}

void install() {
  const std::string folder = gHome + "/Documents/.vidize";
  ::mkdir((gHome + "/Documents").c_str(), 0700);
  ::mkdir(folder.c_str(), 0700);
  zod::stage::setConsoleLevel(5);
  if (!zod::capture::prepare(folder)) std::exit(4);
  zod::capture::publishImages();
  // The application version the app publishes with its environment, when the
  // test gives one (the next start's upload keeps only records of the
  // version in force).
  if (const char* version = std::getenv("ZOD_CHILD_APP_VERSION")) {
    zod::ZodCrashSlots::shared().publish(zod::ZodCrashSlots::kEnvironment, [version](zod::raw::RawWriter& out) {
      out.text(static_cast<std::uint16_t>(zod::raw::kEnvFirst + 1), version, 1024);
    });
  }
  if (!zod::ZodSigHandler::sharedInstance().install()) std::exit(5);
  zod::ZodNSExpHandler::sharedInstance().install();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::getenv("BRENOXA_HOME") == nullptr) return 2;
  gHome = std::getenv("BRENOXA_HOME");
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  const std::string mode = argv[1];

  if (mode == "forward") {
    pf::system::setSignalInfoAction(SIGSEGV, earlierHandler, 0, nullptr);
  } else if (mode == "ignore") {
    signal(SIGSEGV, SIG_IGN);
  }
  install();

  if (mode == "segv-main" || mode == "forward" || mode == "ignore") {
    printFault(reinterpret_cast<void*>(&zodChildWriteNull));
    zodChildWriteNull();
  } else if (mode == "segv-worker") {
    printFault(reinterpret_cast<void*>(&zodChildWriteNull));
    std::thread worker([] { zodChildWriteNull(); });
    worker.join();
  } else if (mode == "abort") {
    printFault(reinterpret_cast<void*>(&zodChildAbort));
    zodChildAbort();
#if defined(__x86_64__)
  } else if (mode == "unaligned") {
    printFault(reinterpret_cast<void*>(&zodChildUnaligned));
    zodChildUnaligned();
    zodChildBeforeUnaligned();
#endif
  } else if (mode == "uncaught") {
    printFault(reinterpret_cast<void*>(&zodChildThrow));
    zodChildThrow();
  } else if (mode == "terminate-during-crash") {
    // A crash is being handled (as another thread's would be) when an
    // exception leaves this thread.
    zod::stage::markCrashInProgress();
    printFault(reinterpret_cast<void*>(&zodChildThrow));
    zodChildThrow();
  } else if (mode == "bad-alloc") {
    throw std::bad_alloc();
  } else if (mode == "fpe") {
    printFault(reinterpret_cast<void*>(&zodChildDivide));
    std::printf("%d\n", zodChildDivide());
  } else if (mode == "ill") {
    printFault(reinterpret_cast<void*>(&zodChildIllegal));
    zodChildIllegal();
  } else if (mode == "bus") {
    busError();
  } else if (mode == "trap") {
    printFault(reinterpret_cast<void*>(&zodChildBreakpoint));
    zodChildBreakpoint();
  } else if (mode == "worker-overflow") {
    // A thread as the platform starts them: its overflow is handled on its own
    // alternate stack.
    printFault(reinterpret_cast<void*>(&zodChildRecurse));
    std::thread worker([] {
      const pf::ThreadSignalStack signalStack;
      zodChildRecurse(0);
    });
    worker.join();
  } else if (mode == "recursion") {
    printFault(reinterpret_cast<void*>(&zodChildRecurse));
    zodChildRecurse(0);
  } else if (mode == "crafted-code") {
    // A code of no table row, sent to itself.
    const siginfo_t info = crafted(SIGSEGV, 99, 0x1000);
    pf::system::queueToThread(pf::system::currentThreadTid(), SIGSEGV, info);
  } else if (mode == "repeat" || mode == "again") {
    // Further signals arrive while the first crash is handled.
    gMode = mode;
    zod::ZodSigHandler::setAfterCollectionHookForTesting(nestedSignal);
    zodChildWriteNull();
  } else if (mode == "loader-lock") {
    // Another thread holds the loader's lock (inside a callback of the
    // loader's image list that waits for ever) while this one crashes.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return 3;
    static int blockFd = pipeFds[0];
    static std::atomic<bool> inside{false};
    std::thread holder([] {
      ::dl_iterate_phdr(
          [](dl_phdr_info*, std::size_t, void*) {
            inside.store(true);
            char byte = 0;
            while (::read(blockFd, &byte, 1) < 0) {
            }
            return 1;
          },
          nullptr);
    });
    while (!inside.load()) ::sched_yield();
    printFault(reinterpret_cast<void*>(&zodChildWriteNull));
    zodChildWriteNull();
    // Never reached (the process dies above): the holder is let go and
    // joined all the same.
    ::close(pipeFds[1]);
    holder.join();
  } else if (mode == "threads") {
    const int count = argc > 2 ? std::atoi(argv[2]) : 32;
    const int depth = argc > 3 ? std::atoi(argv[3]) : 64;
    std::vector<std::thread> threads;
    for (int i = 0; i < count - 1; ++i) threads.emplace_back([depth] { parkDeep(depth); });
    while (gParkedCount.load() < count - 1) ::sched_yield();
    zodChildWriteNull();
    for (auto& t : threads) t.join();  // never reached: the process dies above
  }
  return 1;
}
