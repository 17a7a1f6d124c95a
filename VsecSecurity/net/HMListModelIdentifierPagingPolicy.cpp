/*
 * Turns a list model's operation into request parameters that page by item identifier.
 * pagingParamsForRequest reads an edge item of the last response into requestIdentifier_, and
 * didModelFinished copies that to currentPageIdentifier_, which therefore stays behind until a
 * finish is reported. hasNextPage judges by the size of the last response alone.
 */
#include "VsecSecurity/net/HMListModelIdentifierPagingPolicy.h"

#include "platform/foundation/Object.h"

namespace vsec {
namespace {

std::string identifierOf(const pf::Value& item) {
  auto identifying = std::dynamic_pointer_cast<HMListItemIdentifying>(item.object());
  return identifying ? identifying->identifierForInstance(item) : std::string();
}

}  // namespace

pf::Value HMListModelIdentifierPagingPolicy::pagingParamsForRequest(HMHTTPRequestModel& model) {
  // Reset first, so that an identifier from an earlier request is not sent again when the last
  // response is empty.
  requestIdentifier_ = std::string();
  const pf::Value last = model.lastResponseList();
  switch (model.operation()) {
    case kHMListOperationLoad:
    case kHMListOperationReload:
      otherParams_ = pf::Value();
      break;
    case kHMListOperationNextPage:
      if (last.count() > 0) requestIdentifier_ = identifierOf(last.at(last.count() - 1));
      otherParams_ = pf::Value::dictionary({{"isBefore", "0"}});
      break;
    case kHMListOperationPreviousPage:
      if (last.count() > 0) requestIdentifier_ = identifierOf(last.at(0));
      otherParams_ = pf::Value::dictionary({{"isBefore", "1"}});
      break;
    default:
      break;
  }

  pf::Value params = pf::Value::dictionary();
  if (identifierKeyName_ && requestIdentifier_) params.set(*identifierKeyName_, *requestIdentifier_);
  params.set("pageSize", pageSize_);
  if (otherParams_.isDictionary()) {
    // Copied last, so an entry in otherParams_ replaces an identifier or "pageSize" of the same
    // name.
    for (const std::string& key : otherParams_.keys()) params.set(key, otherParams_.get(key));
  }
  return params;
}

void HMListModelIdentifierPagingPolicy::didModelFinished(HMHTTPRequestModel&) {
  currentPageIdentifier_ = requestIdentifier_;
}

bool HMListModelIdentifierPagingPolicy::hasNextPage(HMHTTPRequestModel& model) {
  return static_cast<std::int64_t>(model.lastResponseList().count()) >= pageSize_;
}

}  // namespace vsec
