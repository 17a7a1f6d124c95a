// The facade's reports of exceptions the application caught itself, and its
// forwarding to the stall monitor and to the extension and watch capture.
#include <sstream>
#include <vector>

#include "Zod/ZodConsoleLog.h"
#include "Zod/crashhandler/CrashReporter.h"
#include "Zod/crashhandler/internal/ZodStackText.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorConfigManager.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorManager.h"
#include "Zod/crash/UnityUncaughtException.h"
#include "Zod/crash/ZodCustomizedException.h"
#include "Zod/upload/ZodExtensionExceptionManager.h"

namespace zod {
namespace {

constexpr const char* kNotInstalled = "The sdk has not been initilized";

// The result points into the argument's string, so use it only while the optional lives, as in the
// log calls below.
const char* textOrNull(const std::optional<std::string>& text) { return text ? text->c_str() : "(null)"; }

void logNSException(const pf::ExceptionRecord& exception) {
  // Checked before anything is built: with the console below this level, both lists and their
  // descriptions would be wasted work on every report.
  if (consoleLogLevel() < kConsoleInfo) return;
  // The frames are gathered into a Value array so that its description() gives the whole list as
  // one text for a single %s. An exception without frames prints an empty array.
  pf::Value symbols = pf::Value::array();
  for (const std::string& s : exception.callStackSymbols) symbols.push(pf::Value(s));
  pf::Value addresses = pf::Value::array();
  for (const std::uint64_t a : exception.callStackReturnAddresses) addresses.push(pf::Value(a));
  consoleLog(kConsoleInfo,
             "<INFO> Ruzar: Report an NSException: \n {\n%s : %s \nStack symbols: \n%s \nStack address: \n%s \n}",
             exception.name.c_str(), exception.reason.c_str(), symbols.description().c_str(),
             addresses.description().c_str());
}

}  // namespace

// ---- Reports ---------------------------------------------------------------

void CrashReporter::reportError(const pf::ErrorPtr& error, const OptString& reason, const pf::Value& extraInfo) {
  // A report made while not installed is dropped here without a console line; the other report
  // operations print kNotInstalled.
  if (!error || !isInstalled()) return;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: Report an NSError: \n%s", error->description().c_str());
  auto report = ZodCustomizedException::exceptionWithNSError(error, reason, extraInfo);
  // The factory may give nothing back, and the report then ends here, after its console line has
  // already been written.
  if (!report) return;
  // The reporting thread's stack from this operation's frame, which the
  // skip of 1 leaves out.
  report->setCallStackSymbols(ZodCustomizedException::backtrace(0, 0), 1);
  // The error and exception-object reports pass false here. Only the overload that takes a
  // category lets the caller choose, through terminateApp.
  report->reportExceptionAndQuit(false);
}

void CrashReporter::reportException(const std::shared_ptr<const pf::ExceptionRecord>& exception,
                                    const OptString& reason, const pf::Value& extraInfo) {
  // A null exception is dropped before the installed check, so it leaves no message in either
  // state.
  if (!exception) return;
  if (!isInstalled()) {
    consoleLog(0, "%s", kNotInstalled);
    return;
  }
  logNSException(*exception);
  auto report = ZodCustomizedException::exceptionWithNSException(exception, reason, extraInfo);
  if (!report) return;
  // The reporting thread's stack from this operation's frame, which the
  // skip of 1 leaves out.
  report->setCallStackSymbols(ZodCustomizedException::backtrace(0, 0), 1);
  report->reportExceptionAndQuit(false);
}

// Differs from the overload above only in its empty extra info, yet it must not simply call it.
// The skip of 1 drops one facade frame; with a forwarding call in between, this operation's frame
// would stay on top of the reported stack in place of the application's.
void CrashReporter::reportException(const std::shared_ptr<const pf::ExceptionRecord>& exception,
                                    const OptString& message) {
  if (!exception) return;
  if (!isInstalled()) {
    consoleLog(0, "%s", kNotInstalled);
    return;
  }
  logNSException(*exception);
  auto report = ZodCustomizedException::exceptionWithNSException(exception, message, pf::Value());
  if (!report) return;
  // The reporting thread's stack from this operation's frame, which the
  // skip of 1 leaves out.
  report->setCallStackSymbols(ZodCustomizedException::backtrace(0, 0), 1);
  report->reportExceptionAndQuit(false);
}

void CrashReporter::reportException(std::uint64_t category, const std::optional<std::string>& name,
                                    const std::optional<std::string>& reason,
                                    const std::optional<std::string>& callStack, const pf::Value& extraInfo,
                                    bool terminateApp) {
  // One of the two is enough: a call stack without a name goes on, and its name is logged as
  // "(null)". Only a report with neither is dropped.
  if (!name && !callStack) return;
  if (!isInstalled()) {
    consoleLog(0, "%s", kNotInstalled);
    return;
  }
  consoleLog(kConsoleInfo, "<INFO> Ruzar: Report an Exception: \n { \n%s : %s \nStack Trace: \n%s  \n}",
             textOrNull(name), textOrNull(reason), textOrNull(callStack));
  ZodCustomizedException::Stack stack;
  // Without a call stack the list stays empty and is still passed to the factory. The caller's
  // frames go in there, while the reporting thread's own frames are added through
  // setCallStackSymbols below.
  if (callStack) stack = splitStackText(*callStack);
  auto report = ZodCustomizedException::exceptionWithType(category, name, reason, stack, extraInfo);
  if (!report) return;
  // The reporting thread's stack from this operation's frame, which the
  // skip of 1 leaves out.
  report->setCallStackSymbols(ZodCustomizedException::backtrace(0, 0), 1);
  report->reportExceptionAndQuit(terminateApp);
}

void CrashReporter::reportUnityExceptionWithName(const OptString& name, const OptString& reason,
                                                 const OptString& stack) {
  // The name is required here, unlike in the general form above, where a call stack can stand in
  // for it.
  if (!name) return;
  if (!isInstalled()) {
    consoleLog(0, "%s", kNotInstalled);
    return;
  }
  consoleLog(kConsoleInfo, "<INFO> Ruzar: Catch an unity uncaught exception: \n{\n%s : %s \nTrace Stack: \n%s \n}",
             name->c_str(), textOrNull(reason), textOrNull(stack));
  // The caller's stack text is handed over whole: it is not split here, and the reporting thread's
  // frames are not collected.
  auto exception = UnityUncaughtException::exceptionWithName(name, reason, stack);
  if (exception) exception->throwException();
}

// ---- Stall monitor ---------------------------------------------------------

void CrashReporter::enableBlockMonitor(bool enabled) { ZodBlockMonitorManager::enableMonitor(enabled, enabled, true); }

// Sets monitoring and automatic reporting apart. The one-argument form ties them together, so
// enableBlockMonitor(true) equals (true, true) and enableBlockMonitor(false) equals (false,
// false).
void CrashReporter::enableBlockMonitor(bool enabled, bool autoReport) {
  ZodBlockMonitorManager::enableMonitor(enabled, autoReport, true);
}

// Takes seconds, fractions included: 3.5 is passed on as 3500.0. Zero and negative values are not
// filtered here.
void CrashReporter::setBlockMonitorJudgementLoopTimeout(double seconds) {
  // The stall configuration counts the application's timeout in milliseconds.
  ZodBlockMonitorConfigManager::sharedManager().setUserRunloopTimeout(seconds * 1000.0);
}

// Runs at once the same check that install queues for later. It does not look at the installed
// flag.
bool CrashReporter::checkBlockDataExistAndReport() { return ZodBlockMonitorManager::checkLocalDataAndReport(); }

void CrashReporter::startBlockMonitor() { ZodBlockMonitorManager::sharedManager().toggleBlockMonitor(true); }

void CrashReporter::stopBlockMonitor() { ZodBlockMonitorManager::sharedManager().toggleBlockMonitor(false); }

// ---- Extensions and watch --------------------------------------------------

void CrashReporter::checkExtensionExceptions() { checkExtensionExceptionsOf(applicationGroupIdentifier()); }

// Static and given the group as an argument, so it never touches the facade's mutex: install calls
// it with the lock held, checkExtensionExceptions with a copy taken beforehand.
void CrashReporter::checkExtensionExceptionsOf(const OptString& groupId) {
  auto manager = ZodExtensionExceptionManager::sharedManager();
  // Set before the check, which would otherwise run with the manager's previous group. A missing
  // group is passed on too.
  manager->setAppGroupIdentifier(groupId);
  manager->checkAndUpload();
}

// Passes the request and the reply callback straight on, with no installed check here; this
// operation does not call the reply itself.
void CrashReporter::handleWatchKitExtensionRequest(const pf::Value& request,
                                                   const std::function<void(const pf::Value&)>& reply) {
  ZodExtensionExceptionManager::sharedManager()->handleWatchKitExtensionRequest(request, reply);
}

}  // namespace zod
