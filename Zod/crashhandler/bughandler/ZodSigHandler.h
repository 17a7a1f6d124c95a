// ZodSigHandler — the process-wide handler of six fatal signals,
// zod_signal_handler: installs, checks, re-installs and removes the signal
// actions and keeps the ones it replaced. (ZodNSExpHandler does the same for
// the terminate hook of exceptions nobody caught.)
//
// A fatal signal runs the crash path's first stage (ZodCrashCapture) on the
// alternate stack: a raw record written with signal-safe calls, which the
// next start saves. The process-wide state of the handler (count, flags,
// the last signal information) is atomic: the first thread to fault owns
// the stage, a second one waits for it up to the stage's deadline.
//
// install/uninstall/checkHandler/reset: any thread, not concurrently.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>

namespace zod {

// The signals handled, in the order of installing, saving and restoring.
inline constexpr int kZodSignalCount = 6;
inline constexpr int kZodSignals[kZodSignalCount] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGTRAP};

class ZodSigHandler {
 public:
  static ZodSigHandler& sharedInstance();

  void enableHandler(bool on) { handlerEnable_.store(on); }
  bool handlerEnable() const { return handlerEnable_.load(); }
  void setHandlerEnable(bool on) { handlerEnable_.store(on); }

  // True when all six actions were installed. The alternate stack made by
  // the first install is registered again by a later one.
  bool install();
  // True when it removed an installed handler; the six signals get their
  // default actions, the saved previous ones are kept for forwarding.
  bool uninstall();
  // Whether SIGSEGV's action is zod_signal_handler.
  bool checkHandler() const;
  // Puts the handler back when it was displaced (saving what displaced it);
  // true when it is in place afterwards.
  bool reset();

  // Maps the alternate stack once and registers it for the calling thread.
  bool InitAltStack();
  // Unregisters the stack (it stays mapped for a later install).
  bool UnInitAltStack();

  bool installed() const;
  // Tests: called on the crashing thread right after each collection, as a
  // further signal arriving while the crash is handled would run.
  static void setAfterCollectionHookForTesting(void (*hook)(int collection));
  // How many times zod_signal_handler was entered.
  static int handledCount();

 private:
  ZodSigHandler() = default;
  std::atomic<bool> handlerEnable_{true};
};

}  // namespace zod

extern "C" {
// The fatal-signal handler (an SA_SIGINFO action).
void zod_signal_handler(int signal, siginfo_t* info, void* context);
// The terminate hook of exceptions nobody caught.
void zod_objc_uncaught_handler();
// The six signals to their default action; the last signal information cleared.
void resetSignalHandlersToDefault();
// The names of the information's signal and code (table names on this
// host, else decimal texts written into `scratch`, at least 32 bytes).
void signalAndCodeNames(const siginfo_t* info, char* scratch, const char** signalName, const char** codeName);
}
