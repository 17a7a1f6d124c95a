// vsec::VOVBindUserModel — binds a business user to this device with the
// authority service: one form field "requestData" holding compact JSON of
// "externalId" (the user id), "deviceId", "appPartner" (the partner code),
// "appId" and "securityKey". userTokenType is held for the caller, not sent.
// Success ("status" 0) gives the reply's "data".
//
// A request model (HMHTTPRequestModel) that is its own data source and
// response-check policy: whoever creates it sets it as both, fills the
// properties and sends it. Unset properties are left out of the request;
// without a default application id and key nothing is sent. A failure is an
// error with the message under the localized-description key. Main thread,
// like every model.
#pragma once

#include <optional>
#include <string>

#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "platform/foundation/Value.h"

namespace vsec {

class VOVBindUserModel : public HMHTTPRequestModel,
                        public HMHTTPRequestModelDataSource,
                        public HMResponseCheckPolicy {
 public:
  std::optional<HMMutableURLRequest> requestForModel(HMHTTPRequestModel& model) override;
  pf::Value objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) override;

  const std::optional<std::string>& hostURL() const { return hostURL_; }
  void setHostURL(std::optional<std::string> value) { hostURL_ = std::move(value); }
  const std::optional<std::string>& userId() const { return userId_; }
  void setUserId(std::optional<std::string> value) { userId_ = std::move(value); }
  const std::optional<std::string>& deviceId() const { return deviceId_; }
  void setDeviceId(std::optional<std::string> value) { deviceId_ = std::move(value); }
  const std::optional<std::string>& partnerCode() const { return partnerCode_; }
  void setPartnerCode(std::optional<std::string> value) { partnerCode_ = std::move(value); }
  const std::optional<std::string>& appId() const { return appId_; }
  void setAppId(std::optional<std::string> value) { appId_ = std::move(value); }
  const std::optional<std::string>& securityKey() const { return securityKey_; }
  void setSecurityKey(std::optional<std::string> value) { securityKey_ = std::move(value); }
  const std::optional<std::string>& userTokenType() const { return userTokenType_; }
  void setUserTokenType(std::optional<std::string> value) { userTokenType_ = std::move(value); }

 private:
  std::optional<std::string> hostURL_;
  std::optional<std::string> userId_;
  std::optional<std::string> deviceId_;
  std::optional<std::string> partnerCode_;
  std::optional<std::string> appId_;
  std::optional<std::string> securityKey_;
  std::optional<std::string> userTokenType_;
};

}  // namespace vsec
