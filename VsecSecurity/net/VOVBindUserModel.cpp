/*
 * Builds the signed post that binds a user to a device, and reads the service's answer. The
 * model's own fields are gathered in an inner dictionary, which is packed into the single field
 * that is posted.
 */
#include "VsecSecurity/net/VOVBindUserModel.h"

#include "VsecSecurity/net/NSMutableDictionary+VOVAdditional.h"
#include "VsecSecurity/net/VOVBaseLocalization.h"
#include "VsecSecurity/net/internal/VOVServiceReply.h"

namespace vsec {

std::optional<HMMutableURLRequest> VOVBindUserModel::requestForModel(HMHTTPRequestModel&) {
  using internal::text;
  pf::Value inner = pf::Value::dictionary();
  // Each setter call skips an unset value, so its key is absent and not sent as null.
  VOVAdditional::setNonnilObject(inner, text(userId_), "externalId");
  VOVAdditional::setNonnilObject(inner, text(deviceId_), "deviceId");
  VOVAdditional::setNonnilObject(inner, text(partnerCode_), "appPartner");
  VOVAdditional::setNonnilObject(inner, text(appId_), "appId");
  VOVAdditional::setNonnilObject(inner, text(securityKey_), "securityKey");
  pf::Value params = pf::Value::dictionary();
  VOVAdditional::setNonnilObject(params, internal::requestData(inner), "requestData");
  return internal::signedPost(hostURL_, "/rest/authority/userbind", params);
}

pf::Value VOVBindUserModel::objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) {
  // The message is looked up for every reply, so it follows the language in force then.
  return internal::readAuthorityReply(internal::parseReply(responseString),
                                      VOVBaseLocalization::localizationString("bindUser_server_error"), error);
}

}  // namespace vsec
