/*
 * Builds the signed POST that has the authority service validate a scanned QR code, and turns the
 * reply text into a value or an error. The ids and the code go through setNonnilObject, so an
 * unset one is left out of the parameters.
 */
#include "VsecSecurity/net/VOVCheckScanCodeModel.h"

#include "VsecSecurity/net/NSMutableDictionary+VOVAdditional.h"
#include "VsecSecurity/net/internal/VOVServiceReply.h"

namespace vsec {

std::optional<HMMutableURLRequest> VOVCheckScanCodeModel::requestForModel(HMHTTPRequestModel&) {
  using internal::text;
  pf::Value params = pf::Value::dictionary();
  VOVAdditional::setNonnilObject(params, text(deviceId_), "deviceId");
  VOVAdditional::setNonnilObject(params, text(partnerCode_), "partnerCode");
  VOVAdditional::setNonnilObject(params, text(appId_), "appId");
  VOVAdditional::setNonnilObject(params, text(qrCode_), "qrCode");
  VOVAdditional::setNonnilObject(params, text(userId_), "userId");
  return internal::signedPost(hostURL_, "/rest/authority/qrcodeSecurityvalidate", params);
}

pf::Value VOVCheckScanCodeModel::objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) {
  // This error text is fixed, whereas VOVValidate looks its own up in a localization table.
  return internal::readAuthorityReply(internal::parseReply(responseString), "服务器数据错误", error);
}

}  // namespace vsec
