/*
 * Pages by number with two counters: pagingParamsForRequest sets requestIndex_, and
 * didModelFinished makes it the current page. Until that report currentPageIndex_ stays put, so
 * asking for the next page again gives the same number.
 */
#include "VsecSecurity/net/HMListModelIndexPagingPolicy.h"

namespace vsec {

pf::Value HMListModelIndexPagingPolicy::pagingParamsForRequest(HMHTTPRequestModel& model) {
  switch (model.operation()) {
    case kHMListOperationLoad:
    case kHMListOperationReload:
      requestIndex_ = 1;
      break;
    case kHMListOperationNextPage:
      requestIndex_ = currentPageIndex_ + 1;
      break;
    case kHMListOperationPreviousPage:
      requestIndex_ = currentPageIndex_ >= 2 ? currentPageIndex_ - 1 : 1;
      break;
    default:
      break;
  }
  return pf::Value::dictionary({{"pageIndex", requestIndex_}, {"pageSize", pageSize_}});
}

void HMListModelIndexPagingPolicy::didModelFinished(HMHTTPRequestModel&) { currentPageIndex_ = requestIndex_; }

bool HMListModelIndexPagingPolicy::hasNextPage(HMHTTPRequestModel& model) {
  // With pageSize_ 20, a response of 20 items means more may follow; 19 end the list.
  return static_cast<std::int64_t>(model.lastResponseList().count()) >= pageSize_;
}

}  // namespace vsec
