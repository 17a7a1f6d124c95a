/*
 * Switches the process's six fatal-signal actions to the stage's handler and back. install makes
 * the alternate stack ready, sets the actions and only then marks the stage as installed;
 * uninstall undoes the actions and the mark but leaves the stack registered. reset repeats just
 * the action step when the handler was displaced.
 */
#include "Zod/crash/ZodSigHandler.h"

#include "Zod/ZodModelBase.h"
#include "Zod/crash/internal/ZodCrashCapture.h"
#include "platform/foundation/SignalStack.h"
#include "platform/system/Signals.h"

namespace zod {
namespace {

// Sets zod_signal_handler on the six signals and hands the stage the actions
// it replaced (never the handler itself); on a failure the ones set so far
// get their actions back and it is false.
bool setActions() {
  struct sigaction replaced[kZodSignalCount] = {};
  for (int i = 0; i < kZodSignalCount; ++i) {
    struct sigaction& previous = replaced[i];
    if (!pf::system::setSignalInfoAction(kZodSignals[i], zod_signal_handler, SA_ONSTACK, &previous)) {
      // Undone from the last one set to the first, so a failure at index 3 restores 2, 1 and 0.
      // Index 3 itself was not changed.
      for (int j = i - 1; j >= 0; --j) pf::system::setSignalAction(kZodSignals[j], replaced[j]);
      return false;
    }
    // Never keep our own handler as the one to forward to.
    if (!pf::system::actionRuns(previous, zod_signal_handler)) stage::keepPreviousAction(i, previous);
  }
  return true;
}

}  // namespace

ZodSigHandler& ZodSigHandler::sharedInstance() {
  // Never deleted, so the object stays usable while static destructors run at exit.
  static ZodSigHandler* handler = new ZodSigHandler();
  return *handler;
}

bool ZodSigHandler::installed() const { return stage::installed(); }
int ZodSigHandler::handledCount() { return stage::handledCount(); }
void ZodSigHandler::setAfterCollectionHookForTesting(void (*hook)(int)) { stage::setAfterCollectionHook(hook); }

bool ZodSigHandler::InitAltStack() {
  pf::AlternateStack* stack = altStack_.load();
  if (stack == nullptr) {
    // The size comes from what the stage says it needs. Only a valid stack is stored in altStack_,
    // so a failed attempt leaves null and the next call tries again.
    auto* made = new pf::AlternateStack(pf::alternateStackSize(stage::stageStackNeed()));
    if (!made->valid()) {
      delete made;
      return false;
    }
    altStack_.store(made);  // kept for the life of the process
    stack = made;
  }
  // An alternate signal stack belongs to one thread, so this runs on each call, even when the
  // mapping already exists.
  return stack->registerForThisThread();
}

bool ZodSigHandler::UnInitAltStack() {
  pf::AlternateStack* stack = altStack_.load();
  if (stack == nullptr) return false;
  // altStack_ keeps its pointer, so a later InitAltStack registers the same mapping again.
  stack->unregisterForThisThread();
  return true;
}

bool ZodSigHandler::install() {
  if (!handlerEnable()) {
    capture::line(stage::kLineWarn, "<WARN> Ruzar: signal handler disable");
    return false;
  }
  if (stage::installed()) {
    capture::line(stage::kLineError, "<ERROR> Ruzar: signal handler already installed");
    return false;
  }
  // The stack and the SDK version are set before the actions, because a signal may enter the
  // handler as soon as the first action is in place.
  if (!InitAltStack()) return false;
  stage::setSdkVersion(ZodModelBase::kSdkVersion);
  if (!setActions()) {
    capture::line(stage::kLineError, "<ERROR> Ruzar: install sighandler failed, uninstall it");
    uninstall();
    return false;
  }
  stage::setInstalled(true);
  return true;
}

bool ZodSigHandler::uninstall() {
  if (!stage::installed()) {
    capture::line(stage::kLineInfo, "<INFO> Ruzar: signal handler already uninstalled");
    return false;
  }
  resetSignalHandlersToDefault();
  capture::line(stage::kLineInfo, "<INFO> Ruzar: uninstall sighandler success");
  stage::setInstalled(false);
  return true;
}

// Reads SIGSEGV's action only, and from the system rather than from the stage's installed flag, so
// it notices when other code has replaced the handler.
bool ZodSigHandler::checkHandler() const {
  struct sigaction current {};
  return pf::system::readSignalAction(SIGSEGV, &current) && pf::system::actionRuns(current, zod_signal_handler);
}

bool ZodSigHandler::reset() {
  if (checkHandler()) return true;
  // Goes over all six signals again; those that still run our handler keep their saved previous
  // action, since setActions does not store ours. The installed flag and the alternate stack are
  // not touched.
  return setActions();
}

}  // namespace zod
