/*
 * Moves crash records from the store to the server and settles the store by the reply. Two
 * entrances, a pass over the store (doUpload) and a ready list (doUploadExps), take uploading_ and
 * meet in startUpload, which notes the request and delegate under mutex_ and schedules the send.
 * The request reports back through finishWithResponse or failWithResponse, and both call
 * endUpload, which frees the flag. A path that takes the flag but starts no upload must clear it
 * itself, or no later upload could begin.
 */
#include "Zod/upload/ZodCrashUploadHandler.h"

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodDeviceUtil.h"
#include "Zod/ZodInfo.h"
#include "Zod/ZodModelBase.h"
#include "Zod/upload/ZodServerStrategy.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodExpObj.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "Zod/ZodRuntime.h"

namespace zod {

namespace {

// The reply command whose body is a strategy.
constexpr std::int32_t kUploadStrategyCommand = 510;

// Accepts null, since automatic uploads have no delegate to tell.
void tellFailed(const std::shared_ptr<ZodCrashUploadDelegate>& delegate) {
  if (delegate) delegate->onCrashUploadFailed();
}

}  // namespace

// The factory uses plain new because the constructor is private and std::make_shared could not
// reach it.
std::shared_ptr<ZodCrashUploadHandler> ZodCrashUploadHandler::sharedInstance() {
  return ZodRuntime::current().shared<ZodCrashUploadHandler>(
      [] { return std::shared_ptr<ZodCrashUploadHandler>(new ZodCrashUploadHandler()); });
}

// Borrows the crash handler's store instead of opening another, so uploads and that handler work
// on the same records.
ZodFilePersistHandler& ZodCrashUploadHandler::store() { return ZodCrashHandler::sharedInstance().store(); }

bool ZodCrashUploadHandler::uploadCrashes() {
  // The true returned below means the pass was queued, not that it found or sent anything. The
  // task holds its own shared pointer, which keeps the handler alive until the pass has run.
  ZodRuntime::current().deferredWork().after(0, pf::dispatch::globalQueue(), "crash pass",
                                            [self = sharedInstance()] { self->doUpload(); });
  return true;
}

// Reloads the store, takes at most `count` candidates and then filters them by version, so the
// result can be shorter than `count` even when more records are stored.
ZodCrashUploadHandler::Records ZodCrashUploadHandler::getCrashToUpload(std::int32_t count) {
  if (count < 1) return {};
  ZodFilePersistHandler& files = store();
  files.loadAllDatas();
  Records candidates;
  if (ZodCrashHandler::sharedInstance().isExpMergeUpload()) {
    // Stale records go before the selection, so they cannot be among the candidates.
    const Records stale = files.getCrashesNeedDel();
    if (!stale.empty()) files.deleteCrashes(stale);
    candidates = files.getCrashesNeedUpload(count);
  } else {
    candidates = files.getAllCrashed(count);
  }
  const std::string version = ZodModelBase::getDefualtAnaModel().appVersion().value_or("");
  Records kept;
  for (const auto& exp : candidates) {
    const pf::Value captured = exp->valueMap.isDictionary() ? exp->valueMap.get("A23") : pf::Value();
    // A record that carries no version under this key is kept. With "1.2" captured and "1.3"
    // running, the record is deleted here and never reaches the upload.
    if (!captured.isNil() && zodText(captured) != version) {
      files.deleteCrash(exp);
      consoleLog(kConsoleWarn, "<WARN> Ruzar: got hsitory crash, will not upload");
      continue;
    }
    kept.push_back(exp);
  }
  return kept;
}

// Returns true with uploading_ still set: from then on the request's outcome frees it.
bool ZodCrashUploadHandler::doUpload() {
  // The pass owns the flag from here: a pass that picked records while
  // another upload was on its way would send them again once it ended.
  if (uploading_.exchange(true)) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: crash is uploading, will not doUpload");
    return false;
  }
  const std::int32_t limit = ZodInfo::sharedInfo()->isWIFIAvailable() ? kWifiRecords : kOtherRecords;
  // Asks for one record more than may be sent, as a probe for leftovers. On Wi-Fi that is 4: if 4
  // come back, at most 3 are taken and a follow-up pass is due.
  const Records fetched = getCrashToUpload(limit + 1);
  if (fetched.empty()) {
    // No request will report back for an empty pass, so the flag is released here.
    uploading_.store(false);
    return false;
  }

  Records taken;
  std::int64_t size = 0;
  for (const auto& exp : fetched) {
    // Selection stops at the first record that does not fit, and does not look for a smaller one
    // behind it, so store order is kept. Sizes 20000, 9000 and 5000 give 29000 after two records;
    // the third would make 34000, over 30719, so two are sent and one waits.
    if (static_cast<std::int32_t>(taken.size()) >= limit) break;
    // The first record goes whatever its size.
    if (!taken.empty() && size + exp->encLen > kSizeBudget) break;
    size += exp->encLen;
    taken.push_back(exp);
  }
  // Holds when either the count limit or the size budget left a fetched record behind. The
  // follow-up goes through uploadCrashes, so the main queue only schedules the pass and does not
  // run it. If an upload is still in flight by then, that pass gives up at the flag.
  if (taken.size() < fetched.size()) {
    ZodRuntime::current().deferredWork().after(kFollowUpSeconds, pf::dispatch::mainQueue(), "crash follow-up pass", [] {
      consoleLog(kConsoleInfo, "<INFO> Ruzar: uplaod left crashes");
      sharedInstance()->uploadCrashes();
    });
  }
  startUpload(taken, std::nullopt, std::nullopt, false, nullptr);
  return true;
}

// A dcount of 0 means there is no merged repeat, so the record is sent now; any other value leaves
// it in the store for a later pass.
void ZodCrashUploadHandler::onCrashHappened(const std::shared_ptr<ZodExpObj>& exp) {
  if (!exp) return;
  if (exp->dcount == 0) {
    checkAndUploadAfterCrash(exp);
  } else {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: Crash merge upload trigger is on, it will be uploaded tomorrow!");
  }
}

bool ZodCrashUploadHandler::checkAndUploadAfterCrash(const std::shared_ptr<ZodExpObj>& exp) {
  return doUploadExps({exp}, std::nullopt, std::nullopt, false, nullptr);
}

// The empty check comes before the flag is taken, so a refused call leaves nothing to release. A
// false result also means the delegate will not be called.
bool ZodCrashUploadHandler::doUploadExps(const Records& exps, const std::optional<std::string>& bundleId,
                                         const std::optional<std::string>& bundleVer, bool isManual,
                                         std::shared_ptr<ZodCrashUploadDelegate> delegate) {
  if (exps.empty()) return false;
  if (uploading_.exchange(true)) {
    consoleLog(kConsoleWarn, "<WARN> Ruzar: crash is uploading, wait");
    return false;
  }
  startUpload(exps, bundleId, bundleVer, isManual, std::move(delegate));
  return true;
}

// Packs the records into one request. Without overrides the package keeps the bundle id and
// version it got from the default model, and without a local strategy the request is given no URL.
void ZodCrashUploadHandler::startUpload(const Records& exps, const std::optional<std::string>& bundleId,
                                        const std::optional<std::string>& bundleVer, bool isManual,
                                        std::shared_ptr<ZodCrashUploadDelegate> delegate) {
  auto body = std::make_shared<ZodExceptionUploadPackage>();
  body->list = exps;
  auto package = ZodRequestPackage::initWithData(ZodModelBase::getDefualtAnaModel(), kCommand, body);
  if (bundleId) package->setBundleId(*bundleId);
  if (bundleVer) package->setProductVersion(*bundleVer);
  std::optional<std::string> url;
  if (auto strategy = ZodServerStrategy::sharedInstance().localStrategy()) url = strategy->expUrl();
  auto request = ZodNetRequest::initWithUrl(url, package, ZodRuntime::current().existing<ZodCrashUploadHandler>());
  request->setPriority(kPriority);
  request->setCheckNetStatus(false);
  {
    // These fields are set before the send is scheduled, so the outcome callbacks find the values
    // of this upload. Each upload overwrites both manual fields, so an automatic one cannot report
    // to the delegate of an earlier manual one.
    pf::MutexLock lock(mutex_);
    manual_ = isManual;
    manualDelegate_ = std::move(delegate);
    req_ = request;
  }
  // A crash of this process is never sent from it (it goes with the next
  // start), so every upload starts the same way.
  ZodRuntime::current().deferredWork().after(kSendDelaySeconds, pf::dispatch::globalQueue(), "crash send",
                                            [request] { request->startAsync(); });
}

// The request is reset before the flag is freed. In the other order a new upload could take the
// flag and store its request, only to have it wiped here. The delegate is returned, not called, so
// that it runs outside mutex_.
std::shared_ptr<ZodCrashUploadDelegate> ZodCrashUploadHandler::endUpload() {
  std::shared_ptr<ZodCrashUploadDelegate> manualDelegate;
  {
    pf::MutexLock lock(mutex_);
    if (manual_) manualDelegate = manualDelegate_;
    req_.reset();
  }
  uploading_.store(false);
  return manualDelegate;
}

// Settles the store before endUpload frees the flag; otherwise the next pass could pick the same
// records again. A missing response or a non-zero result counts as failure and leaves the store as
// it was. The strategy check further down does not depend on that result.
void ZodCrashUploadHandler::finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                                               const std::shared_ptr<ZodRequestPackage>& reqPkg) {
  std::shared_ptr<ZodCrashUploadDelegate> manualDelegate;
  {
    pf::MutexLock lock(mutex_);
    if (manual_) manualDelegate = manualDelegate_;
  }
  if (!response || response->result() != 0) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: CrashUploadHandler FAILED");
    tellFailed(manualDelegate);
  } else {
    // The request package comes back with the reply, and its body tells which records were sent,
    // so no separate list is kept.
    auto body = reqPkg ? std::dynamic_pointer_cast<ZodExceptionUploadPackage>(reqPkg->sBuffer()) : nullptr;
    if (body) {
      doUploadPostProcess(body->list);
      int crashes = 0;
      for (const auto& exp : body->list) crashes += exp && exp->dcount != 0 ? exp->dcount : 1;
      consoleLog(kConsoleInfo,
                 "<INFO> Ruzar: CrashUploadHandler SUCC finish crash uploading with %d records and %d crashes",
                 static_cast<int>(body->list.size()), crashes);
      consoleLog(0, "Ruzar: Report crash data SUCCESS");
      if (manualDelegate) manualDelegate->onCrashUploadSuccess();
    }
  }
  // A strategy body goes in force (anything else is turned down there).
  if (response && response->cmd() == kUploadStrategyCommand) {
    ZodServerStrategy::sharedInstance().processStrategy(response->sBuffer());
  }
  endUpload();
}

// Leaves the store untouched, so stored records remain for a later pass.
void ZodCrashUploadHandler::failWithResponse(const pf::ErrorPtr& error, const std::shared_ptr<ZodRequestPackage>&) {
  if (error) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: CrashUploadHandler failed with error %s",
               error->localizedDescription().c_str());
  } else {
    consoleLog(kConsoleError, "<ERROR> Ruzar: CrashUploadHandler failed with unkown error");
  }
  std::shared_ptr<ZodCrashUploadDelegate> canUpload;
  {
    pf::MutexLock lock(mutex_);
    canUpload = canUploadDelegate_;
  }
  // endUpload runs first, as the argument, so the flag is already free when the delegate hears of
  // the failure and it may start another upload from the callback.
  tellFailed(endUpload());
  if (canUpload) {
    // Runs on a global queue, so slow delegate code does not hold up the request's callback
    // thread.
    pf::dispatch::async(pf::dispatch::globalQueue(), [canUpload] {
      try {
        canUpload->isUploadAllowed();
      } catch (...) {
        // The embedding program's answer, or its failure, changes nothing here.
      }
    });
  }
}

// Without merging, the sent records are deleted outright. With merging, the start of today
// decides: if it is 1000000, a record of time 999999 is deleted and one of 1000000 stays with its
// count set to 0.
bool ZodCrashUploadHandler::doUploadPostProcess(const Records& uploaded) {
  ZodFilePersistHandler& files = store();
  if (!ZodCrashHandler::sharedInstance().isExpMergeUpload()) return files.deleteCrashes(uploaded);
  bool ok = true;
  const std::int64_t todayStart = ZodDeviceUtil::getTimeOfTodayStart();
  for (const auto& exp : uploaded) {
    if (!exp) continue;
    if (exp->time < todayStart) {
      // The store call stands before `&& ok`, so an earlier failure does not short-circuit it and
      // the remaining records are still handled.
      ok = files.deleteCrash(exp) && ok;
      consoleLog(kConsoleInfo, "<INFO> Ruzar: cleaned exp with count %d", static_cast<int>(exp->dcount));
    } else {
      exp->dcount = 0;
      ok = files.updateOneCrash(exp, true) && ok;
      consoleLog(kConsoleInfo, "<INFO> Ruzar: update exp with count to %d", static_cast<int>(exp->dcount));
    }
  }
  return ok;
}

// A last run that ended in a crash answers at once, without reading the store. Otherwise the order
// matters: load, drop stale records, then ask, so that leftovers already uploaded do not count as
// waiting.
bool ZodCrashUploadHandler::expExist() {
  if (ZodCrashHandler::sharedInstance().isLastCloseByCrash()) return true;
  ZodFilePersistHandler& files = store();
  files.loadAllDatas();
  if (ZodCrashHandler::sharedInstance().isExpMergeUpload()) cleanInvalidExp();
  return files.hasCrash();
}

// Works on what the store has loaded and does not load it itself; expExist does that first.
// Nothing to remove counts as success.
bool ZodCrashUploadHandler::cleanInvalidExp() {
  if (!ZodCrashHandler::sharedInstance().isExpMergeUpload()) return true;
  const Records stale = store().getCrashesNeedDel();
  if (stale.empty()) return true;
  return store().deleteCrashes(stale);
}

void ZodCrashUploadHandler::setCanUploadDelegate(std::shared_ptr<ZodCrashUploadDelegate> delegate) {
  pf::MutexLock lock(mutex_);
  canUploadDelegate_ = std::move(delegate);
}

// Holding mutex_ while calling isUploading is fine because that reads only the atomic. When the
// answer is true, the delegate passed in is not kept.
bool ZodCrashUploadHandler::isUploadCrashAllowed(std::shared_ptr<ZodCrashUploadDelegate> delegate) {
  pf::MutexLock lock(mutex_);
  if (!isUploading()) return true;
  canUploadDelegate_ = std::move(delegate);
  return false;
}

// Null when idle, and also while a pass is still choosing its records.
std::shared_ptr<ZodNetRequest> ZodCrashUploadHandler::req() const {
  pf::MutexLock lock(mutex_);
  return req_;
}

// ---- manual uploads ----

ZodCrashManualUploader& ZodCrashManualUploader::sharedInstance() {
  return *ZodRuntime::current().shared<ZodCrashManualUploader>(
      [] { return std::shared_ptr<ZodCrashManualUploader>(new ZodCrashManualUploader()); });
}

// Turns the bytes into records and hands them over as one upload, without the count and size
// limits of a store pass. Bad elements do not stop the others: of three with one undecodable, two
// are sent.
bool ZodCrashManualUploader::uploadCrashDatas(const pf::Value& datas, const std::optional<std::string>& bundleId,
                                              const std::optional<std::string>& bundleVer,
                                              std::shared_ptr<ZodCrashUploadDelegate> delegate) {
  if (!datas.isArray() || datas.count() == 0) return false;
  ZodCrashUploadHandler::Records records;
  for (std::size_t i = 0; i < datas.count(); ++i) {
    const pf::Value element = datas.at(i);
    if (!element.isData()) {
      consoleLog(kConsoleError, "<ERROR> Ruzar: error got nsdata when doUplaodCrashDatas");
      continue;
    }
    auto exp = std::make_shared<ZodExpObj>();
    if (!exp->setEncodeData(element.data())) {
      consoleLog(kConsoleError, "<ERROR> Ruzar: error setEncodeData when doUplaodCrashDatas");
      continue;
    }
    records.push_back(std::move(exp));
  }
  if (records.empty()) return false;
  // The manual flag set here is what makes the outcome reach the delegate.
  return ZodCrashUploadHandler::sharedInstance()->doUploadExps(records, bundleId, bundleVer, true,
                                                               std::move(delegate));
}

bool ZodCrashManualUploader::isUploadCrashAllowed(std::shared_ptr<ZodCrashUploadDelegate> delegate) {
  return ZodCrashUploadHandler::sharedInstance()->isUploadCrashAllowed(std::move(delegate));
}

}  // namespace zod
