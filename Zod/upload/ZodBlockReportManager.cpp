/*
 * Runs the stall upload as a chain of steps on different queues: doUpload claims the one task and
 * hands it paths and a limit, readFiles loads and decodes the dumps, sendRequest packs them, and
 * the request's callback closes the upload. The claim in running_ passes from step to step until
 * endUpload gives it back, while the other task state is shared under mutex_. A failed request
 * leaves its dumps where they are. Around this, the manager turns application notifications into
 * uploads or clean-up, and lets go of the task at termination.
 */
#include "Zod/upload/ZodBlockReportManager.h"

#include <utility>

#include "Zod/ZodConsoleLog.h"
#include "Zod/upload/ZodServerStrategy.h"
#include "Zod/upload/ZodUploadContext.h"
#include "Zod/upload/ZodSandboxManager.h"
#include "Zod/protocol/ZodExpObj.h"
#include "Zod/protocol/ZodNetRequest.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/uikit/UIKitConstants.h"
#include "Zod/ZodRuntime.h"

namespace zod {

namespace {
// How long the task waits (real time) for the sandbox to remove dumps before
// it goes on; removing a few files takes far less.
constexpr double kRemovalWaitSeconds = 10.0;
}  // namespace

// ---- the upload task ----

std::shared_ptr<ZodReportTask> ZodReportTask::make() { return std::make_shared<ZodReportTask>(Tag{}); }

std::vector<std::string> ZodReportTask::files() const {
  pf::MutexLock lock(mutex_);
  return files_;
}

void ZodReportTask::setFiles(std::vector<std::string> files) {
  pf::MutexLock lock(mutex_);
  files_ = std::move(files);
}

std::int64_t ZodReportTask::sizeLimit() const {
  pf::MutexLock lock(mutex_);
  return sizeLimit_;
}

void ZodReportTask::setSizeLimit(std::int64_t limit) {
  pf::MutexLock lock(mutex_);
  sizeLimit_ = limit;
}

std::shared_ptr<ZodNetRequest> ZodReportTask::request() const {
  pf::MutexLock lock(mutex_);
  return request_;
}

void ZodReportTask::setRequest(std::shared_ptr<ZodNetRequest> request) {
  pf::MutexLock lock(mutex_);
  request_ = std::move(request);
}

std::vector<std::string> ZodReportTask::fileArray() const {
  pf::MutexLock lock(mutex_);
  return fileArray_;
}

std::int64_t ZodReportTask::fileSize() const {
  pf::MutexLock lock(mutex_);
  return fileSize_;
}

// The exchange tests and sets in one step: of two threads calling together, one sees the old false
// and wins, the other sees true.
bool ZodReportTask::tryClaim() { return !running_.exchange(true); }

void ZodReportTask::releaseClaim() { running_.store(false); }

void ZodReportTask::start() {
  // The captured shared_ptr keeps the task alive until the reading is over, even if the manager
  // drops it in between.
  pf::dispatch::async(pf::dispatch::globalQueue(), [self = shared_from_this()] { self->readFiles(); });
}

void ZodReportTask::readFiles() {
  std::vector<std::string> candidates;
  std::int64_t limit = 0;
  {
    // Works on copies, so mutex_ is not held during the slow file reads and the getters stay
    // usable.
    pf::MutexLock lock(mutex_);
    candidates = files_;
    limit = sizeLimit_;
  }
  Records records;
  std::vector<std::string> taken;
  std::int64_t size = 0;
  bool removed = false;
  for (const std::string& path : candidates) {
    // An unreadable file is skipped but left on disk, unlike one that does not decode, which is
    // removed below.
    const std::optional<pf::Data> bytes = pf::FileManager::readFile(path);
    if (!bytes) {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: BlockReporter: fail to read data from the file: %s", path.c_str());
      continue;
    }
    // With a limit of 100 and dumps of 60, 30, 20 and 5 bytes, the first two are taken; 90 + 20 is
    // over the limit, so the loop ends and the 5 is not tried. A leading dump of 500 is taken
    // alone. A dump that fails to decode adds nothing to `size`, so the next one still counts as
    // the first.
    const auto length = static_cast<std::int64_t>(bytes->size());
    // The first dump goes whatever its size; the first one after it that
    // does not fit ends the selection.
    if (size + length > limit && size > 0) break;
    auto record = std::make_shared<ZodExpObj>();
    if (!record->setEncodeData(*bytes)) {
      consoleLog(kConsoleWarn, "<WARN> Ruzar: BlockReporter: remove the file: %s", path.c_str());
      ZodSandboxManager::sharedManager()->removeFiles({path});
      removed = true;
      continue;
    }
    size += length;
    records.push_back(std::move(record));
    taken.push_back(path);
  }
  // The next reading must not meet them again.
  if (removed) ZodSandboxManager::sharedManager()->waitForPendingWork(kRemovalWaitSeconds);
  {
    // Kept for finishWithResponse, which deletes and counts what was really taken, not the whole
    // candidate list.
    pf::MutexLock lock(mutex_);
    fileSize_ = size;
    fileArray_ = std::move(taken);
  }
  pf::dispatch::async(pf::dispatch::mainQueue(),
                      [self = shared_from_this(), records = std::move(records)] { self->sendRequest(records); });
}

void ZodReportTask::sendRequest(const Records& records) {
  if (records.empty()) {
    // Nothing readable was left: the claim taken for the reading ends here.
    endUpload();
    return;
  }
  auto body = std::make_shared<ZodExceptionUploadPackage>();
  body->list = records;
  auto package = ZodRequestPackage::createPackageForBlockData(body);
  // Already true when coming from readFiles; this marks the task busy for a direct call of
  // sendRequest too.
  running_.store(true);
  auto request =
      ZodNetRequest::initWithUrl(ZodServerStrategy::sharedInstance().targetUrl(), std::move(package), shared_from_this());
  // Stored before the start: an outcome that came first would run endUpload on an empty slot, and
  // the finished request would then be stored after it, with request and task holding each other.
  setRequest(request);
  request->startAsync();
}

void ZodReportTask::endUpload() {
  std::shared_ptr<ZodNetRequest> finished;
  {
    pf::MutexLock lock(mutex_);
    fileArray_.clear();
    fileSize_ = 0;
    // Let go of the request outside the lock: it holds this task as its
    // delegate.
    finished = std::move(request_);
  }
  // Last on purpose. Once the claim is free another upload may fill fileArray_ and fileSize_, and
  // clearing them after that would lose its list of dumps to delete.
  running_.store(false);
}

void ZodReportTask::finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                                       const std::shared_ptr<ZodRequestPackage>&) {
  // Three cases: no response, result 0, and another result. Dumps are deleted and traffic is
  // counted just for result 0, but all three reach endUpload, without which the task would stay
  // claimed and refuse later uploads.
  if (!response) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: BlockReporter: fail to upload the data with nil response");
  } else if (response->result() == 0) {
    std::vector<std::string> sent;
    std::int64_t size = 0;
    {
      // Copied out because the removal and the wait below must not run under mutex_.
      pf::MutexLock lock(mutex_);
      sent = fileArray_;
      size = fileSize_;
    }
    // Whole kilobytes, rounded down: 1536 bytes are logged as 1, and 1000 bytes as 0.
    consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockReporter: success to upload the data size: %lu Kb",
               static_cast<unsigned long>(size / 1024));
    // Gone before the task is given back, so that a check right after this
    // reply cannot find them and send them again.
    ZodSandboxManager::sharedManager()->removeFiles(sent);
    ZodSandboxManager::sharedManager()->waitForPendingWork(kRemovalWaitSeconds);
    // The request's network: 0 Wi-Fi, 1 mobile, all ones (taken as -1) none.
    ZodUploadContext::current()->countStallUpload(size, static_cast<std::int64_t>(response->networkType()));
  } else {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: BlockReporter: fail to upload the data with error code: %d",
               static_cast<int>(response->result()));
  }
  endUpload();
}

// Nothing is deleted or counted here, so the dumps remain for a later attempt.
void ZodReportTask::failWithResponse(const pf::ErrorPtr& error, const std::shared_ptr<ZodRequestPackage>&) {
  if (error) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: BlockReporter: fail to upload the data with error: %s",
               error->description().c_str());
  } else {
    consoleLog(kConsoleError, "<ERROR> Ruzar: BlockReporter: fail to upload the data with error: unknown");
  }
  endUpload();
}

// ---- the manager ----

ZodBlockReportManager& ZodBlockReportManager::sharedManager() {
  return *ZodRuntime::current().shared<ZodBlockReportManager>([] {
    // Plain `new`, since the constructor is private and std::make_shared could not reach it.
    std::shared_ptr<ZodBlockReportManager> made(new ZodBlockReportManager());
    ZodBlockReportPort::install(made);
    return made;
  });
}

// This one task is reused from upload to upload; nothing in the manager makes another after
// onWillTerminate takes it away.
ZodBlockReportManager::ZodBlockReportManager() : reportTask_(ZodReportTask::make()) {}

void ZodBlockReportManager::start() {
  pf::MutexLock lock(subscriptionMutex_);
  // A repeated start returns here; otherwise the handlers would be registered twice and run twice
  // for one notification.
  if (notificationObservered_) return;
  notificationObservered_ = true;
  pf::NotificationCenter& center = pf::NotificationCenter::defaultCenter();
  // All three handlers are registered under `this`, so stop can drop them with a single
  // removeObserver. They capture the bare pointer, which relies on the manager outliving its
  // subscriptions.
  center.addObserver(this, pf::kApplicationDidEnterBackgroundNotification, nullptr,
                     [this](const pf::Notification&) { onEnterBackground(); });
  center.addObserver(this, pf::kApplicationWillEnterForegroundNotification, nullptr,
                     [this](const pf::Notification&) { onEnterForeground(); });
  center.addObserver(this, pf::kApplicationWillTerminateNotification, nullptr,
                     [this](const pf::Notification&) { onWillTerminate(); });
}

void ZodBlockReportManager::stop() {
  pf::MutexLock lock(subscriptionMutex_);
  // Clears the flag and learns its old value at once: a stop without a start does nothing, and a
  // later start subscribes again. An upload already running is not touched.
  if (!std::exchange(notificationObservered_, false)) return;
  pf::NotificationCenter::defaultCenter().removeObserver(this);
}

bool ZodBlockReportManager::isStarted() const {
  pf::MutexLock lock(subscriptionMutex_);
  return notificationObservered_;
}

bool ZodBlockReportManager::shouldUpload() const {
  // The application's switch is asked first; while it is off, the upload context is not consulted.
  return reporterEnable() && ZodUploadContext::current()->stallReporterEnabled();
}

bool ZodBlockReportManager::checkLocalDataAndReport() {
  if (!shouldUpload()) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: BlockReporter: reporter is DISABLE");
    return false;
  }
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockReporter: reporter check local data and report");
  return doUpload();
}

// Does not look at the two switches; the callers in this class check shouldUpload first. True
// means that reading has begun, not that there is something to send.
bool ZodBlockReportManager::doUpload() {
  const std::shared_ptr<ZodReportTask> task = reportTask();
  // Null once onWillTerminate has run, so no upload starts after that.
  if (!task) return false;
  // The claim comes before anything is read, so a second check cannot read
  // into the same task.
  if (!task->tryClaim()) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockReporter: report task is running");
    return false;
  }
  const auto allowance = static_cast<std::int64_t>(ZodUploadContext::current()->stallAllowance());
  if (allowance <= 0) {
    // The claim is already held here and no later step would return it.
    task->releaseClaim();
    consoleLog(kConsoleWarn, "<WARN> Ruzar: BlockReporter: report traffic up to the limit");
    return false;
  }
  // Files and limit must both be set before start, because readFiles copies them as its first step
  // on another thread.
  task->setFiles(ZodSandboxManager::sharedManager()->searchBlockDumpDataFile());
  task->setSizeLimit(allowance);
  task->start();
  return true;
}

void ZodBlockReportManager::onEnterBackground() {
  if (!reporterEnable()) return;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockReporter: enter background");
  // Set on going to the background, it opens the gate in onEnterForeground; a foreground
  // notification with no background before it starts no upload. It is not reset afterwards.
  appResumed_.store(true);
  // Handed to a global queue so that the thread posting the notification does not wait for file
  // work.
  pf::dispatch::async(pf::dispatch::globalQueue(), [] { ZodSandboxManager::sharedManager()->deleteBlockData(); });
}

void ZodBlockReportManager::onEnterForeground() {
  if (!reporterEnable()) return;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockReporter: enter foreground");
  // The result is ignored: a busy task or a spent allowance just means no new upload this time.
  if (appResumed_.load() && shouldUpload()) doUpload();
}

void ZodBlockReportManager::onWillTerminate() {
  if (!reporterEnable()) return;
  consoleLog(kConsoleInfo, "<INFO> Ruzar: BlockReporter: will terminate");
  std::shared_ptr<ZodReportTask> task;
  {
    pf::MutexLock lock(mutex_);
    // The move empties the member under the lock, and cancel is then called with the lock
    // released. Work in progress holds its own reference to the task, so dropping this one does
    // not destroy it midway.
    task = std::move(reportTask_);
  }
  if (task) task->cancel();
}

std::shared_ptr<ZodReportTask> ZodBlockReportManager::reportTask() const {
  pf::MutexLock lock(mutex_);
  return reportTask_;
}

}  // namespace zod
