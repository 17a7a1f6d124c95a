// vsec::VSECDevice — the installation's device id: taken from storage
// (VOVDeviceIdUtils), made locally in test mode, or requested from the
// security service with the RSA-encrypted device fingerprint; a stored id is
// refreshed in the background. It also asks the service about the current id.
//
// Completions of requestDeviceId are always delivered by an asynchronous
// dispatch to the main queue, followed by the notification
// "VSECNotifacationRequestDeviceIdCompletion". The fingerprint is built and
// encrypted on a global queue; the request is sent from the main thread.
//
// The one instance lives in vsec::VsecRuntime; the class operations forward
// to it. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VsecSecurity/net/HMHTTPRequestModel.h"
#include "VsecSecurity/tsc/identity/VSECDeviceIdInfo.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace vsec {

class VOVDeviceIDModel;
class VSECQueryDeviceIdModel;
class VOVRetryPolicy;

inline constexpr const char* VSECNotifacationRequestDeviceIdCompletion = "VSECNotifacationRequestDeviceIdCompletion";
// The host key of the local device id (test mode).
inline constexpr const char* kVSECLocalDeviceIdHost = "ZAVUVI_LOCAL_GUID";

class VSECDevice : public HMHTTPRequestModelDelegate, public std::enable_shared_from_this<VSECDevice> {
  struct Tag {};

 public:
  using DeviceIdCompletionBlock =
      std::function<void(const std::optional<std::string>& deviceId, const pf::ErrorPtr& error)>;
  using QueryCompletionBlock =
      std::function<void(const std::optional<VSECDeviceIdInfo>& info, const pf::ErrorPtr& error)>;

  // ---- class operations ----
  static std::shared_ptr<VSECDevice> sharedInstance();
  static void destory();
  static void requestDeviceId(DeviceIdCompletionBlock block);
  static void cancelRequestDeviceId();
  static void queryDeviceId(QueryCompletionBlock block);
  static void cancelQueryDeviceId();
  // The current device id; nothing until known.
  static std::optional<std::string> deviceId();
  // With both "deviceId" and "uuid": makes the id current and stores the
  // record under the context's host URL (the storage's answer); else false.
  static bool updateDeviceId(const pf::Value& record);

  explicit VSECDevice(Tag);
  ~VSECDevice() override;
  VSECDevice(const VSECDevice&) = delete;
  VSECDevice& operator=(const VSECDevice&) = delete;

  // ---- the instance's operations (the class operations forward here) ----
  void requestDeviceIdWithBlock(DeviceIdCompletionBlock block);
  void cancelDeviceIdRequest();
  void queryDeviceIdWithBlock(QueryCompletionBlock block);
  void cancelQuery();
  const std::optional<std::string>& currentDeviceId() const { return deviceId_; }
  bool update(const pf::Value& record);
  // Sends the background refresh of a stored id.
  void requestDeviceIdInBackground();
  // Delivers a device-id outcome on the main queue (always asynchronously).
  void requestDeviceIdCompletion(const std::optional<std::string>& deviceId, const pf::ErrorPtr& error);
  // The local id of test mode: the stored one, else a new one stored now.
  std::string generateUUID();

  void modelDidRequestFinished(HMHTTPRequestModel& model, const pf::Value& result) override;
  void modelDidRequestFailed(HMHTTPRequestModel& model, const pf::ErrorPtr& error) override;

  const pf::Value& storageParamsDict() const { return storageParamsDict_; }
  const std::shared_ptr<VOVRetryPolicy>& retryPolicy() const { return retryPolicy_; }

 private:
  std::shared_ptr<VOVDeviceIDModel> makeDeviceIdModel();
  // Fills `model`, builds and encrypts the fingerprint on a global queue and
  // sends the model from the main thread.
  void sendDeviceIdModel(const std::shared_ptr<VOVDeviceIDModel>& model);
  // Decrypts the reply's members and stores the record; the new id, or
  // nothing when the reply holds no usable id.
  std::optional<std::string> storeReply(const pf::Value& result, const std::optional<std::string>& host);
  static void fillCommon(const pf::Value& context, std::optional<std::string>& hostURL,
                         std::optional<std::string>& sdkType, std::optional<std::string>& partnerCode,
                         std::optional<std::string>& applicationId, pf::Value& sessionId);

  std::shared_ptr<VOVDeviceIDModel> deviceIdModel_;
  std::shared_ptr<VOVDeviceIDModel> bgDeviceIdModel_;
  DeviceIdCompletionBlock deviceIdCompletionBlock_;
  std::shared_ptr<VSECQueryDeviceIdModel> queryDeviceIdModel_;
  QueryCompletionBlock queryDeviceIdCompletionBlock_;
  std::shared_ptr<VOVRetryPolicy> retryPolicy_;
  std::optional<std::string> deviceId_;
  pf::Value storageParamsDict_;
  // Bumped by every send and cancel of a model: a fingerprint finished for
  // an older number belongs to a request that was cancelled or replaced.
  std::uint64_t deviceIdGeneration_ = 0;
  std::uint64_t bgGeneration_ = 0;
  std::uint64_t queryGeneration_ = 0;
};

}  // namespace vsec
