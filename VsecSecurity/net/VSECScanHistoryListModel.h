// vsec::VSECScanHistoryListModel — one page of scan records from the
// authority service. It carries an identifier paging policy ("scanHistoryId",
// page size 20) but sends its own pageSize and scanHistoryId, always with
// "isBefore" "0"; the reply's "data" goes to the delegate as it is, without
// the list handling.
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

class VSECScanHistoryListModel : public HMHTTPRequestModel,
                                public HMHTTPRequestModelDataSource,
                                public HMResponseCheckPolicy {
 public:
  // Installs the identifier paging policy.
  VSECScanHistoryListModel();

  std::optional<HMMutableURLRequest> requestForModel(HMHTTPRequestModel& model) override;
  pf::Value objectWithResponseString(const std::string& responseString, pf::ErrorPtr* error) override;

  const std::optional<std::string>& hostURL() const { return hostURL_; }
  void setHostURL(std::optional<std::string> value) { hostURL_ = std::move(value); }
  const std::optional<std::string>& deviceId() const { return deviceId_; }
  void setDeviceId(std::optional<std::string> value) { deviceId_ = std::move(value); }
  const std::optional<std::string>& partnerCode() const { return partnerCode_; }
  void setPartnerCode(std::optional<std::string> value) { partnerCode_ = std::move(value); }
  const std::optional<std::string>& appId() const { return appId_; }
  void setAppId(std::optional<std::string> value) { appId_ = std::move(value); }
  int pageSize() const { return pageSize_; }
  void setPageSize(int value) { pageSize_ = value; }
  const std::optional<std::string>& scanHistoryId() const { return scanHistoryId_; }
  void setScanHistoryId(std::optional<std::string> value) { scanHistoryId_ = std::move(value); }
  const std::optional<std::string>& userId() const { return userId_; }
  void setUserId(std::optional<std::string> value) { userId_ = std::move(value); }

 private:
  std::optional<std::string> hostURL_;
  std::optional<std::string> deviceId_;
  std::optional<std::string> partnerCode_;
  std::optional<std::string> appId_;
  int pageSize_ = 0;
  std::optional<std::string> scanHistoryId_;
  std::optional<std::string> userId_;
};

}  // namespace vsec
