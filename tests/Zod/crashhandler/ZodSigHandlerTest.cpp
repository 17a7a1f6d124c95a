// The signal and terminate handlers in place: installing, removing,
// re-checking and putting back, and the names of signals and codes.
#include <gtest/gtest.h>

#include <csignal>
#include <exception>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crash/internal/ZodCrashCapture.h"
#include "Zod/crash/ZodNSExpHandler.h"
#include "Zod/crash/ZodSigHandler.h"
#include "platform/foundation/Log.h"
#include "platform/system/Signals.h"
#include "platform/system/Threads.h"

namespace zod {
namespace {

// A failed read gives false, so a signal that could not be queried does not pass for default.
// SA_SIGINFO is tested before sa_handler because the two handler fields may share storage, and
// sa_handler has meaning only without that flag.
bool defaultAction(int signal) {
  struct sigaction a {};
  return pf::system::readSignalAction(signal, &a) && !(a.sa_flags & SA_SIGINFO) && a.sa_handler == SIG_DFL;
}

bool ours(int signal) {
  struct sigaction a {};
  return pf::system::readSignalAction(signal, &a) && pf::system::actionRuns(a, zod_signal_handler);
}

void otherTerminate() { std::abort(); }

void lineSink(int, const char* line) { pf::log(line); }

class ZodSigHandlerTest : public ::testing::Test {
 protected:
  // Console lines go through the sink to pf::log, where each LogCapture finds them; level 5 lets
  // through the INFO, WARN and ERROR lines the tests look for.
  void SetUp() override {
    capture::setLineSink(lineSink);
    setConsoleLogLevel(5);
  }
  ZodSigHandler& sig = ZodSigHandler::sharedInstance();
};

TEST_F(ZodSigHandlerTest, InstallUninstallAndInstallAgain) {
  pf::LogCapture log;
  ASSERT_TRUE(sig.install());
  for (int s : kZodSignals) EXPECT_TRUE(ours(s)) << s;
  EXPECT_NE(pf::currentAlternateStack(), nullptr);
  EXPECT_TRUE(sig.checkHandler());

  // A refused second install must leave the first in force: the uninstall below still succeeds and
  // leaves default actions behind.
  EXPECT_FALSE(sig.install());
  EXPECT_TRUE(log.contains("<ERROR> Ruzar: signal handler already installed"));

  EXPECT_TRUE(sig.uninstall());
  for (int s : kZodSignals) EXPECT_TRUE(defaultAction(s)) << s;
  EXPECT_FALSE(sig.checkHandler());
  EXPECT_FALSE(sig.uninstall());
  EXPECT_TRUE(log.contains("<INFO> Ruzar: signal handler already uninstalled"));

  // The stack made once is registered again: a later install works.
  sig.UnInitAltStack();
  EXPECT_EQ(pf::currentAlternateStack(), nullptr);
  EXPECT_TRUE(sig.install());
  EXPECT_NE(pf::currentAlternateStack(), nullptr);
}

TEST_F(ZodSigHandlerTest, DisabledInstallsNothing) {
  pf::LogCapture log;
  sig.enableHandler(false);
  EXPECT_FALSE(sig.install());
  EXPECT_TRUE(log.contains("<WARN> Ruzar: signal handler disable"));
  EXPECT_FALSE(ours(SIGSEGV));
}

TEST_F(ZodSigHandlerTest, ResetPutsTheHandlerBackOverWhatDisplacedIt) {
  ASSERT_TRUE(sig.install());
  // Only SIGSEGV is displaced, and that is enough for checkHandler to fail. The loop after reset
  // goes over the whole list, since the other signals must come through it still handled.
  signal(SIGSEGV, SIG_IGN);
  EXPECT_FALSE(sig.checkHandler());
  EXPECT_TRUE(sig.reset());
  for (int s : kZodSignals) EXPECT_TRUE(ours(s)) << s;
  EXPECT_TRUE(sig.installed());
}

TEST_F(ZodSigHandlerTest, TerminateHookKeepsAndRestoresThePreviousOne) {
  std::set_terminate(otherTerminate);
  ZodNSExpHandler& exp = ZodNSExpHandler::sharedInstance();
  EXPECT_TRUE(exp.install());
  EXPECT_TRUE(exp.checkHandler());
  // Unlike the signal handler, a repeated install returns true. Had it saved the hook itself as
  // the previous one, the single uninstall below would not bring otherTerminate back.
  EXPECT_TRUE(exp.install());  // never chained to itself
  EXPECT_TRUE(exp.uninstall());
  EXPECT_EQ(std::get_terminate(), otherTerminate);
  EXPECT_FALSE(exp.checkHandler());

  pf::LogCapture log;
  exp.enableHandler(false);
  exp.install();
  EXPECT_TRUE(log.contains("<WARN> Ruzar: NSException handler disable"));
  EXPECT_EQ(std::get_terminate(), otherTerminate);
}

// Code numbers repeat between signals: SEGV_MAPERR, FPE_INTDIV and TRAP_BRKPT are all 1 on Linux,
// so a code can only be named together with its signal.
TEST(SignalNames, TableNamesElseDecimal) {
  struct Case {
    int signal;
    int code;
    const char* name;
    const char* codeName;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, "SIGSEGV", "SEGV_MAPERR"}, {SIGSEGV, 99, "SIGSEGV", "99"},
      {SIGABRT, SI_TKILL, "SIGABRT", "-6"},               {SIGBUS, BUS_ADRERR, "SIGBUS", "BUS_ADRERR"},
      {SIGFPE, FPE_INTDIV, "SIGFPE", "FPE_INTDIV"},       {SIGILL, ILL_ILLOPN, "SIGILL", "ILL_ILLOPN"},
      {SIGTRAP, SI_KERNEL, "SIGTRAP", "128"},             {SIGTRAP, TRAP_BRKPT, "SIGTRAP", "TRAP_BRKPT"},
      {77, 3, "77", "3"},
  };
  for (const Case& c : cases) {
    siginfo_t info{};
    info.si_signo = c.signal;
    info.si_code = c.code;
    // One scratch buffer serves both fallback texts: for signal 77 with code 3, "77" and "3" must
    // both be readable after the call.
    char scratch[48];
    const char* name = nullptr;
    const char* code = nullptr;
    signalAndCodeNames(&info, scratch, &name, &code);
    EXPECT_STREQ(name, c.name);
    EXPECT_STREQ(code, c.codeName);
  }
}

TEST(Signals, BlockedSignalShowsInTheThreadStatus) {
  sigset_t set, old;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR2);
  // The mask is the calling thread's own. The final status check relies on SIGUSR2 having been
  // unblocked in old.
  pthread_sigmask(SIG_BLOCK, &set, &old);
  EXPECT_TRUE(pf::system::threadBlocksSignal(pf::system::currentThreadTid(), SIGUSR2));
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_FALSE(pf::system::threadBlocksSignal(pf::system::currentThreadTid(), SIGUSR2));
  // 48 << 10 is 49152 bytes, yet the size given must be at least 65536.
  EXPECT_GE(pf::alternateStackSize(48 << 10), std::size_t{65536});
}

}  // namespace
}  // namespace zod
