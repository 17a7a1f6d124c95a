// sim::SecurityService — the security service stand-in: HTTPS on loopback
// with a server certificate from its own run-time CA (trust ca() to reach it
// verified), and the seven POST routes of the device service
// ("/rest/device/...", "status" 1 on success, "errorMessage" on failure) and
// the authority service ("/rest/authority/...", "status" 0 on success,
// "message" on failure, the result under "data").
//
// Each request is checked as the service does: the signature
// (SecuritySignatureChecker: the key by the app id before the colon, the
// time within ±5 minutes of pf::Clock, the text rebuilt from the decoded
// body), the fields its path requires (non-empty), and for "userbind" and
// "checknewalgorithm" the one field "requestData" holding a JSON object with
// the fields the path requires inside. A refused request gets the service's
// failure reply with the reason. Every request is recorded with its verdict.
//
// Fault switches per path change the reply of an accepted request (or hold
// or drop the connection). App ids and keys are set per test. The server
// serves on its own threads; every method may be called from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "sim/security/DeviceService.h"
#include "sim/security/ScanCodeStandIn.h"
#include "sim/security/SecuritySignatureChecker.h"
#include "platform/foundation/Mutex.h"

namespace sim {

class SecurityService {
 public:
  static constexpr const char* kDeviceIdPath = "/rest/device/deviceId/v2";
  static constexpr const char* kDeviceStatusPath = "/rest/device/status";
  static constexpr const char* kUserBindPath = "/rest/authority/userbind";
  static constexpr const char* kScanHistoryPath = "/rest/authority/getScanHistory";
  static constexpr const char* kCheckAlgorithmPath = "/rest/authority/checknewalgorithm";
  static constexpr const char* kValidatePath = "/rest/authority/validatedccode";
  static constexpr const char* kCheckScanCodePath = "/rest/authority/qrcodeSecurityvalidate";
  // The seven paths above.
  static const std::vector<std::string>& paths();
  static bool isDevicePath(const std::string& path);

  enum class Fault {
    None,
    FailureWithMessage,     // the failure status with a message
    FailureWithoutMessage,  // the failure status alone
    StatusAsText,           // the success reply with its status as text
    NotJSON,                // a body that is no JSON
    JSONArray,              // a JSON array instead of an object
    ServerErrorWithJSON,    // HTTP 500 with a JSON failure reply
    DelayPastTimeout,       // answers only after 25 s (past the client's 20 s)
    DropConnection,         // closes the connection mid-reply
    UndecryptableFields,    // device ids that do not decrypt (device routes with keys)
  };
  // The message of FailureWithMessage and ServerErrorWithJSON.
  static constexpr const char* kFaultMessage = "服务暂不可用";

  struct Checked {
    std::string path;
    bool accepted = false;
    std::string reason;                   // why it was refused ("" when accepted)
    SecuritySignatureChecker::Fields fields;  // the decoded body fields
  };

  // On an ephemeral port; throws when none can be bound.
  static std::unique_ptr<SecurityService> start();
  ~SecurityService();
  SecurityService(const SecurityService&) = delete;
  SecurityService& operator=(const SecurityService&) = delete;

  // "https://127.0.0.1:<port>": the host URL of both services.
  std::string baseURL() const;
  const IdentityPtr& ca() const { return ca_; }
  HttpServer& server() { return *server_; }

  void setKey(const std::string& appId, const std::string& appKey) { checker_.setKey(appId, appKey); }
  void removeKey(const std::string& appId) { checker_.removeKey(appId); }
  // The signature check (freshness window, clock offset).
  SecuritySignatureChecker& checker() { return checker_; }

  // The whole reply text of `path` for an accepted request, in place of the
  // built-in success reply ("" puts the built-in one back).
  void setReply(const std::string& path, std::string body);
  void setFault(const std::string& path, Fault fault);
  void clearFaults();

  // The device routes' keys, installations and fingerprints.
  DeviceService& device() { return device_; }
  // The scanned-code check's verdicts and the users' scan histories.
  ScanCodeStandIn& scan() { return scan_; }

  std::vector<Checked> checked() const;
  std::vector<RecordedRequest> requests() const { return server_->requests(); }
  bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const {
    return server_->waitForRequests(count, timeout);
  }

 private:
  SecurityService() = default;
  Reply answer(const std::string& path, const RecordedRequest& request);
  std::string successReply(const std::string& path, const SecuritySignatureChecker::Fields& fields)
      PF_REQUIRES(mutex_);

  IdentityPtr ca_;
  std::unique_ptr<HttpServer> server_;
  SecuritySignatureChecker checker_;
  DeviceService device_;
  ScanCodeStandIn scan_;
  mutable pf::Mutex mutex_;
  std::map<std::string, std::string> replies_ PF_GUARDED_BY(mutex_);
  std::map<std::string, Fault> faults_ PF_GUARDED_BY(mutex_);
  std::vector<Checked> checked_ PF_GUARDED_BY(mutex_);
  std::uint64_t issued_ PF_GUARDED_BY(mutex_) = 0;
};

}  // namespace sim
