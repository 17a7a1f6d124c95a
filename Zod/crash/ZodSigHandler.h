// ZodSigHandler — arms the fatal-signal handler of the signal stage
// (Zod/signal/: zod_signal_handler): installs, checks, re-installs and
// removes the actions of the six signals, hands the stage the actions they
// replaced, and makes the alternate stack the handler runs on.
//
// A fatal signal runs the stage on that stack: a raw record written with
// signal-safe calls, which the next start saves. The handler's own state
// (count, flags, the last signal information, the replaced actions) is the
// stage's; this class holds only the switch and the stack.
//
// install/uninstall/checkHandler/reset: any thread, not concurrently.
#pragma once

#include <atomic>

#include "Zod/signal/ZodSignalStage.h"

namespace pf {
class AlternateStack;
}

namespace zod {

class ZodSigHandler {
 public:
  static ZodSigHandler& sharedInstance();

  void enableHandler(bool on) { handlerEnable_.store(on); }
  bool handlerEnable() const { return handlerEnable_.load(); }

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
  // Made by the first InitAltStack, kept for the life of the process.
  std::atomic<pf::AlternateStack*> altStack_{nullptr};
};

}  // namespace zod
