// vsec::SGDTSCScanedHistoryKit — pages of a user's earlier scans from the
// security service ("/rest/authority/getScanHistory"), anchored at a record
// id ("scanHistoryId": the page holds the records after it; none for the
// first page).
//
// One shared kit (held by the VsecRuntime) with one model and one pending
// block: a new request replaces the block and the request in flight. The
// block gets exactly one of error and list: the request's own error, or the
// answer's dictionary members as records in the answer's order (other
// members skipped; an answer that is no array gives an empty list). With no
// service to ask (no host URL or signing key) nothing is sent and the block
// gets the "reader_scanedFailed" error on the next turn.
//
// Main thread only: requests, the model's callbacks and the block.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "VsecSecurity/net/VSECScanHistoryListModel.h"
#include "VsecSecurity/tsc/codes/SGDTSCScanedHistoryData.h"
#include "platform/foundation/Error.h"

namespace vsec {

class SGDTSCScanedHistoryKit : public HMHTTPRequestModelDelegate,
                               public std::enable_shared_from_this<SGDTSCScanedHistoryKit> {
 public:
  using HistoryList = std::vector<SGDTSCScanedHistoryDataPtr>;
  using CompletionBlock = std::function<void(pf::ErrorPtr, std::optional<HistoryList>)>;

  static std::shared_ptr<SGDTSCScanedHistoryKit> sharedInstance();
  // The shared kit's request.
  static void getScanedHistoryByHistoryIdShared(const std::optional<std::string>& historyId,
                                                const std::optional<std::string>& scanUserId,
                                                int pageSize, CompletionBlock completion);

  void getScanedHistoryByHistoryId(const std::optional<std::string>& historyId,
                                   const std::optional<std::string>& scanUserId, int pageSize,
                                   CompletionBlock completion);

  // The records of an answer (see above).
  static HistoryList historyDataWithJson(const pf::Value& json);

  const std::shared_ptr<VSECScanHistoryListModel>& historyModel() const { return historyModel_; }
  const CompletionBlock& completionBlock() const { return completionBlock_; }
  void setCompletionBlock(CompletionBlock block) { completionBlock_ = std::move(block); }

  void modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) override;
  void modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr& error) override;

 private:
  std::shared_ptr<VSECScanHistoryListModel> historyModel_;
  CompletionBlock completionBlock_;
  // The last request sent nothing; its failure is on its way.
  bool unsentFailurePending_ = false;
};

}  // namespace vsec
