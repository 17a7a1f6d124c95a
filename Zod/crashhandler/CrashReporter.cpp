// The facade's installation, switches, environment and scene values and the
// queries about the last crash. Reports, the stall monitor and the extension
// forwarding are in CrashReporterReports.cpp.
#include "Zod/crashhandler/CrashReporter.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <vector>

#include "Zod/VURLog.h"
#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/crashhandler/internal/ZodAppLifecycleManager.h"
#include "Zod/crashhandler/internal/ZodBlockMonitorManager.h"
#include "Zod/crashhandler/internal/ZodCrashModule.h"
#include "Zod/upload/ZodCrashUploadHandler.h"
#include "Zod/crash/ZodCrashData.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodCrashRecovery.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/crash/ZodNSExpHandler.h"
#include "Zod/crash/ZodSigHandler.h"
#include "Zod/crash/ZodStackCollector.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Dispatch.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

// The stored stall report waits this long after install.
constexpr double kStallReportDelaySeconds = 5.0;

// Cuts blanks at both ends only, so those inside the text stay. For " \tab c\n" the first kept
// index is 2 and the last is 5, and substr(2, 4) gives "ab c".
std::string trimmedBlanks(const std::string& text) {
  const char* blanks = " \t\n\r\f\v";
  const std::size_t first = text.find_first_not_of(blanks);
  // Empty and all-blank text both end here with "". Past this point a non-blank character exists,
  // so the second search cannot answer npos and the length is at least 1.
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The pointer is borrowed from the optional's own string and is good only while that optional
// lives unchanged. A missing value becomes printable text because a null pointer must not reach a
// %s.
const char* orNull(const std::optional<std::string>& text) { return text ? text->c_str() : "(null)"; }

// The record the crash queries read: the reported exception being saved,
// when there is one, else the shared crash record.
template <typename Read>
auto readTarget(Read read) {
  ZodCrashData& shared = ZodCrashData::expData();
  // Kept in a local so that the test and the read use the same record, even if another one becomes
  // current in between. A current record that is not a customized exception is passed over in
  // favour of the shared one.
  const auto current = shared.currentCustomizedCrashData();
  if (current && current->isCustomizedException()) return read(*current);
  return read(shared);
}

}  // namespace

// The constructor is private, so the object is made with new inside this member's lambda, where
// std::make_shared could not reach it. Callers get a plain reference and own nothing; the object's
// life is the runtime's matter.
CrashReporter& CrashReporter::sharedInstance() {
  return *ZodRuntime::current().shared<CrashReporter>([] { return std::shared_ptr<CrashReporter>(new CrashReporter()); });
}

// ---- Installation ----------------------------------------------------------

bool CrashReporter::installWithAppId(const OptString& appId) { return installWithAppkey(appId); }

// The forms without a group leave applicationGroupIdentifier_ alone. Since uninstall does not
// clear it either, a later install through this form still uses the group given earlier.
bool CrashReporter::installWithAppkey(const OptString& appId) { return install(appId); }

bool CrashReporter::installWithAppId(const OptString& appId, const OptString& groupId) {
  return installWithAppkey(appId, groupId);
}

// The group is stored before install looks at the id or the installed flag, so it is replaced even
// when the call then answers false.
bool CrashReporter::installWithAppkey(const OptString& appId, const OptString& groupId) {
  {
    // This lock has its own block because install takes the same mutex, and its PF_EXCLUDES says
    // that the caller must not hold it. Widening the scope over the call below would lock the
    // mutex twice on one thread.
    pf::MutexLock lock(mutex_);
    applicationGroupIdentifier_ = groupId;
  }
  return install(appId);
}

bool CrashReporter::install(const OptString& appId) {
  // The whole sequence holds the facade's lock: two installs at once must
  // not both pass the installed check.
  pf::MutexLock lock(mutex_);
  if (installed_.load()) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: sdk has been initialized");
    return false;
  }
  if (!appId) return false;
  const std::string trimmed = trimmedBlanks(*appId);
  // A refused id returns before the flag is set, so nothing has to be undone: after " \n" is
  // turned down, a call with a usable id can still install.
  if (trimmed.empty()) return false;
  // Set ahead of the start-up steps, not after them. isInstalled reads the flag without the lock,
  // so other threads can see true, and their reports pass the installed check, while the steps
  // below are still running.
  installed_.store(true);

  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setAppId(trimmed);
  // These values are copied into locals because orNull hands out pointers into them, and both log
  // calls below use those pointers.
  const auto sdk = model.sdkVersion();
  const auto bundle = model.bundleId();
  const auto version = model.appVersion();
  const auto hardware = model.hardwareModel();
  const auto os = model.osVer();
  consoleLog(0, "Ruzar: Init sdk[%s] with appid:[%s], bundle:[%s, %s], device:[%s, %s]", orNull(sdk),
             trimmed.c_str(), orNull(bundle), orNull(version), orNull(hardware), orNull(os));
  model.checkVer();
  // This log gets the id as the caller passed it, blanks included, while the console line and the
  // model get the trimmed one.
  VURLog::level(4, __FILE__, __func__, __LINE__, "Ruzar",
                "Init sdk[%s] with appid:[%s], bundle:[%s, %s], device:[%s, %s]", orNull(sdk), appId->c_str(),
                orNull(bundle), orNull(version), orNull(hardware), orNull(os));
  // The reading is scaled by 1000 and the cast drops the fraction: 12.3456 is stored as 12345.
  model.setStartTime(static_cast<std::int64_t>(pf::Clock::now() * 1000.0));

  // The last run's raw crash files become stored records here, on the
  // installing thread, before the module's background start-up (queued by
  // enableModule) asks whether the last run crashed: a crashed run then
  // gives its one record and no kill report.
  ZodCrashRecovery::recoverPendingCrashes();
  // The module is told of the installation before it is enabled. uninstall keeps the same order
  // with the opposite values, so change the two together.
  ZodCrashModule::sharedInstance().setReporterInstalled(true);
  ZodCrashModule::sharedInstance().enableModule();
  // The upload's result is not looked at: a failed upload does not turn the installation into a
  // false answer.
  if (ZodCrashModule::sharedInstance().expExist()) ZodCrashUploadHandler::sharedInstance()->uploadCrashes();
  // The member is read directly because the lock is already held here. Going through
  // applicationGroupIdentifier() would lock the same mutex again.
  checkExtensionExceptionsOf(applicationGroupIdentifier_);
  ZodAppLifecycleManager::sharedManager().start();
  // The job captures nothing and calls a static operation, so it neither holds the facade nor
  // needs its lock when it runs.
  ZodRuntime::current().deferredWork().after(kStallReportDelaySeconds, pf::dispatch::globalQueue(), "stall report",
                                            [] { ZodBlockMonitorManager::checkLocalDataAndReport(); });
  return true;
}

// Holds the lock from the check to the cleared flag, so an install on another thread waits until
// the module is disabled and then starts from a clear flag.
void CrashReporter::uninstall() {
  pf::MutexLock lock(mutex_);
  if (!installed_.load()) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: crash reporter already uninstalled.");
    return;
  }
  consoleLog(kConsoleInfo, "<INFO> Ruzar: crash reporter uninstalling...");
  ZodCrashModule::sharedInstance().setReporterInstalled(false);
  ZodCrashModule::sharedInstance().disableModule();
  // Cleared last: until the module has been disabled, isInstalled still answers true.
  installed_.store(false);
}

// Reads the atomic without the mutex. install holds that mutex for its whole sequence, so a
// locking version would make every report wait for a running installation.
bool CrashReporter::isInstalled() const { return installed_.load(); }

// Returns a copy taken under the lock, so the caller may keep it while another install replaces
// the member. The call waits while an install or uninstall is running.
std::optional<std::string> CrashReporter::applicationGroupIdentifier() const {
  pf::MutexLock lock(mutex_);
  return applicationGroupIdentifier_;
}

// ---- Switches --------------------------------------------------------------

void CrashReporter::enableLog(bool enabled) { setConsoleLogLevel(enabled ? 5 : 0); }

int CrashReporter::logLevel() const { return consoleLogLevel(); }

void CrashReporter::enableAppTransportSecurity(bool enabled) {
  ZodCrashModule::sharedInstance().setATSEnabled(enabled);
  if (!enabled) consoleLog(0, "Ruzar: App Transport Security: %s", "DISABLE");
}

void CrashReporter::enableUnexpectedTerminatingDetection(bool enabled) {
  ZodCrashModule::sharedInstance().setAppUnexpectedTerminatingDetectionEnabled(enabled);
}

void CrashReporter::enableNSExceptionReporter(bool enabled) { ZodNSExpHandler::sharedInstance().enableHandler(enabled); }

void CrashReporter::enableSignalErrorReporter(bool enabled) { ZodSigHandler::sharedInstance().enableHandler(enabled); }

bool CrashReporter::enableSignalHandlerCheckable(bool enabled) {
  return ZodNSExpHandler::sharedInstance().enableSignalHandlerCheck(enabled);
}

bool CrashReporter::checkSignalHandler() { return ZodSigHandler::sharedInstance().checkHandler(); }

bool CrashReporter::checkNSExceptionHandler() { return ZodNSExpHandler::sharedInstance().checkHandler(); }

void CrashReporter::setEnableSymbolicateInProcess(bool enabled) {
  ZodStackCollector::sharedInstance().setNeedSymbol(enabled);
}

void CrashReporter::setUserMachHandler(bool enabled) { ZodCrashHandler::sharedInstance().setUserMachHandler(enabled); }

void CrashReporter::setExpMergeUpload(bool merge) { ZodCrashHandler::sharedInstance().setExpMergeUpload(merge); }

// The answer is a constant true and says nothing about the names; a missing list is forwarded like
// any other.
bool CrashReporter::setExcludeShortName(const Names& names) {
  ZodCrashHandler::sharedInstance().setExcludeShortNames(names);
  return true;
}

bool CrashReporter::setIncludeShortName(const Names& names) {
  ZodCrashHandler::sharedInstance().setIncludeShortNames(names);
  return true;
}

bool CrashReporter::setLastCloseByIncludExclued(bool enabled) {
  ZodCrashHandler::sharedInstance().setEnableLastCloseRecord(enabled);
  return true;
}

void CrashReporter::setAttachLog(const OptString& text) {
  // Missing text keeps whatever was attached before, while an empty string is passed on. Passing
  // no value is therefore not a way to clear the log.
  if (text) ZodCrashHandler::sharedInstance().setAttachLog(text);
}

// The model's path moves first and the answer is that of changeDbPath alone. When it is false, the
// model's path is not put back here.
bool CrashReporter::resetDBPath(const std::string& directory) {
  ZodModelBase::getDefualtAnaModel().resetBundlePath(directory);
  return ZodFilePersistHandler::sharedInstance().changeDbPath(directory);
}

void CrashReporter::cleanUncaughtExceptionAndSignalHandler() { cleanUncaughtExceptionHandler(true, true); }

void CrashReporter::cleanUncaughtExceptionHandler(bool exceptionHandler, bool signalHandler) {
  // The resets below act on the whole process and do not look at whose handlers they remove, so
  // after an install they could take away the reporter's own. Both switches are refused together.
  if (installed_.load()) {
    consoleLog(0, "Note: You should clean the handler before initilize the sdk.");
    return;
  }
  if (exceptionHandler) {
    consoleLog(0, "Note: NSSetUncaughtExceptionHandler set to NULL");
    std::set_terminate(nullptr);
  }
  if (signalHandler) {
    consoleLog(0, "Note: sigaction set to NULL");
    consoleLog(0, "Note: signal set to SIG_DFL");
    // Signals outside this list keep their handlers. For those in it the default action ends the
    // process, and the handlers replaced here are not saved, so they cannot be restored from here.
    for (const int signo : {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGTRAP}) {
      // The empty braces zero sa_flags as well. Without SA_SIGINFO the system reads sa_handler,
      // the member set next, and not sa_sigaction.
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      ::sigaction(signo, &action, nullptr);
    }
  }
}

// ---- Environment values ----------------------------------------------------

void CrashReporter::setUserId(const OptString& userId) {
  if (!userId || userId->empty()) return;
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  // Repeating an id costs nothing: starting from no id, the calls "a", "a", "b" make two change
  // records, not three.
  if (model.userid() == userId) return;
  // The model takes the new id before the record is inserted; in the other order the record would
  // be made while the model still held the old one.
  model.setUserId(userId);
  ZodCrashModule::sharedInstance().insertUserChangeSm();
}

void CrashReporter::setDeviceId(const OptString& deviceId) {
  if (!deviceId || deviceId->empty()) return;
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  // The same rule as for the user id: only a real change reaches the model and makes a record.
  if (model.sharedudid() == deviceId) return;
  model.setDeviceId(deviceId);
  ZodCrashModule::sharedInstance().insertUserChangeSm();
}

// Unlike the two ids above, an unchanged channel is set again and no change record is made.
void CrashReporter::setChannel(const OptString& channel) {
  if (!channel || channel->empty()) return;
  ZodModelBase::getDefualtAnaModel().setChannel(channel);
}

void CrashReporter::setBundleId(const OptString& bundleId) {
  if (!bundleId || bundleId->empty()) return;
  ZodModelBase::getDefualtAnaModel().setBundleId(bundleId);
}

void CrashReporter::setBundleVer(const OptString& version) {
  if (!version || version->empty()) return;
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  model.setAppVersion(version);
  // Has to follow setAppVersion so that the check runs against the new version. install makes the
  // same check for the version it starts with.
  model.checkVer();
}

std::string CrashReporter::sdkVersion() const {
  // The built-in constant stands in when the model holds no version, so the caller gets a string
  // and not an optional.
  return ZodModelBase::getDefualtAnaModel().sdkVersion().value_or(ZodModelBase::kSdkVersion);
}

CrashReporter::OptString CrashReporter::deviceIdentifier() const {
  return ZodModelBase::getDefualtAnaModel().sharedudid();
}

// ---- Scene and session values ----------------------------------------------

void CrashReporter::setSceneTag(std::uint64_t tag) { ZodCrashData::expData().setScene(tag); }

// Scene values go to the shared record even while a reported exception is being saved. setUserData
// differs: it picks its record through readTarget.
void CrashReporter::setSceneValue(const OptString& value, const OptString& key) {
  ZodCrashData::expData().addSceneValue(value, key);
}

void CrashReporter::removeSceneValueForKey(const std::string& key) {
  ZodCrashData::expData().removeSceneValueForKey(key);
}

void CrashReporter::removeAllSceneValues() { ZodCrashData::expData().removeAllSceneValues(); }

CrashReporter::OptString CrashReporter::sceneValueForKey(const std::string& key) const {
  return ZodCrashData::expData().sceneValueForKey(key);
}

std::map<std::string, std::string> CrashReporter::allSceneValues() const {
  return ZodCrashData::expData().allSceneValues();
}

void CrashReporter::sessionEvent(const OptString& text) { ZodCrashData::expData().appendSessionEvent(text); }

// ---- The last crash and user data ------------------------------------------

std::shared_ptr<CrashException> CrashReporter::getCurrentException() const {
  // The exception, log, stack and type queries choose their record separately on each call, so two
  // calls in a row can describe different records if a reported exception starts or finishes being
  // saved between them.
  return readTarget([](ZodCrashData& r) { return r.exp(); });
}

std::string CrashReporter::getCrashLog() const {
  return readTarget([](ZodCrashData& r) { return r.crashlog(); });
}

std::string CrashReporter::getCrashStack() const {
  return readTarget([](ZodCrashData& r) { return r.crashStack(); });
}

std::string CrashReporter::getCrashType() const {
  return readTarget([](ZodCrashData& r) { return r.type(); });
}

// Follows the same choice as the queries: a value set while a reported exception is being saved
// goes to that exception's record and not to the shared one.
void CrashReporter::setUserData(const OptString& key, const OptString& value) {
  readTarget([&](ZodCrashData& r) {
    r.addUserMapData(key, value);
    return 0;
  });
}

bool CrashReporter::isLastCloseByCrash() { return ZodCrashHandler::sharedInstance().isLastCloseByCrash(); }

bool CrashReporter::expExist() { return ZodCrashModule::sharedInstance().expExist(); }

bool CrashReporter::checkAndUpload() {
  // False has two meanings for the caller: nothing was waiting, or uploadCrashes itself answered
  // false.
  if (!expExist()) return false;
  return ZodCrashUploadHandler::sharedInstance()->uploadCrashes();
}

// ---- Test crashes ----------------------------------------------------------

void CrashReporter::testThrowNSException() {
  consoleLog(0, "[Test] sdk will throw an NSRangeException for test");
  // The access goes through at() because it checks the index and throws; operator[] with the same
  // index would be undefined behaviour and need not crash.
  const std::vector<int> one{1};
  // Index 2 of a one-element array: std::out_of_range, caught by nobody.
  (void)one.at(2);
  // Keeps the [[noreturn]] promise on the path the compiler sees after at(); leaving by an
  // exception is allowed for such a function.
  std::terminate();  // not reached: at() throws
}

namespace {

// Sends `signo` to the calling thread from this very frame. Through raise()
// the signal would arrive inside the C library, whose functions keep no
// frame pointer, and a frame-pointer walk from there skips the frame that
// called it; a system call made here leaves the program counter in the
// caller. Inlined into its caller for that reason.
[[gnu::always_inline]] inline void raiseHere(int signo) {
#if defined(__x86_64__)
  // Both ids are fetched before the assembly statement, since a call made between loading the
  // registers and the system call could overwrite them. tgkill names one thread, whereas a signal
  // sent to the process may be taken by any thread that does not block it.
  const long pid = ::getpid();
  const long tid = ::gettid();
  // Goes in as the system call number in rax and comes out as the kernel's result, hence the "+a"
  // operand. The result is not examined.
  long result = SYS_tgkill;
  // rcx and r11 are listed because the syscall instruction itself overwrites them. Without them
  // the compiler could keep live values there and lose them.
  asm volatile("syscall" : "+a"(result) : "D"(pid), "S"(tid), "d"(static_cast<long>(signo)) : "rcx", "r11", "memory");
#elif defined(__aarch64__)
  register long x8 asm("x8") = SYS_tgkill;
  register long x0 asm("x0") = ::getpid();
  register long x1 asm("x1") = ::gettid();
  register long x2 asm("x2") = signo;
  asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2) : "memory");
#else
  ::raise(signo);
#endif
}

}  // namespace

// Out of line, and no tail call: the test crash's stack shows this frame
// above its caller's, as a crash of the application's own code would.
[[gnu::noinline]] void CrashReporter::testSignalError() {
  consoleLog(0, "[Test] sdk will throw a C++ error for test");
  // The signal is sent, not caused by a bad memory access. If a handler returns, execution goes on
  // after this line and the function returns normally, so it is not declared [[noreturn]].
  raiseHere(SIGSEGV);
  // Emits no instruction, but the compiler must keep it after the signal, so sending the signal is
  // not the function's last act and the frame is not given up early.
  asm volatile("" ::: "memory");
}

}  // namespace zod
