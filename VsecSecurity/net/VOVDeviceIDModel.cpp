/*
 * Builds the signed POST that sends the fp values and the ids beside them to the device id
 * endpoint, and reads the answer with the shared device reply reader.
 */
#include "VsecSecurity/net/VOVDeviceIDModel.h"

#include "VsecSecurity/net/NSMutableDictionary+VOVAdditional.h"
#include "VsecSecurity/net/internal/VOVServiceReply.h"

namespace vsec {

std::optional<HMMutableURLRequest> VOVDeviceIDModel::requestForModel(HMHTTPRequestModel&) {
  using internal::text;
  pf::Value params = pf::Value::dictionary();
  VOVAdditional::setNonnilObject(params, text(fpValues_), "fp");
  VOVAdditional::setNonnilObject(params, text(partnerCode_), "partnerCode");
  VOVAdditional::setNonnilObject(params, text(applicationId_), "applicationId");
  // Passed as it is, not through text() like its neighbours, so its own type must suit
  // setNonnilObject.
  VOVAdditional::setNonnilObject(params, sessionId_, "sessionId");
  VOVAdditional::setNonnilObject(params, text(securityKey_), "securityKey");
  VOVAdditional::setNonnilObject(params, text(sdkType_), "sdkType");
  return internal::signedPost(hostURL_, "/rest/device/deviceId/v2", params);
}

pf::Value VOVDeviceIDModel::objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) {
  // The raw text goes in unparsed, together with the two reply keys wanted.
  return internal::readDeviceReply(responseString, {"deviceId", "uuid"}, error);
}

}  // namespace vsec
