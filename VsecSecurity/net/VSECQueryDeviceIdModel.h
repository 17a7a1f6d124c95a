// vsec::VSECQueryDeviceIdModel — asks the device service whether a stored
// device id is still valid. Success ("status" 1) gives {"simulator",
// "validDid"} (ending at the first value the reply lacks).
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

class VSECQueryDeviceIdModel : public HMHTTPRequestModel,
                              public HMHTTPRequestModelDataSource,
                              public HMResponseCheckPolicy {
 public:
  std::optional<HMMutableURLRequest> requestForModel(HMHTTPRequestModel& model) override;
  pf::Value objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) override;

  const std::optional<std::string>& hostURL() const { return hostURL_; }
  void setHostURL(std::optional<std::string> value) { hostURL_ = std::move(value); }
  const std::optional<std::string>& partnerCode() const { return partnerCode_; }
  void setPartnerCode(std::optional<std::string> value) { partnerCode_ = std::move(value); }
  const std::optional<std::string>& applicationId() const { return applicationId_; }
  void setApplicationId(std::optional<std::string> value) { applicationId_ = std::move(value); }
  const std::optional<std::string>& securityKey() const { return securityKey_; }
  void setSecurityKey(std::optional<std::string> value) { securityKey_ = std::move(value); }
  const std::optional<std::string>& sdkType() const { return sdkType_; }
  void setSdkType(std::optional<std::string> value) { sdkType_ = std::move(value); }
  // A number (nil when unset).
  const pf::Value& sessionId() const { return sessionId_; }
  void setSessionId(pf::Value value) { sessionId_ = std::move(value); }
  const std::optional<std::string>& deviceId() const { return deviceId_; }
  void setDeviceId(std::optional<std::string> value) { deviceId_ = std::move(value); }
  const std::optional<std::string>& fpValues() const { return fpValues_; }
  void setFpValues(std::optional<std::string> value) { fpValues_ = std::move(value); }

 private:
  std::optional<std::string> hostURL_;
  std::optional<std::string> partnerCode_;
  std::optional<std::string> applicationId_;
  std::optional<std::string> securityKey_;
  std::optional<std::string> sdkType_;
  pf::Value sessionId_;
  std::optional<std::string> deviceId_;
  std::optional<std::string> fpValues_;
};

}  // namespace vsec
