// The authorisation SDK's peers on loopback, as brenoxa-sim runs them for the
// app: the authorisation service over verified HTTPS, the security service
// with the device-id keys (the app's halves in the app home) and the demo's
// code-script package, and an SNTP responder. The authorisation service names
// the other two in its configuration and checks every authorisation against
// the device's current code. startSDK() starts the real HUESDK on them with
// the app id and key of the bundle's Settings.plist, as the app's launch
// does.
//
// Make it after the bundle holds Settings.plist and the app home exists;
// main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/SntpResponder.h"
#include "sim/authservice/AuthService.h"
#include "sim/security/AlgorithmPackages.h"
#include "sim/security/SecurityService.h"

namespace screens_test {

class AuthorisationPeers {
 public:
  explicit AuthorisationPeers(const std::string& home);
  ~AuthorisationPeers();
  AuthorisationPeers(const AuthorisationPeers&) = delete;
  AuthorisationPeers& operator=(const AuthorisationPeers&) = delete;

  sim::AuthService& auth() { return *auth_; }
  sim::SecurityService& security() { return *security_; }

  // Starts the SDK and pumps the main loop until its start-up block has run
  // and it holds a one-time code (60 s guard); false when that never comes.
  bool startSDK();
  // This installation's device id ("" before the SDK has one).
  static std::string deviceId();

  // What the authorisation service received on `route` ("/v1/auth", ...).
  std::vector<sim::AuthService::Received> received(const std::string& route) const;
  // A scannable code of `type` for the account: "000" binds it, "005"
  // authorises `description` / `businessInfo`.
  std::string issueCode(const std::string& type, const std::string& systemNo, const std::string& account,
                        const std::string& description = "", const std::string& businessInfo = "");

 private:
  std::unique_ptr<sim::AuthService> auth_;
  std::unique_ptr<sim::SecurityService> security_;
  std::unique_ptr<sim::SntpResponder> sntp_;
  std::unique_ptr<sim::AlgorithmPackages> package_;
};

}  // namespace screens_test
