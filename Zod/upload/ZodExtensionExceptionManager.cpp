/*
 * Gathers exception files written by extensions or received from a watch, sends them to the server
 * in one request and deletes them once it accepts. checkAndUpload lists the files, turns each into
 * a record and passes them to startUpload; the reply arrives in finishWithResponse or
 * failWithResponse. uploading_ is held from the start of a check or upload to its outcome, while
 * mutex_ guards the file list, the request and the group identifier. File work is left to the
 * sandbox manager.
 */
#include "Zod/upload/ZodExtensionExceptionManager.h"

#include <cmath>
#include <utility>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodModelBase.h"
#include "Zod/upload/ZodServerStrategy.h"
#include "Zod/upload/internal/ZodCrashReporterLiteException.h"
#include "Zod/upload/internal/ZodExtensionSandboxManager.h"
#include "Zod/protocol/ZodExpObj.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "platform/foundation/Dispatch.h"
#include "Zod/ZodRuntime.h"

namespace zod {
namespace {

// The record's time in whole milliseconds; a time no integer can hold
// (damaged or hostile input) counts as 0.
std::int64_t wholeMilliseconds(double ms) {
  // Casting a double outside the 64-bit range is undefined behaviour, and 9.2e18 lies just under
  // the limit of about 9.223e18. Values inside it lose their fraction: 1500.9 becomes 1500.
  if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18) return 0;
  return static_cast<std::int64_t>(ms);
}

// Builds text for the log: each path becomes a file URL on its own indented line, with a comma
// after every one but the last, inside parentheses.
std::string fileList(const std::vector<std::string>& paths) {
  std::string out = "(";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    out += "file://" + paths[i];
  }
  return out + "\n)";
}

}  // namespace

ZodExtensionExceptionManager::ZodExtensionExceptionManager()
    : sandbox_(ZodExtensionSandboxManager::sharedManager()) {}

std::shared_ptr<ZodExtensionExceptionManager> ZodExtensionExceptionManager::sharedManager() {
  return ZodRuntime::current().shared<ZodExtensionExceptionManager>([] {
    // The delegate setter must be replaced before the session is joined.
    ZodWCSessionRuntime::load();
    std::shared_ptr<ZodExtensionExceptionManager> made(new ZodExtensionExceptionManager());
    // Joining cannot move into the constructor: it calls shared_from_this, which needs a shared
    // pointer that already owns the object.
    made->joinWatchSession();
    return made;
  });
}

// Looks the session class up at run time, so a system without it simply leaves the manager without
// a watch session.
void ZodExtensionExceptionManager::joinWatchSession() {
  auto cls = ZodWCSessionClass::lookUp();
  if (!cls) return;
  // Set as soon as the class is found, even if the session turns out unsupported or already has a
  // delegate. checkAndUpload accepts this in place of an app group.
  wcsessionExist_.store(true);
  auto session = cls->defaultSession ? cls->defaultSession() : nullptr;
  if (!session || !cls->isSupported || !cls->isSupported()) return;
  // A delegate set by the host program stays in place, and activation is then left to the host as
  // well.
  if (session->delegate()) return;
  // The delegate has to be in place before activation, because the session reports its activation
  // to it.
  session->setDelegate(shared_from_this());
  session->activateSession();
}

std::optional<std::string> ZodExtensionExceptionManager::appGroupIdentifier() const {
  pf::MutexLock lock(mutex_);
  return appGroupIdentifier_;
}

// An unchanged identifier returns early, so the sandbox is not set up again. The sandbox is called
// after the lock is released, and only for a real identifier; clearing it changes just the value
// kept here.
void ZodExtensionExceptionManager::setAppGroupIdentifier(std::optional<std::string> id) {
  {
    pf::MutexLock lock(mutex_);
    if (id == appGroupIdentifier_) return;
    appGroupIdentifier_ = id;
  }
  if (id) sandbox_.setApplicationGroupIdentifier(id);
}

bool ZodExtensionExceptionManager::isAppGroupAvailable() { return sandbox_.isAppGroupAvilable(); }

// Maps a stored exception to the record type the upload package carries. Missing texts become
// empty strings, and a null exception gives null.
std::shared_ptr<ZodExpObj> ZodExtensionExceptionManager::packageDataWithException(
    const std::shared_ptr<ZodCrashReporterLiteException>& exception) {
  if (!exception) return nullptr;
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  auto exp = ZodExpObj::make();
  exp->cashTime = wholeMilliseconds(exception->time());
  exp->exceptionType = exception->name().value_or("");
  exp->callStack = exception->callStack().value_or("");
  exp->causedBy = exception->reason().value_or("");
  exp->threadName = exception->threadName().value_or("");
  // Generated at packaging, not read from the file, so a file sent again after a failure gets a
  // new id.
  exp->expUid = ZodDeviceUtil::generateUUID();
  exp->crashType = kCrashType;
  // User and device come from the running program's model, not from the exception.
  exp->userId = model.userid().value_or("");
  exp->deviceId = model.sharedudid().value_or("");
  exp->valueMap = packetExtraValues(exception);
  return exp;
}

// E1 to E7 are present for any exception, empty when the value is missing, while the later keys
// are left out when there is no value. A reader must therefore expect the later ones to be absent.
// A null exception gives an empty dictionary.
pf::Value ZodExtensionExceptionManager::packetExtraValues(
    const std::shared_ptr<ZodCrashReporterLiteException>& exception) {
  pf::Value values = pf::Value::dictionary();
  if (!exception) return values;
  values.set("E1", pf::Value(exception->bundleId().value_or("")));
  values.set("E2", pf::Value(exception->processName().value_or("")));
  values.set("E3", pf::Value(exception->cpuArch().value_or("")));
  values.set("E4", pf::Value(exception->execUUID().value_or("")));
  values.set("E5", pf::Value(exception->baseAddr().value_or("")));
  values.set("E6", pf::Value(exception->appVersion().value_or("")));
  values.set("E7", pf::Value(exception->typeString().value_or("")));
  auto optional = [&](const char* key, const std::optional<std::string>& v) {
    if (v) values.set(key, pf::Value(*v));
  };
  optional("E8", exception->systemName());
  optional("E9", exception->systemVersion());
  optional("E10", exception->deviceName());
  optional("E11", exception->model());
  optional("E12", exception->screenBoundsString());
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  optional("productIdentify", model.pIdentity());
  optional("zidev", model.zidev());
  return values;
}

// Needs at least one source of files, an app group or the watch session class. After the flag is
// taken, each early return has to free it, because no request will report back.
void ZodExtensionExceptionManager::checkAndUpload() {
  if (!isAppGroupAvailable() && !wcsessionExist_.load()) return;
  // The flag is held from the listing to the outcome: a second check would
  // send the same files again.
  if (uploading_.exchange(true)) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: Extension Exceptions Manager is uploading, check skipped");
    return;
  }
  const std::vector<std::string> files = allExceptions();
  {
    // Keeps the listed paths for finishWithResponse, which deletes them after an accepted upload.
    pf::MutexLock lock(mutex_);
    uploadingFiles_ = files;
  }
  if (files.empty()) {
    uploading_.store(false);
    return;
  }
  consoleLog(kConsoleInfo, "<INFO> Ruzar: Extension Exceptions Manager will start processing local exceptions %s",
             fileList(files).c_str());
  std::vector<std::shared_ptr<ZodExpObj>> exceptions;
  for (const std::string& file : files) {
    auto record = exceptionFromFileURL(file);
    // An unreadable file does not stop the others; it just adds no record to the request.
    if (!record) continue;
    auto exp = packageDataWithException(record);
    consoleLog(kConsoleInfo, "<INFO> Ruzar: Extension Exceptions Manager found exception: %s",
               record->description().c_str());
    exceptions.push_back(exp);
  }
  if (exceptions.empty()) {
    uploading_.store(false);
    return;
  }
  startUpload(exceptions, std::nullopt);
}

// Sends records the caller already holds, under the caller's bundle id. A call during another
// upload is dropped with a log line, not queued.
void ZodExtensionExceptionManager::upload(const std::vector<std::shared_ptr<ZodExpObj>>& exceptions,
                                          const std::optional<std::string>& bundleId) {
  if (exceptions.empty()) return;
  if (uploading_.exchange(true)) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: Extension Exceptions Manager is uploading, upload skipped");
    return;
  }
  startUpload(exceptions, bundleId);
}

// Expects the caller to hold uploading_. Without a given bundle id, the running program's own is
// used.
void ZodExtensionExceptionManager::startUpload(const std::vector<std::shared_ptr<ZodExpObj>>& exceptions,
                                               const std::optional<std::string>& bundleId) {
  auto body = std::make_shared<ZodExceptionUploadPackage>();
  body->list = exceptions;
  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  auto package = ZodRequestPackage::initWithData(model, kCommand, body);
  package->setBundleId(bundleId ? *bundleId : model.bundleId().value_or(""));
  auto request = ZodNetRequest::initWithUrl(ZodServerStrategy::sharedInstance().targetUrl(), package,
                                            shared_from_this());
  {
    // Stored before startAsync; otherwise a quick outcome could reset the member first and the
    // assignment would then leave a finished request in it.
    pf::MutexLock lock(mutex_);
    httpRequest_ = request;
  }
  consoleLog(kConsoleInfo, "<INFO> Ruzar: ExtensionExceptionManager start upload exceptions");
  request->startAsync();
}

void ZodExtensionExceptionManager::finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                                                      const std::shared_ptr<ZodRequestPackage>&) {
  consoleLog(kConsoleInfo, "<INFO> Ruzar: ExtensionExceptionManager: http request finished");
  // Without a response nothing shows that the files arrived, so none is deleted.
  if (!response) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: ExtensionExceptionManager: fail to upload the data with nil response");
    uploading_.store(false);
    return;
  }
  std::vector<std::string> sent;
  {
    pf::MutexLock lock(mutex_);
    // The swap takes the paths and empties the shared list in one step, so the deletion can work
    // on its own copy outside the lock.
    sent.swap(uploadingFiles_);
    httpRequest_.reset();
  }
  // Only result 0 deletes files. On this path the flag is freed by the deletion's completion
  // callback, which holds a shared pointer to keep the manager alive until then.
  if (response->result() == 0) {
    // The next check may start only once the sent files are gone.
    sandbox_.deleteFiles(std::move(sent), [self = shared_from_this()] { self->uploading_.store(false); });
    return;
  }
  consoleLog(kConsoleWarn, "<WARN> Ruzar: ExtensionExceptionManager: failed upload the data with error code: %d",
             static_cast<int>(response->result()));
  // The files stay on disk, so the next check lists and sends them again.
  uploading_.store(false);
}

// No file is deleted, so a later check can retry them. The list and request are cleared before the
// flag is freed; the other way round, this could wipe what a new check had just stored.
void ZodExtensionExceptionManager::failWithResponse(const pf::ErrorPtr& error,
                                                    const std::shared_ptr<ZodRequestPackage>&) {
  consoleLog(kConsoleInfo, "<INFO> Ruzar: ExtensionExceptionManager: failed to upload data");
  consoleLog(kConsoleError, "<ERROR> Ruzar: ExtensionExceptionManager: fail to upload the data with error: %s",
             error ? error->description().c_str() : "unknown");
  {
    pf::MutexLock lock(mutex_);
    uploadingFiles_.clear();
    httpRequest_.reset();
  }
  uploading_.store(false);
}

// The type check keeps other archived objects out of the folder that checkAndUpload later reads.
bool ZodExtensionExceptionManager::saveException(const pf::Value& exception) {
  if (!exception.objectAs<ZodCrashReporterLiteException>()) return false;
  return sandbox_.writeException(exception);
}

std::shared_ptr<ZodCrashReporterLiteException> ZodExtensionExceptionManager::exceptionFromFileURL(
    const std::string& path) {
  if (path.empty()) return nullptr;
  return sandbox_.exceptionFromFileURL(path);
}

// Availability is asked anew on each call, so a group identifier set later takes effect without a
// restart.
std::vector<std::string> ZodExtensionExceptionManager::allExceptions() {
  return sandbox_.allExceptionFileURLFromAppGroup(isAppGroupAvailable());
}

// Discards the stored exceptions without sending them.
void ZodExtensionExceptionManager::deleteAllExceptions() {
  sandbox_.deleteAllExceptionsInAppGroup(isAppGroupAvailable());
}

// Receives an exception as archived bytes inside a request dictionary and stores it for a later
// checkAndUpload; nothing is uploaded here. A request without such bytes is ignored and gets no
// reply from this method.
void ZodExtensionExceptionManager::handleWatchKitExtensionRequest(
    const pf::Value& request, const std::function<void(const pf::Value&)>& reply) {
  consoleLog(kConsoleInfo, "<INFO> Ruzar: ExtensionExceptionManager: handleWatchKitExtensionRequest");
  const pf::Value data = request.isDictionary() ? request.get(kWatchExtensionExceptionDataKey) : pf::Value();
  if (!data.isData()) return;
  const pf::Value root = ZodCrashReporterLiteException::unarchive(data.data());
  // The bytes may decode to some other object, so the type decides both whether it is written and
  // which answer goes back.
  const bool isRecord = root.objectAs<ZodCrashReporterLiteException>() != nullptr;
  if (isRecord) sandbox_.writeException(root);
  if (reply) {
    reply(isRecord ? ZodWCSessionDelegateInterceptor::successAnswer() : ZodWCSessionDelegateInterceptor::errorAnswer());
  }
}

// Returns a copy, so the caller can walk it while an outcome empties the member.
std::vector<std::string> ZodExtensionExceptionManager::uploadingFiles() const {
  pf::MutexLock lock(mutex_);
  return uploadingFiles_;
}

// May be null. The returned pointer keeps the request alive even if an outcome resets the member
// meanwhile.
std::shared_ptr<ZodNetRequest> ZodExtensionExceptionManager::httpRequest() const {
  pf::MutexLock lock(mutex_);
  return httpRequest_;
}

}  // namespace zod
