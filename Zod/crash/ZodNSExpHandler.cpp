/*
 * Puts the signal stage's terminate hook in place of the process's own and hands the replaced one
 * to the stage, which is where uninstall gets it back from.
 */
#include "Zod/crash/ZodNSExpHandler.h"

#include <exception>

#include "Zod/crash/internal/ZodCrashCapture.h"

namespace zod {

ZodNSExpHandler& ZodNSExpHandler::sharedInstance() {
  static ZodNSExpHandler* handler = new ZodNSExpHandler();
  return *handler;
}

// The current handler is kept only if it is not ours; otherwise a second install would make the
// hook its own predecessor and chain to itself. Keeping happens before the switch is read, so a
// disabled install still records it.
bool ZodNSExpHandler::install() {
  const std::terminate_handler current = std::get_terminate();
  if (current != zod_objc_uncaught_handler) stage::setPreviousTerminate(current);
  if (handlerEnable()) {
    std::set_terminate(zod_objc_uncaught_handler);
  } else {
    capture::line(stage::kLineWarn, "<WARN> Ruzar: NSException handler disable");
  }
  return true;
}

bool ZodNSExpHandler::uninstall() {
  std::set_terminate(stage::previousTerminate());
  return true;
}

bool ZodNSExpHandler::checkHandler() const { return std::get_terminate() == zod_objc_uncaught_handler; }

}  // namespace zod
