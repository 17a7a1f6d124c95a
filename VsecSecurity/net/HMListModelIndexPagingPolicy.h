// vsec::HMListModelIndexPagingPolicy — pages a list model by page number
// (from 1): load and reload ask for page 1, the next page for the current
// one + 1, the previous for the current one - 1 but never below 1. The
// number travels under "pageIndex", the size under "pageSize". The current
// page moves only when a list result was handled. Used with its model on the
// main thread.
#pragma once

#include <cstdint>

#include "VsecSecurity/net/HMHTTPRequestModel.h"

namespace vsec {

class HMListModelIndexPagingPolicy : public HMHTTPListModelPagingPolicy {
 public:
  static constexpr std::int64_t kDefaultPageSize = 20;

  pf::Value pagingParamsForRequest(HMHTTPRequestModel& model) override;
  void didModelFinished(HMHTTPRequestModel& model) override;
  bool hasNextPage(HMHTTPRequestModel& model) override;

  std::int64_t pageSize() const { return pageSize_; }
  void setPageSize(std::int64_t size) { pageSize_ = size; }
  std::int64_t currentPageIndex() const { return currentPageIndex_; }
  void setCurrentPageIndex(std::int64_t index) { currentPageIndex_ = index; }

 private:
  std::int64_t pageSize_ = kDefaultPageSize;
  std::int64_t currentPageIndex_ = 0;
  std::int64_t requestIndex_ = 0;
};

}  // namespace vsec
