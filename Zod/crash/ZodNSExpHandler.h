// ZodNSExpHandler — arms the terminate hook of the signal stage
// (zod_objc_uncaught_handler) for exceptions nobody caught: the hook copies
// the exception's type name and what() for the crash record without
// allocating, then chains the hook it replaced, whose abort the signal
// handler records as "<type>(SIGABRT)". Installs, checks and removes the
// hook and hands the stage the one it replaced. Any thread, not
// concurrently.
#pragma once

#include <atomic>

#include "Zod/signal/ZodSignalStage.h"

namespace zod {

class ZodNSExpHandler {
 public:
  static ZodNSExpHandler& sharedInstance();

  void enableHandler(bool on) { handlerEnable_.store(on); }
  bool handlerEnable() const { return handlerEnable_.load(); }
  bool signalHandlerResetable() const { return signalHandlerResetable_.load(); }
  void setSignalHandlerResetable(bool on) { signalHandlerResetable_.store(on); }
  bool enableSignalHandlerCheck(bool on) {
    signalHandlerResetable_.store(on);
    return isSignalHandlerCheckEnable();
  }
  bool isSignalHandlerCheckEnable() const { return signalHandlerResetable_.load(); }

  // Keeps the terminate handler in place unless it is ours, then sets ours
  // (when enabled). Always true.
  bool install();
  // Puts back the kept handler. Always true.
  bool uninstall();
  bool checkHandler() const;

 private:
  ZodNSExpHandler() = default;
  std::atomic<bool> handlerEnable_{true};
  std::atomic<bool> signalHandlerResetable_{false};
};

}  // namespace zod
