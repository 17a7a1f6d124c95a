// vsec::HMListModelIdentifierPagingPolicy — pages a list model by item
// identifier: the next page is asked for after the last item of the last
// page ("isBefore" "0"), the previous one before its first item ("isBefore"
// "1"); load and reload ask without an identifier. The identifier travels
// under identifierKeyName, the page size under "pageSize".
//
// List items name their identifier by implementing HMListItemIdentifying
// (an item that does not gives the empty text). Used with its model on the
// main thread.
#pragma once

#include <cstdint>
#include <string>

#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "platform/foundation/Value.h"

namespace vsec {

// Implemented by list items (pf::Object subclasses) used with this policy.
class HMListItemIdentifying {
 public:
  virtual ~HMListItemIdentifying() = default;
  // The identifier of `instance` (the item itself is passed).
  virtual std::string identifierForInstance(const pf::Value& instance) const = 0;
};

class HMListModelIdentifierPagingPolicy : public HMHTTPListModelPagingPolicy {
 public:
  static constexpr std::int64_t kDefaultPageSize = 20;

  pf::Value pagingParamsForRequest(HMHTTPRequestModel& model) override;
  void didModelFinished(HMHTTPRequestModel& model) override;
  bool hasNextPage(HMHTTPRequestModel& model) override;

  std::int64_t pageSize() const { return pageSize_; }
  void setPageSize(std::int64_t size) { pageSize_ = size; }
  const std::optional<std::string>& identifierKeyName() const { return identifierKeyName_; }
  void setIdentifierKeyName(std::optional<std::string> name) { identifierKeyName_ = std::move(name); }
  // A dictionary, or nil.
  const pf::Value& otherParams() const { return otherParams_; }
  void setOtherParams(pf::Value params) { otherParams_ = std::move(params); }
  const std::optional<std::string>& currentPageIdentifier() const { return currentPageIdentifier_; }
  void setCurrentPageIdentifier(std::optional<std::string> id) { currentPageIdentifier_ = std::move(id); }
  const std::optional<std::string>& requestIdentifier() const { return requestIdentifier_; }
  void setRequestIdentifier(std::optional<std::string> id) { requestIdentifier_ = std::move(id); }

 private:
  std::int64_t pageSize_ = kDefaultPageSize;
  std::optional<std::string> identifierKeyName_;
  pf::Value otherParams_;
  std::optional<std::string> currentPageIdentifier_;
  std::optional<std::string> requestIdentifier_;
};

}  // namespace vsec
