/*
 * Catches fatal signals and uncaught C++ exceptions and leads both to one crash record. The
 * terminate hook notes the exception and its frames, calls the earlier terminate handler and
 * aborts. The signal handler lets one thread own the crash, runs the capture stage, restores the
 * default actions, forwards to the earlier handler and raises the signal again so that it ends the
 * process. Installer and handler share gSignals, whose flags are atomics because a signal can
 * arrive between any two steps.
 */
#include "Zod/crashhandler/bughandler/ZodSigHandler.h"

#include <cxxabi.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <typeinfo>

#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/bughandler/ZodCrashCapture.h"
#include "Zod/crashhandler/bughandler/ZodNSExpHandler.h"
#include "platform/system/Signals.h"
#include "platform/system/Threads.h"

namespace zod {
namespace {

// State shared by install, uninstall and the handler. An owner of 0 means no thread has entered
// the handler yet, as no thread has that id.
struct SignalState {
  std::atomic<bool> installed{false};
  std::atomic<bool> slotsExist{false};
  // Indexed like kZodSignals. uninstall() leaves these entries in place, and forward() depends on
  // that.
  struct sigaction previous[kZodSignalCount] = {};
  pf::AlternateStack* altStack = nullptr;
  std::atomic<int> count{0};
  std::atomic<bool> lastInfoSet{false};
  siginfo_t lastInfo = {};
  // The thread that runs the stage; others wait for it.
  std::atomic<pid_t> owner{0};
  std::atomic<bool> stageDone{false};
};
SignalState gSignals;

std::atomic<void (*)(int)> gAfterCollection{nullptr};
std::atomic<std::terminate_handler> gPreviousTerminate{nullptr};
std::atomic<bool> gTerminateHandling{false};
// Two arrays, so that a terminate during crash handling does not overwrite the frames taken for
// the first exception.
std::uint64_t gTerminateFrames[pf::system::kMaxWalkFrames];
std::uint64_t gLateTerminateFrames[pf::system::kMaxWalkFrames];

// The frames of the terminate hook's thread from where the exception was
// thrown (or terminate was called) outwards: the hook's caller and the C++
// runtime's throw and terminate frames are left out.
__attribute__((always_inline)) inline int throwSite(std::uint64_t* frames) {
  // Forced inline so that this helper adds no frame of its own to the walk.
  return pf::system::unwindCurrentThread(frames, pf::system::kMaxWalkFrames, 0, pf::system::LeadingFrames{0, true})
      .count;
}

int slotOf(int signal) {
  for (int i = 0; i < kZodSignalCount; ++i) {
    if (kZodSignals[i] == signal) return i;
  }
  return -1;
}

// Compares field by field because a byte compare would also see padding. On Linux several of these
// fields share storage, so which of them carry meaning depends on the signal.
bool sameInfo(const siginfo_t& a, const siginfo_t& b) {
  return a.si_signo == b.si_signo && a.si_errno == b.si_errno && a.si_code == b.si_code && a.si_pid == b.si_pid &&
         a.si_uid == b.si_uid && a.si_status == b.si_status && a.si_addr == b.si_addr && a.si_band == b.si_band;
}

// Aimed at the calling thread. Inside the handler the signal is normally blocked, so it stays
// pending and takes effect when the handler returns.
void raiseAgain(int signal) { pf::system::sendToThread(pf::system::currentThreadTid(), signal); }

// In the signal handler: the signal actions go back to their defaults. The
// terminate hook stays in place (setting the terminate handler is not
// async-signal-safe); a terminate from here on finds the crash under way,
// notes its frames and aborts, which the default actions then end.
void uninstallAtCrash() {
  capture::line(capture::kLineInfo, "<INFO> Ruzar: uninstall crash report");
  ZodSigHandler::sharedInstance().uninstall();
}

void forward(int signal, siginfo_t* info, void* context) {
  const int slot = slotOf(signal);
  // The crash path has already cleared installed when it gets here, so slotsExist is what tells
  // whether earlier actions were saved.
  if (slot < 0 || !gSignals.slotsExist.load()) return;
  const struct sigaction& previous = gSignals.previous[slot];
  // SA_SIGINFO decides which member of the action is valid and how many arguments its handler
  // takes. Default and ignored actions are skipped; the caller raises the signal again afterwards.
  if (previous.sa_flags & SA_SIGINFO) {
    if (previous.sa_sigaction != nullptr && previous.sa_sigaction != zod_signal_handler) {
      previous.sa_sigaction(signal, info, context);
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    capture::line(capture::kLineAlways, "signal forward");
    previous.sa_handler(signal);
  }
}

// The signal is part of the key because code numbers repeat between signals: ILL_ILLOPC,
// FPE_INTDIV and SEGV_MAPERR are all 1 on Linux.
struct NamedCode {
  int signal;
  int code;
  const char* name;
};

struct NamedSignal {
  int number;
  const char* name;
};

// The signal names in table order, by this host's numbers (names the host
// lacks are left out).
const NamedSignal kSignalNames[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGIOT, "SIGIOT"},   {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"}, {SIGBUS, "SIGBUS"},   {SIGSEGV, "SIGSEGV"}, {SIGSYS, "SIGSYS"},
    {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGURG, "SIGURG"},
    {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"}, {SIGCONT, "SIGCONT"}, {SIGCHLD, "SIGCHLD"},
    {SIGTTIN, "SIGTTIN"}, {SIGTTOU, "SIGTTOU"}, {SIGIO, "SIGIO"},     {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGWINCH, "SIGWINCH"},
    {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},
};

// The code names in table order, by this host's codes (the no-operation
// rows have no code here).
const NamedCode kCodeNames[] = {
    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"}, {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"}, {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
    {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"}, {SIGILL, ILL_ILLADR, "ILL_ILLADR"}, {SIGILL, ILL_PRVREG, "ILL_PRVREG"},
    {SIGILL, ILL_COPROC, "ILL_COPROC"}, {SIGILL, ILL_BADSTK, "ILL_BADSTK"},
    {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"}, {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"}, {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
    {SIGFPE, FPE_FLTRES, "FPE_FLTRES"}, {SIGFPE, FPE_FLTINV, "FPE_FLTINV"}, {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"}, {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
    {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"}, {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"}, {SIGBUS, BUS_ADRERR, "BUS_ADRERR"}, {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},
    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"}, {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
};

// Done by hand because snprintf is not async-signal-safe. Digits are collected lowest first and
// then reversed: -45 stores '5', '4' and comes out as "-45". It needs up to 12 bytes with sign and
// terminator, and returns the terminator's position.
char* writeDecimal(char* out, int value) {
  char digits[16];
  int n = 0;
  // Negated as unsigned, so the smallest int, which has no positive counterpart, still gives
  // 2147483648.
  unsigned magnitude = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude > 0);
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  return out;
}

}  // namespace

// ---- ZodSigHandler ----

ZodSigHandler& ZodSigHandler::sharedInstance() {
  static ZodSigHandler* handler = new ZodSigHandler();  // used by the crash path to the end
  return *handler;
}

bool ZodSigHandler::installed() const { return gSignals.installed.load(); }
int ZodSigHandler::handledCount() { return gSignals.count.load(); }
void ZodSigHandler::setAfterCollectionHookForTesting(void (*hook)(int)) { gAfterCollection.store(hook); }

// Creates the stack once and registers it for the calling thread, so the handler can run even when
// that thread's own stack is exhausted. Registration is per thread: a thread without one runs the
// handler on its ordinary stack.
bool ZodSigHandler::InitAltStack() {
  if (gSignals.altStack == nullptr) {
    auto* stack =
        new pf::AlternateStack(pf::alternateStackSize(capture::stageStackNeed()));
    if (!stack->valid()) {
      // gSignals.altStack stays null, so a later call can try again.
      delete stack;
      return false;
    }
    gSignals.altStack = stack;  // kept for the life of the process
  }
  return gSignals.altStack->registerForThisThread();
}

// Only the registration is undone. The stack itself is kept and InitAltStack() uses it again.
bool ZodSigHandler::UnInitAltStack() {
  if (gSignals.altStack == nullptr) return false;
  gSignals.altStack->unregisterForThisThread();
  return true;
}

bool ZodSigHandler::install() {
  if (!handlerEnable()) {
    capture::line(capture::kLineWarn, "<WARN> Ruzar: signal handler disable");
    return false;
  }
  if (gSignals.installed.load()) {
    capture::line(capture::kLineError, "<ERROR> Ruzar: signal handler already installed");
    return false;
  }
  if (!InitAltStack()) return false;
  gSignals.slotsExist.store(true);
  for (int i = 0; i < kZodSignalCount; ++i) {
    struct sigaction previous {};
    if (!pf::system::setSignalInfoAction(kZodSignals[i], zod_signal_handler, SA_ONSTACK, &previous)) {
      // Puts back the signals already taken, newest first: a failure at i = 3 restores slots 2, 1
      // and 0 from their saved actions.
      for (int j = i - 1; j >= 0; --j) pf::system::setSignalAction(kZodSignals[j], gSignals.previous[j]);
      capture::line(capture::kLineError, "<ERROR> Ruzar: install sighandler failed, uninstall it");
      uninstall();
      return false;
    }
    // Never keep our own handler as the one to forward to.
    if (!pf::system::actionRuns(previous, zod_signal_handler)) gSignals.previous[i] = previous;
  }
  // Set last. A signal that arrives while the loop is still running finds it false, and the
  // handler then restores the defaults and raises the signal again without recording.
  gSignals.installed.store(true);
  return true;
}

// Goes back to the default actions, not to the saved ones. The crash path calls this too, so what
// it does must stay usable inside a signal handler.
bool ZodSigHandler::uninstall() {
  if (!gSignals.installed.load()) {
    capture::line(capture::kLineInfo, "<INFO> Ruzar: signal handler already uninstalled");
    return false;
  }
  resetSignalHandlersToDefault();
  capture::line(capture::kLineInfo, "<INFO> Ruzar: uninstall sighandler success");
  gSignals.installed.store(false);
  return true;
}

// Judges by SIGSEGV alone, and reset() relies on this answer.
bool ZodSigHandler::checkHandler() const {
  struct sigaction current {};
  return pf::system::readSignalAction(SIGSEGV, &current) && pf::system::actionRuns(current, zod_signal_handler);
}

// Takes the signals back after other code has replaced the handler. The actions found now become
// the ones to forward to, so that code's handlers are chained and not lost.
bool ZodSigHandler::reset() {
  if (checkHandler()) return true;
  gSignals.slotsExist.store(true);
  for (int i = 0; i < kZodSignalCount; ++i) {
    struct sigaction previous {};
    if (!pf::system::setSignalInfoAction(kZodSignals[i], zod_signal_handler, SA_ONSTACK, &previous)) {
      for (int j = i - 1; j >= 0; --j) pf::system::setSignalAction(kZodSignals[j], gSignals.previous[j]);
      return false;
    }
    // Where our handler is still in place the earlier entry is kept; storing our own would leave
    // forward() with nothing to call.
    if (!pf::system::actionRuns(previous, zod_signal_handler)) gSignals.previous[i] = previous;
  }
  return true;
}

// ---- ZodNSExpHandler ----

ZodNSExpHandler& ZodNSExpHandler::sharedInstance() {
  static ZodNSExpHandler* handler = new ZodNSExpHandler();
  return *handler;
}

bool ZodNSExpHandler::install() {
  const std::terminate_handler current = std::get_terminate();
  // A second install must not store the hook itself, or the real earlier handler would be
  // forgotten. It is remembered even when the hook is disabled.
  if (current != zod_objc_uncaught_handler) gPreviousTerminate.store(current);
  if (handlerEnable()) {
    std::set_terminate(zod_objc_uncaught_handler);
  } else {
    capture::line(capture::kLineWarn, "<WARN> Ruzar: NSException handler disable");
  }
  return true;
}

bool ZodNSExpHandler::uninstall() {
  std::set_terminate(gPreviousTerminate.load());
  return true;
}

bool ZodNSExpHandler::checkHandler() const { return std::get_terminate() == zod_objc_uncaught_handler; }

}  // namespace zod

using namespace zod;

// Also forgets the last signal's information, so that after a new install an identical signal is
// not taken for a repeat.
extern "C" void resetSignalHandlersToDefault() {
  for (int signal : kZodSignals) pf::system::setDefaultAction(signal);
  gSignals.lastInfoSet.store(false);
  std::memset(&gSignals.lastInfo, 0, sizeof gSignals.lastInfo);
}

// Leaves pointers either to constant names or into scratch, so scratch must outlive their use. The
// second number starts at offset 15, so at least 27 bytes are needed. Numbers are written first
// and stay where no name matches: SIGSEGV with code -6 gives "SIGSEGV" and "-6". A null info gives
// "0" twice.
extern "C" void signalAndCodeNames(const siginfo_t* info, char* scratch, const char** signalName,
                                   const char** codeName) {
  const int number = info ? info->si_signo : 0;
  const int code = info ? info->si_code : 0;
  writeDecimal(scratch, number);
  writeDecimal(scratch + 15, code);
  *signalName = scratch;
  *codeName = scratch + 15;
  // The first match wins: SIGABRT and SIGIOT share a number on Linux, and the result is "SIGABRT".
  for (const NamedSignal& row : kSignalNames) {
    if (row.number == number) {
      *signalName = row.name;
      break;
    }
  }
  for (const NamedCode& row : kCodeNames) {
    if (row.signal == number && row.code == code) {
      *codeName = row.name;
      break;
    }
  }
}

extern "C" void zod_signal_handler(int signal, siginfo_t* info, void* context) {
  // A fault inside a stack walk of this thread (a smashed stack) ends that
  // walk, not the process.
  pf::system::endWalkOnFault(signal);
  // The handler may have interrupted code that is about to read errno, so each return below puts
  // it back.
  const int savedErrno = errno;
  const pid_t self = pf::system::currentThreadTid();
  pid_t owner = 0;
  // The first thread in swaps 0 for its own id. On failure the exchange loads the holder's id into
  // owner, so a further signal on the owning thread passes the second test and goes on.
  if (!gSignals.owner.compare_exchange_strong(owner, self) && owner != self) {
    // Another thread is writing the record: it ends the process. Should it
    // not within the deadline, this thread's signal does.
    const std::int64_t deadline = capture::monotonicNanos() + capture::kStageDeadlineNanos;
    // Sleeps in steps of 1 ms for at most 2 s. Waiting threads do not touch count, so they use up
    // none of the owner's collections.
    while (!gSignals.stageDone.load() && capture::monotonicNanos() < deadline) {
      timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    resetSignalHandlersToDefault();
    raiseAgain(signal);
    errno = savedErrno;
    return;
  }
  const int count = gSignals.count.fetch_add(1) + 1;
  siginfo_t empty{};
  const siginfo_t& now = info ? *info : empty;
  // The same signal information again means no progress since the last time. For a fault raised by
  // an instruction, returning runs it again, now under the default action.
  if (gSignals.lastInfoSet.load() && sameInfo(gSignals.lastInfo, now)) {
    capture::linef(capture::kLineInfo, "<INFO> Ruzar: signal %d info(%d, %d, %d) already handled,uninstall", signal,
                   gSignals.lastInfo.si_signo, gSignals.lastInfo.si_errno, gSignals.lastInfo.si_code);
    resetSignalHandlersToDefault();
    errno = savedErrno;
    return;
  }
  std::memcpy(&gSignals.lastInfo, &now, sizeof now);
  // Set after the copy, so a signal that interrupts this thread in between does not compare
  // against a half-written lastInfo.
  gSignals.lastInfoSet.store(true);
  // From here on a terminate with an active exception adds its frames to this crash and does not
  // start a report of its own.
  capture::markCrashInProgress();

  if (!gSignals.installed.load()) {
    capture::line(capture::kLineInfo, "<INFO> Ruzar: signal handler uninstalled,won't handle it");
    resetSignalHandlersToDefault();
    raiseAgain(signal);
    errno = savedErrno;
    return;
  }
  capture::linef(capture::kLineAlways, "Ruzar: catch a fatal signal: %d [%d, %d, %d]", signal, now.si_signo,
                 now.si_errno, now.si_code);
  bool onceMore = false;
  // The count picks the path. A SIGSEGV is count 1 and collection 0; a SIGBUS raised inside that
  // stage is count 2, collection 1, with onceMore set; a third signal gives up, restores the
  // defaults and raises itself again.
  if (count == 1) {
    capture::linef(capture::kLineInfo, "<INFO> Ruzar: sdk[%s] handle signal: %d info(%d, %d, %d)", ZodModelBase::kSdkVersion,
                   signal, now.si_signo, now.si_errno, now.si_code);
  } else if (count == 2) {
    onceMore = true;
    capture::linef(capture::kLineInfo, "<INFO> Ruzar: sdk handle signal: %d info(%d, %d, %d)", signal, now.si_signo,
                   now.si_errno, now.si_code);
    capture::line(capture::kLineWarn, "<WARN> Ruzar: maybe error for sdk!");
  } else {
    capture::line(capture::kLineInfo, "<INFO> Ruzar: Ruzar SDK fatal error occur !!!");
    uninstallAtCrash();
    raiseAgain(signal);
    errno = savedErrno;
    return;
  }
  if (count == 1) {
    char scratch[48];
    const char* signalName = nullptr;
    const char* codeName = nullptr;
    signalAndCodeNames(&now, scratch, &signalName, &codeName);
    capture::linef(capture::kLineAlways, "*** Terminating app due to fatal signal '%s', code: %s", signalName,
                   codeName);
  }
  // The order matters from here. The record comes first because an earlier handler may never
  // return. The defaults are restored before forwarding, so a fault in that handler ends the
  // process. stageDone comes after forwarding, so waiting threads do not end the process while
  // that handler runs.
  capture::runStage(signal, &now, context, count, onceMore, count - 1);
  // Runs inside the signal handler with the collection's index, 0 or 1, so the hook must be
  // async-signal-safe.
  if (auto hook = gAfterCollection.load()) hook(count - 1);
  uninstallAtCrash();
  // Passes the original info, even if null, not the zeroed substitute used above.
  forward(signal, info, context);
  gSignals.stageDone.store(true);
  // With the default action back, the process dies by the original signal, and its parent sees
  // that signal in the exit status.
  raiseAgain(signal);
  errno = savedErrno;
}

extern "C" void zod_objc_uncaught_handler() {
  // The frames from here inwards (this hook, a chained handler, abort) are
  // not where the app died: the crash stage leaves them out.
  capture::noteTerminateHook(reinterpret_cast<std::uint64_t>(__builtin_frame_address(0)));
  // The exchange lets one caller through. A chained handler that terminates again, or a second
  // thread, lands here and aborts at once, which prevents endless recursion.
  if (gTerminateHandling.exchange(true)) {
    std::set_terminate(nullptr);
    std::abort();
  }
  // Null when terminate was called without an active exception. Nothing is noted then, and control
  // goes straight to the earlier handler or abort.
  const std::type_info* type = abi::__cxa_current_exception_type();
  if (type != nullptr && capture::crashInProgress()) {
    // A crash is being handled already: this thread's frames become the
    // SDK's own crash stack of the record.
    const int count = throwSite(gLateTerminateFrames);
    capture::noteTerminateDuringCrash(gLateTerminateFrames, count);
    std::abort();
  }
  if (type != nullptr) {
    const int count = throwSite(gTerminateFrames);
    const char* reason = "";
    try {
      // Rethrowing is how the typed object is reached; anything not derived from std::exception
      // keeps the empty reason. The catch must be by reference: reason points into the exception
      // object, which lives on because terminate is still handling it.
      throw;
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    const char* name = type->name();
    capture::linef(capture::kLineAlways, "Ruzar: Catch uncaught exception:\n\n%s %s \n %s\n", name, reason,
                   "(frames in the crash record)");
    // Must come before the earlier handler is called, since that one normally ends the process and
    // would leave the exception unrecorded.
    capture::notePendingException(name, reason, gTerminateFrames, count);
    capture::linef(capture::kLineAlways, "*** Terminating app due to uncaught exception '%s', reason: %s", name,
                   reason);
  }
  const std::terminate_handler previous = gPreviousTerminate.load();
  // Calling our own hook here would only re-enter it and hit the guard at the top.
  if (previous != nullptr && previous != zod_objc_uncaught_handler) {
    capture::line(capture::kLineWarn, "<WARN> Ruzar: Note: there is another uncaught exception handler exist");
    previous();
  }
  // Reached when there is no earlier handler or it returned; a terminate handler must not return
  // to its caller.
  std::abort();
}
