// Handler context: every function here may run inside the fatal-signal
// handler (no allocation, no lock, no stdio): the handler's entry, its
// forwarding to the actions it replaced, and the signal and code names.
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Zod/signal/ZodSignalStage.h"
#include "Zod/signal/internal/StageText.h"
#include "platform/system/Signals.h"
#include "platform/system/Threads.h"

namespace zod {
namespace {

// Takes a fatal signal from entry to process death: one thread claims the crash, runs the stage,
// forwards to the replaced action and raises the signal again under the default action. Other
// threads that fault meanwhile wait on stageDone, up to a deadline, before raising their own.
// gSignals carries the state between nested entries: the entry count picks the first collection,
// the second or giving up, and the last signal information exposes a repeat. The replaced actions
// have to be stored through keepPreviousAction() for forwarding to reach them.
struct SignalState {
  std::atomic<bool> installed{false};
  std::atomic<bool> slotsExist{false};
  struct sigaction previous[kZodSignalCount] = {};
  std::atomic<int> count{0};
  std::atomic<bool> lastInfoSet{false};
  siginfo_t lastInfo = {};
  // The thread that runs the stage; others wait for it.
  std::atomic<pid_t> owner{0};
  std::atomic<bool> stageDone{false};
};
SignalState gSignals;

std::atomic<void (*)(int)> gAfterCollection{nullptr};
std::atomic<const char*> gSdkVersion{""};

// The index is shared with gSignals.previous; -1 means the signal is not one of the handled six.
int slotOf(int signal) {
  for (int i = 0; i < kZodSignalCount; ++i) {
    if (kZodSignals[i] == signal) return i;
  }
  return -1;
}

// Compared field by field because siginfo_t also has padding and unused union bytes, which a
// memcmp would take into account.
bool sameInfo(const siginfo_t& a, const siginfo_t& b) {
  return a.si_signo == b.si_signo && a.si_errno == b.si_errno && a.si_code == b.si_code && a.si_pid == b.si_pid &&
         a.si_uid == b.si_uid && a.si_status == b.si_status && a.si_addr == b.si_addr && a.si_band == b.si_band;
}

// Aimed at the calling thread rather than the process. If the signal is blocked while its handler
// runs, it stays pending and takes effect once the handler returns.
void raiseAgain(int signal) { pf::system::sendToThread(pf::system::currentThreadTid(), signal); }

void forward(int signal, siginfo_t* info, void* context) {
  const int slot = slotOf(signal);
  if (slot < 0 || !gSignals.slotsExist.load()) return;
  const struct sigaction& previous = gSignals.previous[slot];
  // SA_SIGINFO decides which member of the action's union is valid, and so which arguments the old
  // handler expects.
  if (previous.sa_flags & SA_SIGINFO) {
    // Calling this handler again from here would recurse, so an action that already pointed to it
    // is skipped.
    if (previous.sa_sigaction != nullptr && previous.sa_sigaction != zod_signal_handler) {
      previous.sa_sigaction(signal, info, context);
    }
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN && previous.sa_handler != nullptr) {
    // SIG_DFL and SIG_IGN are markers, not callable functions; for them nothing is called, and the
    // later re-raise ends the process.
    stage::line(stage::kLineAlways, "signal forward");
    previous.sa_handler(signal);
  }
}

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

}  // namespace

namespace stage {

bool installed() { return gSignals.installed.load(); }
void setInstalled(bool on) { gSignals.installed.store(on); }

void keepPreviousAction(int index, const struct sigaction& previous) {
  gSignals.slotsExist.store(true);
  // The index must be the position in kZodSignals, as slotOf() looks the action up by the same
  // position.
  if (index >= 0 && index < kZodSignalCount) gSignals.previous[index] = previous;
}

int handledCount() { return gSignals.count.load(); }
void setSdkVersion(const char* version) { gSdkVersion.store(version); }
void setAfterCollectionHook(void (*hook)(int)) { gAfterCollection.store(hook); }

// A second call finds installed already false and only logs, so it can follow an earlier
// uninstall.
void uninstallAtCrash() {
  line(kLineInfo, "<INFO> Ruzar: uninstall crash report");
  if (!gSignals.installed.load()) {
    line(kLineInfo, "<INFO> Ruzar: signal handler already uninstalled");
    return;
  }
  resetSignalHandlersToDefault();
  line(kLineInfo, "<INFO> Ruzar: uninstall sighandler success");
  gSignals.installed.store(false);
}

}  // namespace stage
}  // namespace zod

using namespace zod;

// Leaves the installed flag alone; uninstallAtCrash() clears that. Forgetting the last information
// means the next signal is not taken for a repeat.
extern "C" void resetSignalHandlersToDefault() {
  for (int signal : kZodSignals) pf::system::setDefaultAction(signal);
  gSignals.lastInfoSet.store(false);
  std::memset(&gSignals.lastInfo, 0, sizeof gSignals.lastInfo);
}

// The decimal texts are written first and replaced when a table row matches. Number and code get
// separate areas of scratch, at 0 and at 15, so both can be in use at once. The results may point
// into scratch, which must therefore outlive them. A SIGSEGV sent by kill() has code 0, which no
// row lists, and yields "SIGSEGV" and "0".
extern "C" void signalAndCodeNames(const siginfo_t* info, char* scratch, const char** signalName,
                                   const char** codeName) {
  const int number = info ? info->si_signo : 0;
  const int code = info ? info->si_code : 0;
  *stage::appendDecimal(scratch, scratch + 14, number) = '\0';
  *stage::appendDecimal(scratch + 15, scratch + 29, code) = '\0';
  *signalName = scratch;
  *codeName = scratch + 15;
  // The first match wins: SIGABRT and SIGIOT share a number on Linux, so the earlier row gives
  // "SIGABRT".
  for (const NamedSignal& row : kSignalNames) {
    if (row.number == number) {
      *signalName = row.name;
      break;
    }
  }
  for (const NamedCode& row : kCodeNames) {
    // Code values repeat between signals (SEGV_MAPERR and BUS_ADRALN are both 1), so the signal
    // has to match too.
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
  // The interrupted code may be about to read errno, so each return path below restores it.
  const int savedErrno = errno;
  const pid_t self = pf::system::currentThreadTid();
  pid_t owner = 0;
  // The exchange succeeds only for the first thread. On failure owner receives the holder's id; if
  // that is this thread, the signal arrived while it was handling the crash and it carries on.
  if (!gSignals.owner.compare_exchange_strong(owner, self) && owner != self) {
    // Another thread is writing the record: it ends the process. Should it
    // not within the deadline, this thread's signal does.
    const std::int64_t deadline = stage::monotonicNanos() + stage::kStageDeadlineNanos;
    while (!gSignals.stageDone.load() && stage::monotonicNanos() < deadline) {
      // Sleeps one millisecond between checks, leaving the processor to the thread that writes the
      // record.
      timespec pause{0, 1000000};
      ::nanosleep(&pause, nullptr);
    }
    resetSignalHandlersToDefault();
    raiseAgain(signal);
    errno = savedErrno;
    return;
  }
  // Counted after the ownership check, so threads that only waited do not push the owner towards
  // the give-up branch.
  const int count = gSignals.count.fetch_add(1) + 1;
  siginfo_t empty{};
  const siginfo_t& now = info ? *info : empty;
  // Identical information means the same fault came back. No re-raise is made: once the handler
  // returns, a faulting instruction runs again and hits the default action.
  if (gSignals.lastInfoSet.load() && sameInfo(gSignals.lastInfo, now)) {
    stage::linef(stage::kLineInfo, "<INFO> Ruzar: signal %d info(%d, %d, %d) already handled,uninstall", signal,
                   gSignals.lastInfo.si_signo, gSignals.lastInfo.si_errno, gSignals.lastInfo.si_code);
    resetSignalHandlersToDefault();
    errno = savedErrno;
    return;
  }
  // Stored before the stage runs, so a repeat during collection can be recognised.
  std::memcpy(&gSignals.lastInfo, &now, sizeof now);
  gSignals.lastInfoSet.store(true);
  stage::markCrashInProgress();

  // The actions can still lead here after the flag was cleared; the signal is then passed to the
  // default action without a record.
  if (!gSignals.installed.load()) {
    stage::line(stage::kLineInfo, "<INFO> Ruzar: signal handler uninstalled,won't handle it");
    resetSignalHandlersToDefault();
    raiseAgain(signal);
    errno = savedErrno;
    return;
  }
  stage::linef(stage::kLineAlways, "Ruzar: catch a fatal signal: %d [%d, %d, %d]", signal, now.si_signo,
                 now.si_errno, now.si_code);
  bool onceMore = false;
  // Entry 1 makes the first collection. Entry 2 means a further signal came during handling, and
  // gets one more. From entry 3 on, collecting is abandoned and the process is left to die.
  if (count == 1) {
    stage::linef(stage::kLineInfo, "<INFO> Ruzar: sdk[%s] handle signal: %d info(%d, %d, %d)", gSdkVersion.load(),
                   signal, now.si_signo, now.si_errno, now.si_code);
  } else if (count == 2) {
    onceMore = true;
    stage::linef(stage::kLineInfo, "<INFO> Ruzar: sdk handle signal: %d info(%d, %d, %d)", signal, now.si_signo,
                   now.si_errno, now.si_code);
    stage::line(stage::kLineWarn, "<WARN> Ruzar: maybe error for sdk!");
  } else {
    stage::line(stage::kLineInfo, "<INFO> Ruzar: Ruzar SDK fatal error occur !!!");
    stage::uninstallAtCrash();
    raiseAgain(signal);
    errno = savedErrno;
    return;
  }
  if (count == 1) {
    char scratch[48];
    const char* signalName = nullptr;
    const char* codeName = nullptr;
    signalAndCodeNames(&now, scratch, &signalName, &codeName);
    stage::linef(stage::kLineAlways, "*** Terminating app due to fatal signal '%s', code: %s", signalName,
                   codeName);
  }
  // The last argument, count - 1, is the collection: 0 or 1 here, matching the two record buffers
  // in StageMemory.
  stage::runStage(signal, &now, context, count, onceMore, count - 1);
  if (auto hook = gAfterCollection.load()) hook(count - 1);
  // Done before forwarding, so a fault inside the replaced handler meets the default action
  // instead of entering this one again.
  stage::uninstallAtCrash();
  forward(signal, info, context);
  // Set only after forwarding, so waiting threads do not end the process while the replaced
  // handler is still working, unless their deadline passes first.
  gSignals.stageDone.store(true);
  // The default action is in place by now, so the process ends with the original signal as its
  // cause.
  raiseAgain(signal);
  errno = savedErrno;
}

