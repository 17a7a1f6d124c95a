/*
 * Fetches scan history through one reused request model and hands the outcome to a stored
 * completion block. A call stores its block, fills the model from the code sources and sends it;
 * the model then reports to one of the two delegate methods, which passes on a list or an error.
 * Model and block are shared between calls, so a second call made before the first answer replaces
 * the first one's block.
 */
#include "VsecSecurity/tsc/SGDTSCScanedHistoryKit.h"

#include "VsecSecurity/tsc/VsecRuntime.h"
#include "VsecSecurity/tsc/internal/CodeSources.h"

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
  completionBlock_ = std::move(completion);
  if (!historyModel_) {
    historyModel_ = std::make_shared<VSECScanHistoryListModel>();
    historyModel_->setDataSource(historyModel_);
    historyModel_->setResponseCheckPolicy(historyModel_);
    // shared_from_this() throws unless a shared_ptr owns the kit, so fetch only through such an
    // instance.
    historyModel_->setDelegate(shared_from_this());
  }
  internal::CodeSources& sources = internal::CodeSources::current();
  const pf::Value security = sources.securityContext();
  // Read afresh at each call, so a changed host, device id or context reaches the next request
  // although the model is reused.
  historyModel_->setHostURL(internal::contextText(sources.tscContext(), "SGDTSCContextHostURL"));
  historyModel_->setDeviceId(sources.deviceId());
  historyModel_->setPartnerCode(internal::contextText(security, "VSECSecurityContextPartnerCodeKey"));
  historyModel_->setAppId(internal::contextText(security, "VSECSecurityContextAppId"));
  historyModel_->setUserId(scanUserId);
  historyModel_->setPageSize(pageSize);
  historyModel_->setScanHistoryId(historyId);
  historyModel_->sendRequest();
}

SGDTSCScanedHistoryKit::HistoryList SGDTSCScanedHistoryKit::historyDataWithJson(const pf::Value& json) {
  HistoryList list;
  // An answer that is no array becomes an empty list, which the block sees as a success without
  // entries.
  if (!json.isArray()) return list;
  for (std::size_t i = 0; i < json.count(); ++i) {
    const pf::Value member = json.at(i);
    if (member.isDictionary()) list.push_back(SGDTSCScanedHistoryData::withJson(member));
  }
  return list;
}

void SGDTSCScanedHistoryKit::modelDidRequestFinished(HMHTTPRequestModel&, const pf::Value& result) {
  // Keeps the kit alive until the block returns, even if the block drops the last other reference.
  auto keepAlive = weak_from_this().lock();
  // Called through a copy, because the block may start the next fetch, which overwrites
  // completionBlock_.
  if (CompletionBlock block = completionBlock_) block(nullptr, historyDataWithJson(result));
}

void SGDTSCScanedHistoryKit::modelDidRequestFailed(HMHTTPRequestModel&, const pf::ErrorPtr& error) {
  auto keepAlive = weak_from_this().lock();
  if (CompletionBlock block = completionBlock_) {
    // The error is never null here, and nullopt tells a failure from an empty history.
    block(error ? error : pf::Error::withMessage("", 100, "服务器数据错误"), std::nullopt);
  }
}

}  // namespace vsec
