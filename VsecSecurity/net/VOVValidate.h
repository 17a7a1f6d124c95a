// vsec::VOVValidate — has the authority service validate a pay code. Every
// reply that is a JSON object is also shown in an alert ("验证结果" with the
// reply's "message" and a "确定" button) before success ("status" 0: the
// reply's "data") or failure is decided.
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

class VOVValidate : public HMHTTPRequestModel,
                   public HMHTTPRequestModelDataSource,
                   public HMResponseCheckPolicy {
 public:
  std::optional<HMMutableURLRequest> requestForModel(HMHTTPRequestModel& model) override;
  pf::Value objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) override;

  const std::optional<std::string>& hostURL() const { return hostURL_; }
  void setHostURL(std::optional<std::string> value) { hostURL_ = std::move(value); }
  const std::optional<std::string>& payCode() const { return payCode_; }
  void setPayCode(std::optional<std::string> value) { payCode_ = std::move(value); }

 private:
  std::optional<std::string> hostURL_;
  std::optional<std::string> payCode_;
};

}  // namespace vsec
