/*
 * Turns a history request into one call on a reused list model, and the model's answer into
 * records for the caller's block. A request stores the block, fills the model from the current
 * contexts and sends; the outcome returns through the two delegate methods, which read the stored
 * block. unsentFailurePending_ ties a request that did not start to the failure queued for the
 * next main-queue turn.
 */
#include "VsecSecurity/tsc/codes/SGDTSCScanedHistoryKit.h"

#include "VsecSecurity/runtime/VsecRuntime.h"
#include "VsecSecurity/tsc/codes/SGDTSCCode.h"
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/SequenceChecker.h"

namespace vsec {

std::shared_ptr<SGDTSCScanedHistoryKit> SGDTSCScanedHistoryKit::sharedInstance() {
  return VsecRuntime::current().shared<SGDTSCScanedHistoryKit>(
      [] { return std::make_shared<SGDTSCScanedHistoryKit>(); });
}

void SGDTSCScanedHistoryKit::getScanedHistoryByHistoryIdShared(const std::optional<std::string>& historyId,
                                                               const std::optional<std::string>& scanUserId,
                                                               int pageSize, CompletionBlock completion) {
  sharedInstance()->getScanedHistoryByHistoryId(historyId, scanUserId, pageSize, std::move(completion));
}

void SGDTSCScanedHistoryKit::getScanedHistoryByHistoryId(const std::optional<std::string>& historyId,
                                                         const std::optional<std::string>& scanUserId,
                                                         int pageSize, CompletionBlock completion) {
  PF_DCHECK_ON_MAIN_THREAD();
  completionBlock_ = std::move(completion);
  // Built on the first request and kept for later ones. The model is its own data source and
  // response check policy; the kit only hears the outcome as its delegate.
  if (!historyModel_) {
    historyModel_ = std::make_shared<VSECScanHistoryListModel>();
    historyModel_->setDataSource(historyModel_);
    historyModel_->setResponseCheckPolicy(historyModel_);
    historyModel_->setDelegate(shared_from_this());
  }
  // Read again for each request, so the reused model follows a changed host, partner code or app
  // id.
  internal::CodeSources& sources = internal::CodeSources::current();
  const pf::Value security = sources.securityContext();
  historyModel_->setHostURL(internal::contextText(sources.tscContext(), "SGDTSCContextHostURL"));
  historyModel_->setDeviceId(sources.deviceId());
  historyModel_->setPartnerCode(internal::contextText(security, "VSECSecurityContextPartnerCodeKey"));
  historyModel_->setAppId(internal::contextText(security, "VSECSecurityContextAppId"));
  historyModel_->setUserId(scanUserId);
  historyModel_->setPageSize(pageSize);
  historyModel_->setScanHistoryId(historyId);
  historyModel_->sendRequest();
  unsentFailurePending_ = !historyModel_->isLoading();
  if (!unsentFailurePending_) return;
  // Without a service to ask (no host URL, no signing key) nothing was sent
  // and nothing would ever answer: the caller hears the failure next turn.
  std::weak_ptr<SGDTSCScanedHistoryKit> weakSelf = weak_from_this();
  pf::dispatch::async(pf::dispatch::mainQueue(), [weakSelf] {
    auto self = weakSelf.lock();
    // A later request that did start has cleared the flag, so the old failure cannot reach its
    // block. Two unsent requests in one turn queue two tasks: the first clears the flag and calls
    // the newest block, the second stops here.
    if (!self || !self->unsentFailurePending_) return;
    self->unsentFailurePending_ = false;
    if (CompletionBlock block = self->completionBlock_) block(SGDTSCScanFailedError(), std::nullopt);
  });
}

SGDTSCScanedHistoryKit::HistoryList SGDTSCScanedHistoryKit::historyDataWithJson(const pf::Value& json) {
  HistoryList list;
  if (!json.isArray()) return list;
  for (std::size_t i = 0; i < json.count(); ++i) {
    const pf::Value member = json.at(i);
    if (member.isDictionary()) list.push_back(SGDTSCScanedHistoryData::withJson(member));
  }
  return list;
}

void SGDTSCScanedHistoryKit::modelDidRequestFinished(HMHTTPRequestModel&, const pf::Value& result) {
  // Holds the kit while the block runs, in case the block drops the last other reference. The
  // block is called through a local copy because it may start a request that replaces
  // completionBlock_.
  auto keepAlive = weak_from_this().lock();
  if (CompletionBlock block = completionBlock_) block(nullptr, historyDataWithJson(result));
}

void SGDTSCScanedHistoryKit::modelDidRequestFailed(HMHTTPRequestModel&, const pf::ErrorPtr& error) {
  auto keepAlive = weak_from_this().lock();
  // A missing error is replaced, so the block never receives null for both error and list.
  if (CompletionBlock block = completionBlock_) block(error ? error : SGDTSCScanFailedError(), std::nullopt);
}

}  // namespace vsec
