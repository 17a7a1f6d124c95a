// What the authorisation service stand-in tells the SDK about its peers, as
// the real service does in its configuration reply: the security service
// that issues device ids, user tokens and code scripts ("deviceIdUrl",
// "tscSDKViewUrl") and the time servers ("ntpHosts", one entry per SNTP
// responder on 127.0.0.1, its port as text). From then on it also checks
// every authorisation against the device's current code, with the user token
// that the security service stand-in issues for the device (the device id is
// the user's external id of the "000" business type).
// Call before the SDK starts; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/authservice/AuthService.h"

namespace sim {

void linkAuthServicePeers(AuthService& auth, const std::string& securityServiceURL,
                          const std::vector<std::uint16_t>& sntpPorts);

// The "000" user token the security service stand-in issues for a device.
std::string securityUserToken(const std::string& deviceId);

// Issues a "000" code that binds `account` of the app's system number (the
// setting "HUESystemNo") to the device that scans it, and writes it as a
// picture to `picturePath` (CodePicture.h); false when that fails.
bool issueBindCodePicture(AuthService& auth, const std::string& account, const std::string& picturePath);

}  // namespace sim
