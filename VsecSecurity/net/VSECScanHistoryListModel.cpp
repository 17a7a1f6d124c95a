/*
 * Builds the signed POST for one page of scan records and turns the authority service's reply into
 * the result or an error. The paging policy set up in the constructor and the page fields sent in
 * the request are separate: the policy's page size does not reach pageSize_.
 */
#include "VsecSecurity/net/VSECScanHistoryListModel.h"

#include "VsecSecurity/net/HMListModelIdentifierPagingPolicy.h"
#include "VsecSecurity/net/NSMutableDictionary+VOVAdditional.h"
#include "VsecSecurity/net/internal/VOVServiceReply.h"

namespace vsec {

VSECScanHistoryListModel::VSECScanHistoryListModel() {
  auto policy = std::make_shared<HMListModelIdentifierPagingPolicy>();
  policy->setIdentifierKeyName(std::string("scanHistoryId"));
  policy->setPageSize(20);
  setPagingPolicy(policy);
}

std::optional<HMMutableURLRequest> VSECScanHistoryListModel::requestForModel(HMHTTPRequestModel&) {
  using internal::text;
  pf::Value params = pf::Value::dictionary();
  VOVAdditional::setNonnilObject(params, text(deviceId_), "deviceId");
  VOVAdditional::setNonnilObject(params, text(partnerCode_), "partnerCode");
  VOVAdditional::setNonnilObject(params, text(appId_), "appId");
  // An int is never unset, so this parameter is sent even when nobody chose a size, then as 0.
  VOVAdditional::setNonnilObject(params, pf::Value(pageSize_), "pageSize");
  VOVAdditional::setNonnilObject(params, text(scanHistoryId_), "scanHistoryId");
  // Sent as the string "0", not as a number.
  VOVAdditional::setNonnilObject(params, pf::Value("0"), "isBefore");
  VOVAdditional::setNonnilObject(params, text(userId_), "userId");
  return internal::signedPost(hostURL_, "/rest/authority/getScanHistory", params);
}

pf::Value VSECScanHistoryListModel::objectWithResponseString(const std::string& responseString,
                                                             pf::ErrorPtr* error) {
  // The Chinese text means "server data error".
  return internal::readAuthorityReply(internal::parseReply(responseString), "服务器数据错误", error);
}

}  // namespace vsec
