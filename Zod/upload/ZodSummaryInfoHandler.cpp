/*
 * Sends the launch records kept in the crash store to the collection server and deletes them once
 * the server accepts them. startReport claims the uploading flag, packs device facts and records,
 * and uploadInfo builds the request after the delay; startRequest sends it, and the outcome comes
 * back through finishWithResponse or failWithResponse. These either retry through restartUpload or
 * release the flag with endAttempt. The package, the request, the retry count and the completion
 * are shared between these threads under mutex_, while the flag is an atomic that keeps attempts
 * from overlapping.
 */
#include "Zod/upload/ZodSummaryInfoHandler.h"

#include <algorithm>

#include "Zod/ZodConsoleLog.h"
#include "Zod/ZodModelBase.h"
#include "Zod/upload/ZodServerStrategy.h"
#include "Zod/crash/ZodCrashHandler.h"
#include "Zod/crash/ZodFilePersistHandler.h"
#include "Zod/protocol/ZodLocalStrategy.h"
#include "Zod/protocol/ZodRequestPackage.h"
#include "Zod/protocol/ZodResponsePackage.h"
#include "Zod/protocol/ZodSummaryInfo.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Text.h"
#include "Zod/ZodRuntime.h"

namespace zod {

namespace {

// The reply command whose body is a strategy.
constexpr std::int32_t kSummaryStrategyCommand = 510;

}  // namespace

// The factory is passed in because the constructor is private and shared() could not make the
// object itself. The instance belongs to the current runtime.
ZodSummaryInfoHandler& ZodSummaryInfoHandler::sharedHandler() {
  return *ZodRuntime::current().shared<ZodSummaryInfoHandler>(
      [] { return std::shared_ptr<ZodSummaryInfoHandler>(new ZodSummaryInfoHandler()); });
}

ZodFilePersistHandler& ZodSummaryInfoHandler::store() { return ZodCrashHandler::sharedInstance().store(); }

void ZodSummaryInfoHandler::persistSummaryInfo(const std::shared_ptr<ZodSummaryInfo>& info) {
  if (info) store().saveOneData(info);
}

void ZodSummaryInfoHandler::deleteInvalidSummaryInfos() { store().deleteAllUserDatas(); }

// The order matters: the flag is claimed first, then the completion is kept, then the package is
// built. Every path after the claim has to end in endAttempt, otherwise all later reports return
// at the exchange.
void ZodSummaryInfoHandler::startReport(bool coldStart, Completion completion) {
  // Taken here, not when the request starts 2 s later, so that a second quick
  // call cannot pack and send the same records again.
  if (uploading_.exchange(true)) return;
  // An empty completion leaves the kept one in place, so a report started without one still tells
  // its outcome to the completion of an earlier report.
  if (completion) {
    pf::MutexLock lock(mutex_);
    completion_ = std::move(completion);
  }

  ZodModelBase& model = ZodModelBase::getDefualtAnaModel();
  auto package = std::make_shared<ZodUserInfoPackage>();
  package->proceName = model.processName();
  package->deviceId = model.sharedudid();
  // Starts from the map the package already has, so entries under other keys survive.
  StringMap values = package->valueMap.value_or(StringMap{});
  values["A1"] = pf::text::format("%lli", static_cast<long long>(model.memSize()));
  values["A2"] = pf::text::format("%lli", static_cast<long long>(model.diskSize()));
  // A missing fact is sent as an empty string, so its key is present in the map either way.
  values["A4"] = model.idfv().value_or("");
  values["A5"] = model.cpuArch().value_or("");
  values["A23"] = model.appVersion().value_or("");
  values["A24"] = model.osVer().value_or("");
  package->valueMap = std::move(values);
  package->type = coldStart ? 1 : 2;

  // The load comes before allSummaryInfos, which reads the records back from the same store. With
  // no records the package is still sent, carrying only the device facts.
  store().loadAllDatas();
  package->summaryInfos = allSummaryInfos();
  {
    // Kept so that an accepted reply can delete exactly these records, whatever the store holds by
    // then.
    pf::MutexLock lock(mutex_);
    uploadingInfo_ = package;
  }
  uploadInfo(package);
}

// Not a plain getter: a call with more than kMaxRecords stored also trims the store.
std::vector<std::shared_ptr<ZodSummaryInfo>> ZodSummaryInfoHandler::allSummaryInfos() {
  std::vector<std::shared_ptr<ZodSummaryInfo>> all = store().getAllDatas();
  // The sort is stable, so records with the same start time keep the order the store gave them.
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) {
    return a && b && a->startTime < b->startTime;
  });
  if (all.size() <= kMaxRecords) return all;
  // With 103 records firstKept is index 3: records 0 to 2 are deleted from the store and 3 to 102
  // are returned.
  const auto firstKept = all.end() - static_cast<std::ptrdiff_t>(kMaxRecords);
  store().deleteDatas(std::vector<std::shared_ptr<ZodSummaryInfo>>(all.begin(), firstKept));
  return std::vector<std::shared_ptr<ZodSummaryInfo>>(firstKept, all.end());
}

// The closure takes the package over, so the records stay alive through the delay even if the
// store drops them.
void ZodSummaryInfoHandler::uploadInfo(std::shared_ptr<ZodUserInfoPackage> package) {
  ZodRuntime::current().deferredWork().after(kSendDelaySeconds, pf::dispatch::globalQueue(), "launch record send",
                                            [this, package = std::move(package)] {
    auto request = ZodRequestPackage::initWithData(ZodModelBase::getDefualtAnaModel(), kCommand, package);
    {
      pf::MutexLock lock(mutex_);
      // Each new package starts with a count of 0, which is what grants it its single retry.
      retryTimes_ = 0;
      reqPkg_ = std::move(request);
    }
    startRequest();
  });
}

// Used for the first send and for the retry. Must be called without mutex_ held, since it and
// generateNetRequest take the lock themselves.
void ZodSummaryInfoHandler::startRequest() {
  uploading_.store(true);
  {
    pf::MutexLock lock(mutex_);
    request_.reset();
  }
  std::shared_ptr<ZodNetRequest> request = generateNetRequest();
  if (!request) {
    // Nothing can be sent: the records stay stored and a later report may
    // try again.
    endAttempt();
    return;
  }
  {
    pf::MutexLock lock(mutex_);
    request_ = request;
  }
  // Outside the lock: a send that cannot start reports its failure at once.
  request->startAsync();
}

std::shared_ptr<ZodNetRequest> ZodSummaryInfoHandler::generateNetRequest() {
  std::shared_ptr<ZodRequestPackage> package = reqPkg();
  if (!package) return nullptr;
  std::optional<std::string> url;
  // Read anew for each request, so a retry goes to the address of the strategy in force at that
  // moment. Without a strategy the address stays unset.
  if (auto strategy = ZodServerStrategy::sharedInstance().localStrategy()) url = strategy->url();
  return ZodNetRequest::initWithUrl(url, package, ZodRuntime::current().existing<ZodSummaryInfoHandler>());
}

// The count is raised before sending, because the outcome can arrive before startRequest returns
// and must already see 1. The flag stays owned and the same request package is sent again.
void ZodSummaryInfoHandler::restartUpload() {
  {
    pf::MutexLock lock(mutex_);
    ++retryTimes_;
  }
  startRequest();
}

void ZodSummaryInfoHandler::finishWithResponse(const std::shared_ptr<ZodResponsePackage>& response,
                                               const std::shared_ptr<ZodRequestPackage>&) {
  // No response ends the attempt at once: there is no retry, the completion is not called and the
  // records stay stored.
  if (!response) {
    consoleLog(kConsoleInfo, "<INFO> Ruzar: server return nil response while reporting events");
    {
      pf::MutexLock lock(mutex_);
      request_.reset();
    }
    endAttempt();
    return;
  }
  if (response->result() != 0) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: Report analytics events FAILED(%i)",
               static_cast<int>(response->result()));
    // A first refusal finds 0 here and restarts; the refusal of the retry finds 1 and gives up,
    // leaving the records for a later report.
    if (retryTimes() != 0) {
      {
        pf::MutexLock lock(mutex_);
        request_.reset();
      }
      endAttempt();
      return;
    }
    restartUpload();
    return;
  }

  // Must happen before endAttempt: once the flag is free, a new report could pack these records
  // again and replace uploadingInfo_.
  if (auto package = uploadingInfo()) cleanUserInfoData(package);
  // A strategy body goes in force (anything else is turned down there).
  if (response->cmd() == kSummaryStrategyCommand) {
    // Done before the completion runs, so a strategy that came with the reply has been processed
    // by then.
    ZodServerStrategy::sharedInstance().processStrategy(response->sBuffer());
  }
  Completion completion;
  {
    pf::MutexLock lock(mutex_);
    request_.reset();
    // Copied out so that it is called without the lock; a completion may then use the getters of
    // this handler.
    completion = completion_;
  }
  consoleLog(0, "Ruzar: Report analytics events SUCCESS");
  // Released before the completion is called, so the completion can itself start a new report.
  endAttempt();
  if (completion) completion(true);
}

void ZodSummaryInfoHandler::failWithResponse(const pf::ErrorPtr& error, const std::shared_ptr<ZodRequestPackage>&) {
  if (error) {
    consoleLog(kConsoleError, "<ERROR> Ruzar: Report analytics events FAILED with error [%s]",
               error->localizedDescription().c_str());
  } else {
    consoleLog(kConsoleError, "<ERROR> Ruzar: Report analytics events FAILED with UNKNOWN error");
  }
  // The retry count is shared with refusals: a refusal followed by a failed exchange also ends
  // here, with the completion told false.
  if (retryTimes() == 0) {
    restartUpload();
    return;
  }
  Completion completion;
  {
    pf::MutexLock lock(mutex_);
    request_.reset();
    completion = completion_;
  }
  endAttempt();
  if (completion) completion(false);
}

bool ZodSummaryInfoHandler::cleanUserInfoData(const std::shared_ptr<ZodUserInfoPackage>& package) {
  if (!package || package->summaryInfos.empty()) return false;
  store().deleteDatas(package->summaryInfos);
  return true;
}

void ZodSummaryInfoHandler::endAttempt() { uploading_.store(false); }

std::shared_ptr<ZodNetRequest> ZodSummaryInfoHandler::request() const {
  pf::MutexLock lock(mutex_);
  return request_;
}

std::shared_ptr<ZodUserInfoPackage> ZodSummaryInfoHandler::uploadingInfo() const {
  pf::MutexLock lock(mutex_);
  return uploadingInfo_;
}

std::shared_ptr<ZodRequestPackage> ZodSummaryInfoHandler::reqPkg() const {
  pf::MutexLock lock(mutex_);
  return reqPkg_;
}

std::uint64_t ZodSummaryInfoHandler::retryTimes() const {
  pf::MutexLock lock(mutex_);
  return retryTimes_;
}

}  // namespace zod
