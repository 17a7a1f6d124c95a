/*
 * Asks the authority service's algorithm-check endpoint with the device and application details,
 * and reads the reply with the same helpers as VOVBindUserModel. No user id is sent.
 */
#include "VsecSecurity/net/VOVCheckAlgorithmModel.h"

#include "VsecSecurity/net/NSMutableDictionary+VOVAdditional.h"
#include "VsecSecurity/net/internal/VOVServiceReply.h"

namespace vsec {

std::optional<HMMutableURLRequest> VOVCheckAlgorithmModel::requestForModel(HMHTTPRequestModel&) {
  using internal::text;
  pf::Value inner = pf::Value::dictionary();
  VOVAdditional::setNonnilObject(inner, text(deviceId_), "deviceId");
  VOVAdditional::setNonnilObject(inner, text(partnerCode_), "appPartner");
  VOVAdditional::setNonnilObject(inner, text(appId_), "appId");
  VOVAdditional::setNonnilObject(inner, text(securityKey_), "securityKey");
  pf::Value params = pf::Value::dictionary();
  VOVAdditional::setNonnilObject(params, internal::requestData(inner), "requestData");
  return internal::signedPost(hostURL_, "/rest/authority/checknewalgorithm", params);
}

pf::Value VOVCheckAlgorithmModel::objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) {
  // This message is a fixed text that ignores the language setting; it equals the
  // "bindUser_server_error" entry, so a change of wording there must be repeated here.
  return internal::readAuthorityReply(internal::parseReply(responseString), "服务器数据错误", error);
}

}  // namespace vsec
