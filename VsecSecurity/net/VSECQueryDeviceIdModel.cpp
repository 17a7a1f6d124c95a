/*
 * Builds the signed POST that asks for the status of a device id and reads the reply. The request
 * is filled from this object's own fields; the model passed in is ignored.
 */
#include "VsecSecurity/net/VSECQueryDeviceIdModel.h"

#include "VsecSecurity/net/NSMutableDictionary+VOVAdditional.h"
#include "VsecSecurity/net/internal/VOVServiceReply.h"

namespace vsec {

std::optional<HMMutableURLRequest> VSECQueryDeviceIdModel::requestForModel(HMHTTPRequestModel&) {
  using internal::text;
  pf::Value params = pf::Value::dictionary();
  VOVAdditional::setNonnilObject(params, text(partnerCode_), "partnerCode");
  VOVAdditional::setNonnilObject(params, text(applicationId_), "applicationId");
  VOVAdditional::setNonnilObject(params, text(securityKey_), "securityKey");
  VOVAdditional::setNonnilObject(params, text(sdkType_), "sdkType");
  // Already a pf::Value, so it goes in without text().
  VOVAdditional::setNonnilObject(params, sessionId_, "sessionId");
  VOVAdditional::setNonnilObject(params, text(deviceId_), "deviceId");
  VOVAdditional::setNonnilObject(params, text(fpValues_), "fp");
  return internal::signedPost(hostURL_, "/rest/device/status", params);
}

pf::Value VSECQueryDeviceIdModel::objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) {
  // The order of the keys matters: collecting ends at the first one the reply lacks, so without
  // "simulator" a present "validDid" is not returned either.
  return internal::readDeviceReply(responseString, {"simulator", "validDid"}, error);
}

}  // namespace vsec
