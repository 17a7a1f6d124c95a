// sim::AuthService — the authorisation service as a local stand-in, over
// HTTPS (a certificate from a test CA made at run time, or a self-signed or
// other-host one to show that clients refuse them) or plain HTTP.
//
// Routes, all POST with a form body, under the base path (baseURL()):
//   v1/config, v1/getPush, v1/getDeviceAlias, v1/modifyDeviceAlias,
//   v1/listByDevice; under the REST prefix that the configuration announces
//   (restPrefix()): /v1/preAuth, /v1/auth, /v1/bind, /v1/unbind, /v1/accept,
//   /v1/refuse, /v1/isBound, /v1/getRefDevicesByAccount; and the code-decoding
//   URL (validateURL()).
// Every request is checked with the service's own code: the signature
// (sim::SecuritySignatureChecker: the signed text rebuilt from the decoded
// form and the date header, the app id's key), the exact field set of the
// route, the JSON object in "data" / "requestData", a six-digit "otp".
// A refusal is a reply {status != 0, message}. Replies are {status, message,
// data} with status 0 on success (the text "0" for getRefDevicesByAccount).
//
// It keeps device bindings, aliases, pending confirmations and the
// authorisation codes a test issues; /validate maps a code (plus its time
// text) back to the Base64 "externalId". Every request is recorded; each
// route has fault switches. Serves on its own threads; everything here may
// be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/HttpServer.h"
#include "sim/TestCertificates.h"
#include "sim/authservice/DeviceCodeCheck.h"

namespace sim {

class AuthService {
 public:
  enum class Certificate { Trusted, SelfSigned, OtherHost };
  struct Options {
    bool tls = true;
    Certificate certificate = Certificate::Trusted;
    int port = 0;  // 0: an ephemeral one
  };
  enum class StatusForm { Number, Text, Missing };
  // Per route ("v1/config", "/v1/auth", "validate", ...).
  struct RouteFault {
    std::optional<std::int64_t> status;   // refuse with this status ...
    std::optional<std::string> message;   // ... and message
    StatusForm statusForm = StatusForm::Number;
    bool notJSON = false;                 // a body that is no JSON
    std::optional<std::string> contentType;
    bool http500 = false;
    std::chrono::milliseconds delay{0};
    bool dropConnection = false;
    bool noAnswer = false;                // held until the service stops
    std::optional<std::string> body;      // this exact JSON body instead
  };
  struct Received {
    std::string route;
    std::vector<std::pair<std::string, std::string>> fields;  // decoded, in order
    bool accepted = false;
    std::string reason;  // why it was refused
  };

  static std::unique_ptr<AuthService> start(Options options);
  static std::unique_ptr<AuthService> start() { return start(Options{}); }
  ~AuthService();
  AuthService(const AuthService&) = delete;
  AuthService& operator=(const AuthService&) = delete;

  HttpServer& server() { return *server_; }
  std::string baseURL() const;      // ".../hue/"
  std::string restPrefix() const;   // ".../hue/rest"
  std::string validateURL() const;  // ".../hue/tsc/validate"
  // The CA that signed the server's certificate (trusted and other-host
  // certificates; null for self-signed and plain HTTP).
  const IdentityPtr& ca() const { return ca_; }

  void setKey(const std::string& appId, const std::string& appKey);

  // Service state.
  void addBinding(const std::string& systemNo, const std::string& account, const std::string& deviceId);
  bool isBound(const std::string& systemNo, const std::string& account, const std::string& deviceId) const;
  void setAlias(const std::string& deviceId, const std::string& alias);
  void addPending(const std::string& deviceId, const std::string& txId, const std::string& systemNo,
                  const std::string& account);
  bool isPending(const std::string& txId) const;
  // A 23-digit code of `businessType` ("000", "005") whose decoding answers
  // Base64 of `externalIdText`.
  std::string issueCode(const std::string& businessType, const std::string& externalIdText);
  // Extra or replaced members of the configuration's "data" (a JSON object).
  void setConfigData(const std::string& jsonObject);

  // From now on "/v1/auth" is also refused unless the account is bound to
  // the device and its "otp" is a recent code of the device's user token
  // (DeviceCodeCheck.h).
  void checkDeviceCodes(UserTokenSource tokenOf);

  void setFault(const std::string& route, RouteFault fault);
  void clearFault(const std::string& route);

  std::vector<Received> received() const;
  void stop();

 private:
  struct State;
  AuthService() = default;
  void install();
  std::string fullPath(const std::string& route) const;

  IdentityPtr ca_;
  std::unique_ptr<HttpServer> server_;
  std::shared_ptr<State> state_;
};

}  // namespace sim
