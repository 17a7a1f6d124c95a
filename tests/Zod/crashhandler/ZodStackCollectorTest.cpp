// Crash-time collection on live threads parked at known depths: the walk's
// limits, the crashed thread, frames placed in images with their symbol
// lines through the frame cache, the register dump and the whole routine.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/ZodBinaryImageCollector.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/internal/ZodRegisterDataCollector.h"
#include "Zod/crash/ZodStackCollector.h"
#include "ZodParkedThreads.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/system/Threads.h"

namespace zod {
namespace {

using testing::ParkedThread;
using testing::gRecursionReturn;

// Every level of the parked recursion returns to this one address, so a thread parked at depth N
// shows it N times. The tests count it to tell whose frames they got and how many.
std::uint64_t recursionReturn() { return gRecursionReturn.load(); }

int countAddress(const ZodThreadInfo& thread, std::uint64_t address) {
  return static_cast<int>(std::count_if(thread.threadStacks.begin(), thread.threadStacks.end(),
                                        [&](const auto& f) { return f->addr == address; }));
}

// Pairs the record with a fresh thread listing by position, so it holds only while no thread has
// started or ended since the collection. An id missing from the listing, or placed beyond the
// record's threads, gives nullptr.
std::shared_ptr<ZodThreadInfo> threadWithTid(const ZodCrashData& record, pid_t tid) {
  pid_t tids[1024];
  const int n = pf::system::listThreads(tids, 1024);
  const auto threads = record.allThreadInfos();
  for (int i = 0; i < n && i < static_cast<int>(threads.size()); ++i) {
    if (tids[i] == tid) return threads[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

// readlink writes no terminating zero, so the string is built from the returned length. If it
// fails the path is empty, rfind gives npos, npos + 1 wraps to 0 and the result is an empty name.
std::string mainShortName() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string full(path, n > 0 ? static_cast<std::size_t>(n) : 0);
  return full.substr(full.rfind('/') + 1);
}

class ZodStackCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    images.loadBinarys();
    stacks.setProcName(mainShortName());
  }
  // Declared before stacks, which is built from it: members are constructed in this order and
  // destroyed in reverse, so the images outlast the collector.
  ZodBinaryImageCollector images;
  ZodStackCollector stacks{images};
  ZodCrashData record;
};

// Only the frame pointer is cleared; the program counter in the context stays valid. The walk must
// still give nothing, and the collection must still record the crashed thread, with an empty frame
// list.
TEST_F(ZodStackCollectorTest, AContextWithoutFramePointerGivesNoFrames) {
  ParkedThread parked(3);
  pf::system::MachineContext context;
  ASSERT_TRUE(readThreadState(parked.tid(), &context));
  EXPECT_NE(0u, pf::system::framePointerOf(context));
#if defined(__x86_64__)
  context.rbp = 0;
#else
  context.fp = 0;
#endif
  std::uint64_t buffer[kStackAddressCount] = {};
  EXPECT_EQ(0, stacks.walkThreadStack(&context, parked.tid(), buffer, false));
  EXPECT_EQ(0u, buffer[0]);  // not even the pc
  stacks.collectThreads(&context, parked.tid(), nullptr, 0, record);
  const auto crashed = record.crashThreadInfo();
  ASSERT_NE(nullptr, crashed);
  EXPECT_TRUE(crashed->threadStacks.empty());
}

TEST_F(ZodStackCollectorTest, TheWalkStopsAt256Entries) {
  // 300 levels are more than the walk may return, so the cut at 256 comes inside the recursion:
  // three entries lie above it and the other 256 - 3 = 253 are its returns.
  ParkedThread parked(300);
  // The extra slot past the limit starts at zero and shows whether the walk writes beyond its last
  // allowed entry.
  std::uint64_t buffer[kStackAddressCount + 1] = {};
  ASSERT_EQ(256, stacks.walkThreadStack(nullptr, parked.tid(), buffer, true));
  EXPECT_EQ(0u, buffer[256]);
  // The pc (in the C library's system-call stub), the return into the
  // waiting function, the return into the innermost level, then the
  // recursion's returns.
  EXPECT_EQ(253, std::count(buffer, buffer + 256, recursionReturn()));
}

TEST_F(ZodStackCollectorTest, EachThreadGetsItsOwnFramesOnly) {
  ParkedThread deep(100);
  ParkedThread shallow(40);
  // Without a context and with id 0 no thread is taken as crashed, so the crashed thread and the
  // exception text checked at the end stay unset.
  stacks.collectThreads(nullptr, 0, nullptr, 0, record);
  const auto deepInfo = threadWithTid(record, deep.tid());
  const auto shallowInfo = threadWithTid(record, shallow.tid());
  ASSERT_NE(nullptr, deepInfo);
  ASSERT_NE(nullptr, shallowInfo);
  EXPECT_EQ(100, countAddress(*deepInfo, recursionReturn()));
  EXPECT_EQ(40, countAddress(*shallowInfo, recursionReturn()));
  // The recursions differ by 100 - 40 = 60 frames; asking for a gap of more than 50 leaves room
  // for differences in the frames around them.
  EXPECT_LT(shallowInfo->threadStacks.size() + 50, deepInfo->threadStacks.size());
  for (std::size_t i = 0; i < shallowInfo->threadStacks.size(); ++i) {
    if (i > 0) {
      // Indices must rise but need not be consecutive, because an address that lies in no image is
      // dropped and its number is left out.
      EXPECT_GT(shallowInfo->threadStacks[i]->index, shallowInfo->threadStacks[i - 1]->index);
    }
  }
  // Names come from the threads' comm; nobody is crashed without the id.
  EXPECT_EQ(nullptr, record.crashThreadInfo());
  EXPECT_TRUE(shallowInfo->threadName.has_value());
  EXPECT_EQ("", record.lastExceptionInfo());
}

TEST_F(ZodStackCollectorTest, OnlyTheExactThreadIdIsMarkedCrashed) {
  // Threads made one after another have neighbouring ids.
  ParkedThread a(2), b(2), c(2);
  ::pthread_setname_np(::pthread_self(), "zod-main");
  setConsoleLogLevel(5);
  pf::LogCapture log;
  // The middle one of three threads is named as crashed, so a match that is only close would mark
  // a or c as well and the count below would not be 1.
  stacks.collectThreads(nullptr, b.tid(), nullptr, 0, record);
  setConsoleLogLevel(0);
  int crashedCount = 0;
  int crashedIndex = -1;
  const auto threads = record.allThreadInfos();
  for (const auto& t : threads) {
    if (t->isCrashThread) {
      ++crashedCount;
      crashedIndex = t->threadIndex;
    }
  }
  EXPECT_EQ(1, crashedCount);
  ASSERT_NE(nullptr, record.crashThreadInfo());
  // Comparing the shared pointers shows that the crashed thread is the same object as its entry in
  // the thread list, not a second copy of it.
  EXPECT_EQ(record.crashThreadInfo(), threadWithTid(record, b.tid()));
  EXPECT_EQ("Highlighted Thread: " + std::to_string(crashedIndex) + "\n", record.lastExceptionInfo());
  EXPECT_TRUE(log.containsFragment("<WARN> Ruzar: Crashed thread stacks:\n(\n    0  "));
  // The main thread is the one whose id is the process id, and listed first.
  ASSERT_FALSE(threads.empty());
  EXPECT_EQ("zod-main", threads[0]->threadName.value_or("?"));
}

// This route fills in the crashed thread alone: its five recursion frames are there, while the
// thread list and the exception text stay empty.
TEST_F(ZodStackCollectorTest, TheVariantWithoutContextChangesOnlyTheCrashedThread) {
  ParkedThread parked(5);
  stacks.collectAllThreadsWithCrashThread(parked.tid(), record);
  const auto crashed = record.crashThreadInfo();
  ASSERT_NE(nullptr, crashed);
  EXPECT_TRUE(crashed->isCrashThread);
  EXPECT_EQ(5, countAddress(*crashed, recursionReturn()));
  EXPECT_TRUE(record.allThreadInfos().empty());
  EXPECT_EQ("", record.lastExceptionInfo());
}

// The thread that "crashes" below: it collects from its own signal handler.
struct SignalScene {
  ZodStackCollector* stacks = nullptr;
  ZodCrashData* record = nullptr;
  pf::system::MachineContext context;
};
// A signal handler gets no argument of the test's own, so the scene reaches it through this
// pointer. It has to be set before the signal is sent and may be cleared only once the crashing
// thread is joined.
SignalScene* gScene = nullptr;

// Runs on the interrupted thread. The context is copied into the scene first, both to start the
// walk from it and to let the test compare its program counter afterwards.
void onTestSignal(int, siginfo_t*, void* ucontext) {
  pf::system::contextFromUcontext(ucontext, &gScene->context);
  const auto self = static_cast<std::int32_t>(::syscall(SYS_gettid));
  gScene->stacks->collectThreads(&gScene->context, self, nullptr, 0, *gScene->record);
}

TEST_F(ZodStackCollectorTest, TheCrashedThreadStartsAtItsContextsPc) {
  SignalScene scene;
  scene.stacks = &stacks;
  scene.record = &record;
  gScene = &scene;
  struct sigaction action {};
  action.sa_sigaction = onTestSignal;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(0, ::sigaction(SIGUSR2, &action, &previous));
  // Parked at 5 levels against the crashing thread's 6, so frames taken from the wrong thread
  // would show in the counts.
  ParkedThread other(5);
  testing::ParkState state;
  state.depth = 6;
  // tgkill aimed at the caller's own thread id makes the handler run on this very stack, above the
  // recursion, which is why six returns are expected in the crashed thread.
  state.action = [] { ::syscall(SYS_tgkill, ::getpid(), ::syscall(SYS_gettid), SIGUSR2); };
  std::thread crashing([&] { testing::parkRecursing(state.depth, &state); });
  // Once the join returns the handler has finished, so the record and the scene can be read here
  // without a lock.
  crashing.join();
  ::sigaction(SIGUSR2, &previous, nullptr);
  gScene = nullptr;

  const auto crashed = record.crashThreadInfo();
  ASSERT_NE(nullptr, crashed);
  ASSERT_FALSE(crashed->threadStacks.empty());
  // The first frame is the interrupted instruction from the saved context; frames of the handler
  // or of the collector itself must not come before it.
  EXPECT_EQ(pf::system::programCounterOf(scene.context), crashed->threadStacks[0]->addr);
  EXPECT_EQ(0, crashed->threadStacks[0]->index);
  EXPECT_EQ(6, countAddress(*crashed, recursionReturn()));
  // The other threads were walked from their own state meanwhile.
  const auto otherInfo = threadWithTid(record, other.tid());
  ASSERT_NE(nullptr, otherInfo);
  EXPECT_EQ(5, countAddress(*otherInfo, recursionReturn()));
}

TEST_F(ZodStackCollectorTest, FramesArePlacedInImagesWithTheirIndices) {
  // The 3 added makes the address uneven, so an offset rounded to an instruction or word boundary
  // would not match the exact difference checked below.
  const std::uint64_t inProgram = reinterpret_cast<std::uint64_t>(&mainShortName) + 3;
  // Address 8 lies in no image. It yields no frame but still uses up index 1, so the two frames
  // that remain are numbered 0 and 2.
  const auto frames = stacks.createAddrInfos({inProgram, 8, inProgram + 0x20});
  ASSERT_EQ(2u, frames.size());
  EXPECT_EQ(0, frames[0]->index);
  EXPECT_EQ(2, frames[1]->index);  // the skipped address keeps its place
  EXPECT_EQ(inProgram, frames[0]->addr);
  EXPECT_EQ(mainShortName(), frames[0]->moduleName);
  const auto image = images.getImageByAddr(inProgram);
  ASSERT_NE(nullptr, image);
  EXPECT_EQ(inProgram - image->base, frames[0]->offset);  // never rounded
  EXPECT_TRUE(stacks.createAddrInfos({}).empty());
  EXPECT_EQ(nullptr, stacks.createAddrInfo(std::nullopt, 0));
  EXPECT_EQ(nullptr, stacks.createAddrInfo(8, 0));
}

TEST_F(ZodStackCollectorTest, SymbolLinesFollowNeedSymbolAndSkipRedactedOnes) {
  stacks.setNeedSymbol(false);
  const std::uint64_t inProgram = reinterpret_cast<std::uint64_t>(&mainShortName);
  const auto program = stacks.createAddrInfo(inProgram, 0);
  ASSERT_NE(nullptr, program);
  const auto image = images.getImageByAddr(inProgram);
  // With symbols off, a frame of the program itself reads as image base and decimal offset. The
  // width of 18 covers "0x" and 16 digits: a base of 0x55550000a000 is written 0x000055550000a000.
  EXPECT_EQ(pf::text::format("%#018llx + %lu", static_cast<unsigned long long>(image->base),
                             static_cast<unsigned long>(program->offset)),
            program->lineStr);
  // A C library function: its own symbol line.
  // libc's own fprintf (a sanitizer may put its own in front of the default one).
  void* libcHandle = ::dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD);
  // RTLD_NOLOAD gives a handle only if the library is already in the process. Closing it straight
  // after the lookup is fine, because the program's own use keeps the library mapped.
  ASSERT_NE(nullptr, libcHandle);
  const auto libcAddress = reinterpret_cast<std::uint64_t>(::dlsym(libcHandle, "fprintf"));
  ::dlclose(libcHandle);
  ASSERT_NE(0u, libcAddress);
  // A return address is named inside its call (one byte before it).
  const auto libc = stacks.createAddrInfo(libcAddress + 0x10, 1);
  ASSERT_NE(nullptr, libc);
  char expected[kSymbolLineSize];
  // The frame was made for 0x10 past the start; one byte less is 0x0f, hence the "+ 15" in the
  // line.
  ASSERT_GT(symbolLineForAddress(libcAddress + 0x0f, expected), 0u);
  EXPECT_EQ(expected, libc->lineStr);
  EXPECT_TRUE(pf::text::endsWith(libc->lineStr, "fprintf + 15")) << libc->lineStr;  // or an alias of it
  // A pc is named as it is: at a function's first byte, that function.
  const auto start = stacks.createAddrInfo(libcAddress, 2, true);
  ASSERT_NE(nullptr, start);
  EXPECT_TRUE(pf::text::endsWith(start->lineStr, "fprintf + 0")) << start->lineStr;
  // The same number as a return address belongs to the call before it.
  const auto before = stacks.createAddrInfo(libcAddress, 3);
  ASSERT_NE(nullptr, before);
  // One byte before fprintf is outside it, so the line must carry some other name or offset.
  EXPECT_FALSE(pf::text::endsWith(before->lineStr, "fprintf + 0")) << before->lineStr;

  // With needSymbol the program's own frames are named too (it exports its
  // functions: linked with -rdynamic).
  ZodStackCollector naming(images);
  naming.setProcName(mainShortName());
  // 16 bytes in, so that the address is still inside the function after the one-byte step back.
  const auto ownAddress = reinterpret_cast<std::uint64_t>(&testing::parkRecursing) + 16;
  const auto own = naming.createAddrInfo(ownAddress, 0);
  ASSERT_NE(nullptr, own);
  EXPECT_NE(std::string::npos, own->lineStr.find("parkRecursing")) << own->lineStr;

  ZodStackCollector redacting(images);
  redacting.setProcName(std::string("another-program"));
  // A resolver writes its line into the given buffer and returns the length. This one always finds
  // a redacted name, which must be thrown away in favour of the base and offset form.
  redacting.setSymbolResolver([](std::uint64_t, char* buffer) {
    std::strcpy(buffer, "<redacted>");
    return std::strlen(buffer);
  });
  const auto redacted = redacting.createAddrInfo(libcAddress + 0x10, 0);
  ASSERT_NE(nullptr, redacted);
  EXPECT_EQ(pf::text::format("%#018llx + %lu",
                             static_cast<unsigned long long>(images.getImageByAddr(libcAddress)->base),
                             static_cast<unsigned long>(redacted->offset)),
            redacted->lineStr);
}

TEST_F(ZodStackCollectorTest, OneReturnAddressIsLookedUpOncePerProcess) {
  std::mutex mutex;
  std::map<std::uint64_t, int> lookups;
  stacks.setProcName(std::string("another-program"));  // every image gets symbols
  // Counts every address handed over for naming, then lets the real lookup answer, so the frames
  // come out as usual.
  stacks.setSymbolResolver([&](std::uint64_t address, char* buffer) {
    std::lock_guard<std::mutex> lock(mutex);
    ++lookups[address];
    return symbolLineForAddress(address, buffer);
  });
  ParkedThread three(3), seven(7);
  stacks.collectThreads(nullptr, 0, nullptr, 0, record);
  const auto a = threadWithTid(record, three.tid());
  const auto b = threadWithTid(record, seven.tid());
  ASSERT_NE(nullptr, a);
  ASSERT_NE(nullptr, b);
  std::vector<int> indices;
  for (const auto& thread : {a, b}) {
    for (const auto& frame : thread->threadStacks) {
      if (frame->addr == recursionReturn()) indices.push_back(frame->index);
    }
  }
  // Three levels from one thread and seven from the other.
  EXPECT_EQ(10u, indices.size());
  // These frames share one address but sit at different depths, so a cached result may supply the
  // symbol line but not the index.
  EXPECT_GT(*std::max_element(indices.begin(), indices.end()), *std::min_element(indices.begin(), indices.end()));
  // The ten frames of that return address were looked up once, inside
  // their call.
  std::lock_guard<std::mutex> lock(mutex);
  // The lookup is made with the return address less one. The unshifted address was never asked
  // for, and operator[] creates a zero count for it.
  EXPECT_EQ(1, lookups[recursionReturn() - 1]);
  EXPECT_EQ(0, lookups[recursionReturn()]);
}

// The figures of a whole collection: 32 threads 64 frames deep, frame cache
// warm, 50 runs. Printed, not bounded: the suite runs on loaded machines.
TEST_F(ZodStackCollectorTest, CollectionFiguresOf32ThreadsOf64Frames) {
  std::vector<std::unique_ptr<ParkedThread>> parked;
  for (int i = 0; i < 32; ++i) parked.push_back(std::make_unique<ParkedThread>(60));
  stacks.collectThreads(nullptr, 0, nullptr, 0, record);  // warms the frame cache
  std::vector<double> totals;
  std::vector<double> stops;
  for (int run = 0; run < 50; ++run) {
    // Cleared before each run, so the longest stop read after it belongs to that run alone.
    pf::system::resetCaptureStatistics();
    const auto start = std::chrono::steady_clock::now();
    stacks.collectThreads(nullptr, 0, nullptr, 0, record);
    totals.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    stops.push_back(static_cast<double>(pf::system::longestCaptureHandlerNanos()) / 1e6);
  }
  for (const auto& p : parked) {
    const auto info = threadWithTid(record, p->tid());
    ASSERT_NE(nullptr, info);
    // Still exactly 60 after 51 collections into the same record: repeated runs do not add frames
    // to a thread.
    EXPECT_EQ(60, countAddress(*info, recursionReturn()));
    EXPECT_GE(info->threadStacks.size(), 62u);
  }
  // Sorting makes the last element the worst run and element 50 / 2 = 25, the upper of the two
  // middle values, the median.
  std::sort(totals.begin(), totals.end());
  std::sort(stops.begin(), stops.end());
  std::printf("collection of %zu threads: median %.3f ms, slowest %.3f ms; longest stop of one thread: "
              "median %.3f ms, worst %.3f ms\n",
              record.allThreadInfos().size(), totals[totals.size() / 2], totals.back(), stops[stops.size() / 2],
              stops.back());
  RecordProperty("median_collection_ms", std::to_string(totals[totals.size() / 2]));
  RecordProperty("worst_thread_stop_ms", std::to_string(stops.back()));
}

#if defined(__x86_64__)
TEST(ZodRegisterDumpTest, ACraftedContextGivesTheDumpAndTheSelector) {
  pf::system::MachineContext c;
  c.rax = 0x1;
  c.rbx = 0x2;
  c.rcx = 0x3;
  c.rdx = 0x4;
  c.rdi = 0x5;
  // The second argument of a message send, the selector, travels in rsi under the x86-64 calling
  // convention, so rsi is pointed at real readable text here.
  alignas(16) static char selector[128] = "doSomething:withObject:";
  c.rsi = reinterpret_cast<std::uint64_t>(selector);
  c.rbp = 0x7ffc00001000;
  c.rsp = 0x7ffc00000ff0;
  c.r8 = 0x8;
  c.r9 = 0x9;
  c.r10 = 0xa;
  c.r11 = 0xb;
  c.r12 = 0xc;
  c.r13 = 0xd;
  c.r14 = 0xe;
  // The # flag of printf adds "0x" only to values other than zero, so r15 is expected as eighteen
  // zeros and fs below as six, both without a prefix.
  c.r15 = 0;
  c.rip = 0x55550000abcd;
  c.eflags = 0x246;
  c.cs = 0x33;
  c.fs = 0;
  c.gs = 0x2b;
  ZodCrashData record;
  // With the flag false the selector is not read, although rsi points at one; objcMsgData must
  // stay unset.
  ZodRegisterDataCollector::sharedInstance().collectAllRegisterInfos(4, c, false, record);
  // The buffer's address is not known beforehand, so its text is formatted here and joined into
  // the expected dump.
  const std::string rsi = pf::text::format("%#018llx", static_cast<unsigned long long>(c.rsi));
  EXPECT_EQ("\nThread 4 crashed with X86 64 Thread State:\n"
            "    rax: 0x0000000000000001    rbx: 0x0000000000000002    rcx: 0x0000000000000003    rdx: 0x0000000000000004\n"
            "    rdi: 0x0000000000000005    rsi: " + rsi + "    rbp: 0x00007ffc00001000    rsp: 0x00007ffc00000ff0\n"
            "     r8: 0x0000000000000008     r9: 0x0000000000000009    r10: 0x000000000000000a    r11: 0x000000000000000b\n"
            "    r12: 0x000000000000000c    r13: 0x000000000000000d    r14: 0x000000000000000e    r15: 000000000000000000\n"
            "    rip: 0x000055550000abcd    eflags: 0x00000246    cs: 0x0033    fs: 000000    gs: 0x002b\n ",
            record.registerDatas());
  EXPECT_EQ(std::nullopt, record.objcMsgData());

  // The first frame in the message-send function: the selector is read.
  auto crashed = std::make_shared<ZodThreadInfo>();
  auto first = std::make_shared<ZodCrashAddrInfo>();
  // The check for a message send goes by the first frame's symbol line, so one made-up frame is
  // enough to turn it on.
  first->lineStr = "objc_msgSend + 16";
  crashed->threadStacks = {first};
  record.setCrashThreadInfo(crashed);
  ASSERT_TRUE(record.needCheckFirstLineOcMsg());
  ZodRegisterDataCollector::sharedInstance().collectAllRegisterInfos(4, c, record.needCheckFirstLineOcMsg(), record);
  EXPECT_EQ(" doSomething:withObject: ", record.objcMsgData());
  // An unreadable selector leaves it as it was.
  ZodCrashData other;
  // Address 8 is not mapped in an ordinary process, so the read has to fail without a fault. A new
  // record is used because the first one already holds a selector.
  c.rsi = 8;
  ZodRegisterDataCollector::sharedInstance().collectAllRegisterInfos(4, c, true, other);
  EXPECT_EQ(std::nullopt, other.objcMsgData());
}
#endif

}  // namespace
}  // namespace zod
