// Real crashes: the crash child dies by each fatal signal, and the next
// start in its home stores exactly one record of it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "Zod/crash/ZodCrashData.h"
#include "tests/Zod/crashhandler/ZodCrashChildSupport.h"

namespace zod::testing {
namespace {

struct Crash {
  const char* mode;
  int signal;
  const char* exceptionType;
  const char* causedBy;  // null: not checked
  // The crashed stack opens in the function the child printed: where it
  // faulted, called abort or threw (not the runtime's abort or throw
  // machinery, nor the reporter's own frames).
  bool checkFaultFrame;
};

void PrintTo(const Crash& c, std::ostream* os) { *os << c.mode; }

class CrashMatrix : public ::testing::TestWithParam<Crash> {
 protected:
  pf::testing::ScopedHome home_;
};

// The offset and size the child printed for the function where it dies.
struct Function {
  std::uint64_t offset;
  std::uint64_t size;
};
std::optional<Function> faultFunction(const std::string& out) {
  const std::size_t at = out.find("fault ");
  if (at == std::string::npos) return std::nullopt;
  std::istringstream fields(out.substr(at + 6));
  Function f{};
  if (!(fields >> std::hex >> f.offset >> f.size) || f.size == 0) return std::nullopt;
  return f;
}

// The offset of the crashed stack's first frame ("<base> + <offset>").
std::optional<std::uint64_t> firstFrameOffset(const std::string& stack) {
  const std::string line = stack.substr(0, stack.find('\n'));
  const std::size_t plus = line.rfind("+ ");
  if (plus == std::string::npos) return std::nullopt;
  return std::stoull(line.substr(plus + 2));
}

TEST_P(CrashMatrix, ChildDiesByItsSignalAndTheNextStartStoresOneRecord) {
  const Crash& c = GetParam();
  const ChildRun run = runChild(home_.path(), {c.mode});
  ASSERT_FALSE(run.hung) << run.err;
  ASSERT_TRUE(run.signalled) << "exit " << run.exitCode << "\n" << run.err;
  EXPECT_EQ(run.signal, c.signal) << run.err;
  ASSERT_EQ(rawFiles(home_.path()).size(), 1u) << run.err;

  NextStart next(home_.path());
  const auto records = next.records();
  ASSERT_EQ(records.size(), 1u);
  const auto& r = records[0];
  EXPECT_EQ(text(r->exceptionType), c.exceptionType);
  if (c.causedBy) {
    EXPECT_EQ(text(r->causedBy), c.causedBy);
  }
  EXPECT_EQ(text(r->crashType), "100");
  EXPECT_TRUE(rawFiles(home_.path()).empty());
  if (c.checkFaultFrame) {
    const auto fault = faultFunction(run.out);
    const auto first = firstFrameOffset(text(r->callStack));
    ASSERT_TRUE(fault && first) << run.out << "\n" << text(r->callStack);
    // The first frame lies in that function (a return address may be its
    // last byte plus one).
    EXPECT_GE(*first, fault->offset) << text(r->callStack);
    EXPECT_LE(*first, fault->offset + fault->size) << text(r->callStack);
  }
  // Only a fault the kernel raised has an address.
  if (c.signal == SIGABRT) {
    EXPECT_EQ(text(r->excepitonAddress), "000000000000000000");
  }

  // A third start finds nothing new.
  NextStart third(home_.path());
  EXPECT_EQ(third.saved(), 0);
  EXPECT_EQ(third.records().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, CrashMatrix,
    ::testing::Values(Crash{"segv-main", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", true},
                      Crash{"segv-worker", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", true},
                      Crash{"abort", SIGABRT, "SIGABRT", "-6", true},
                      Crash{"uncaught", SIGABRT, "std::runtime_error(SIGABRT)", "boom", true},
                      Crash{"bad-alloc", SIGABRT, "std::bad_alloc(SIGABRT)", "std::bad_alloc", false},
#if defined(__x86_64__)
                      Crash{"fpe", SIGFPE, "SIGFPE", "FPE_INTDIV", true},
                      Crash{"ill", SIGILL, "SIGILL", "ILL_ILLOPN", true},
                      Crash{"trap", SIGTRAP, "SIGTRAP", "128", true},
                      // A function one byte past a 16-byte boundary, faulting at its first byte.
                      Crash{"unaligned", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", true},
#endif
                      Crash{"bus", SIGBUS, "SIGBUS", "BUS_ADRERR", true},
                      Crash{"recursion", SIGSEGV, "SIGSEGV", nullptr, true},
                      Crash{"worker-overflow", SIGSEGV, "SIGSEGV", nullptr, true},
                      Crash{"crafted-code", SIGSEGV, "SIGSEGV", "99", false},
                      // Another thread holds the loader's lock for ever.
                      Crash{"loader-lock", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", true}),
    [](const ::testing::TestParamInfo<Crash>& info) {
      std::string name = info.param.mode;
      for (char& ch : name) {
        if (ch == '-') ch = '_';
      }
      return name;
    });

class CrashChild : public ::testing::Test {
 protected:
  pf::testing::ScopedHome home_;
};

TEST_F(CrashChild, NullWriteRecordsAddressThreadsAndCrashedThread) {
  const ChildRun main = runChild(home_.path(), {"segv-main"});
  ASSERT_EQ(main.signal, SIGSEGV);
  {
    NextStart next(home_.path());
    const auto r = next.records().at(0);
    // The # flag adds 0x only to a non-zero value.
    EXPECT_EQ(text(r->excepitonAddress), "000000000000000000");
    EXPECT_EQ(text(r->threadName), "0");
    next.store().deleteAllCrashes();
  }
  const ChildRun worker = runChild(home_.path(), {"segv-worker"});
  ASSERT_EQ(worker.signal, SIGSEGV);
  NextStart next(home_.path());
  const auto r = next.records().at(0);
  EXPECT_EQ(text(r->threadName), "1");
  // The main thread is among the other threads, under its index and name.
  ASSERT_TRUE(r->allStacks.isDictionary());
  EXPECT_FALSE(r->allStacks.get("0zod_crash_child").isNil()) << r->allStacks.keys().size();
  ASSERT_TRUE(r->valueMap.isDictionary());
  EXPECT_NE(text(r->valueMap.get("A35")).find("crashed with"), std::string::npos);
}

// An exception that leaves a thread while a crash is being handled: its
// frames, from the throw site, become the record's SDK crash stack.
TEST_F(CrashChild, TerminateDuringACrashFillsTheSdkCrashStack) {
  const ChildRun run = runChild(home_.path(), {"terminate-during-crash"});
  ASSERT_FALSE(run.hung) << run.err;
  ASSERT_EQ(run.signal, SIGABRT) << run.err;
  const auto files = rawFiles(home_.path());
  ASSERT_EQ(files.size(), 1u);
  std::string error;
  const auto decoded = ZodCrashRecovery::decode(readAll(storeFolder(home_.path()) + "/" + files[0]), &error);
  ASSERT_TRUE(decoded) << error;
  const std::vector<std::string> stack = decoded->record->sdkCrashCallStack();
  ASSERT_FALSE(stack.empty());
  const auto thrower = faultFunction(run.out);
  const auto first = firstFrameOffset(stack[0]);
  ASSERT_TRUE(thrower && first) << run.out << "\n" << stack[0];
  // A return address: at most one past the function's last byte.
  EXPECT_GT(*first, thrower->offset) << stack[0];
  EXPECT_LE(*first, thrower->offset + thrower->size) << stack[0];
  EXPECT_GT(stack.size(), 1u);

  // Without a crash under way the field stays empty.
  const ChildRun plain = runChild(home_.path(), {"uncaught"});
  ASSERT_EQ(plain.signal, SIGABRT) << plain.err;
  const auto after = rawFiles(home_.path());
  ASSERT_EQ(after.size(), 2u);
  const std::string other = after[0] == files[0] ? after[1] : after[0];
  const auto uncaught = ZodCrashRecovery::decode(readAll(storeFolder(home_.path()) + "/" + other), &error);
  ASSERT_TRUE(uncaught) << error;
  EXPECT_TRUE(uncaught->record->sdkCrashCallStack().empty());
}

TEST_F(CrashChild, EarlierInfoHandlerIsCalledAndIgnoreIsNot) {
  const ChildRun forwarded = runChild(home_.path(), {"forward"});
  EXPECT_EQ(forwarded.signal, SIGSEGV);
  EXPECT_NE(forwarded.out.find("earlier handler called"), std::string::npos) << forwarded.out;

  const ChildRun ignored = runChild(home_.path(), {"ignore"});
  EXPECT_TRUE(ignored.signalled);
  EXPECT_EQ(ignored.signal, SIGSEGV);
}

TEST_F(CrashChild, IdenticalSecondSignalRestoresDefaultsWithoutRaising) {
  const ChildRun run = runChild(home_.path(), {"repeat"});
  EXPECT_EQ(run.signal, SIGSEGV) << run.err;
  // The repeat returned into the first handling without raising.
  EXPECT_NE(run.out.find("nested returned"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("<INFO> Ruzar: signal 11 info(11, 0, 1) already handled,uninstall"), std::string::npos)
      << run.err;
  EXPECT_EQ(rawFiles(home_.path()).size(), 1u);
}

TEST_F(CrashChild, DifferentSecondSignalCollectsAgainAndAThirdGivesUp) {
  const ChildRun run = runChild(home_.path(), {"again"});
  ASSERT_TRUE(run.signalled) << run.err;
  EXPECT_EQ(run.signal, SIGILL);
  EXPECT_EQ(run.out.find("returned"), std::string::npos) << run.out;
  EXPECT_NE(run.err.find("<WARN> Ruzar: maybe error for sdk!"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("<INFO> Ruzar: Ruzar SDK fatal error occur !!!"), std::string::npos) << run.err;
  const auto files = rawFiles(home_.path());
  ASSERT_EQ(files.size(), 2u);

  // The second collection is marked.
  const std::string second = readAll(storeFolder(home_.path()) + "/" + files[1]);
  std::string error;
  const auto decoded = ZodCrashRecovery::decode(second, &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_TRUE(decoded->record->crashOnceMore());
  EXPECT_EQ(decoded->record->type(), "SIGBUS");
  const auto events = decoded->record->sessionEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "sdk handle signal: 7 info(7, 0, 2)");
  // No "Exception Type" line for the second collection.
  EXPECT_EQ(decoded->record->lastExceptionInfo().find("Exception Type"), std::string::npos);

  NextStart next(home_.path());
  EXPECT_EQ(next.saved(), 2);
}

}  // namespace
}  // namespace zod::testing

namespace zod::testing {
namespace {

// The first stage with 32 threads parked 64 frames deep: each record holds
// every thread's walk, and the stage (timed inside, kept in the record)
// stays within its deadline. Prints the median of 20 children and the
// record's size.
TEST(CrashStageTiming, ThirtyTwoDeepThreadsWithinTheDeadline) {
  std::vector<std::int64_t> nanos;
  std::size_t size = 0;
  for (int run = 0; run < 20; ++run) {
    pf::testing::ScopedHome home;
    const ChildRun child = runChild(home.path(), {"threads", "32", "64"});
    ASSERT_EQ(child.signal, SIGSEGV) << child.err;
    const auto files = rawFiles(home.path());
    ASSERT_EQ(files.size(), 1u);
    const std::string bytes = readAll(storeFolder(home.path()) + "/" + files[0]);
    std::string error;
    const auto decoded = ZodCrashRecovery::decode(bytes, &error);
    ASSERT_TRUE(decoded) << error;
    const auto threads = decoded->record->allThreadInfos();
    ASSERT_EQ(threads.size(), 32u);
    const auto raw = raw::readRecord(bytes, &error);
    ASSERT_TRUE(raw);
    // Every parked thread that answered in time is walked to its bottom; one
    // that did not (a loaded machine) is marked so.
    for (const raw::Item& item : *raw) {
      if (item.tag != raw::kThread) continue;
      std::int64_t flags = 0;
      std::memcpy(&flags, item.bytes.data() + 8, 8);
      if (flags & (raw::kThreadCrashed | raw::kThreadNoAnswer)) continue;
      EXPECT_GT((item.bytes.size() - 32) / 8, 64u) << "flags " << flags;
    }
    EXPECT_LT(decoded->stageNanos, stage::kStageDeadlineNanos);
    nanos.push_back(decoded->stageNanos);
    size = bytes.size();
  }
  std::sort(nanos.begin(), nanos.end());
  std::printf("stage 1, 32 threads 64 frames deep: median %.2f ms, longest %.2f ms, record %zu bytes\n",
              static_cast<double>(nanos[9] + nanos[10]) / 2e6, static_cast<double>(nanos.back()) / 1e6, size);
}

}  // namespace
}  // namespace zod::testing
