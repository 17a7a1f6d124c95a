/*
 * Connects the authorisation service to the peers a client needs: it builds the configuration JSON
 * with their addresses and hands over the token lookup for code checks.
 */
#include "sim/authservice/AuthServicePeers.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/Settings.h"
#include "sim/authservice/CodePicture.h"
#include "sim/security/UserBindStandIn.h"

namespace sim {

std::string securityUserToken(const std::string& deviceId) { return userBindToken(deviceId); }

void linkAuthServicePeers(AuthService& auth, const std::string& securityServiceURL,
                          const std::vector<std::uint16_t>& sntpPorts) {
  nlohmann::json hosts = nlohmann::json::array();
  for (std::uint16_t port : sntpPorts) hosts.push_back({{"ip", "127.0.0.1"}, {"port", std::to_string(port)}});
  const nlohmann::json data = {
      {"deviceIdUrl", securityServiceURL}, {"tscSDKViewUrl", securityServiceURL}, {"ntpHosts", hosts}};
  auth.setConfigData(data.dump());
  // Captures nothing, so it may outlive this call. An empty device id yields no token, which
  // authorisationRefusal turns into a refusal.
  auth.checkDeviceCodes([](const std::string& deviceId) -> std::optional<std::string> {
    if (deviceId.empty()) return std::nullopt;
    return securityUserToken(deviceId);
  });
}

bool issueBindCodePicture(AuthService& auth, const std::string& account, const std::string& picturePath) {
  const std::string systemNo = pf::Settings::string("HUESystemNo");
  if (systemNo.empty() || account.empty()) return false;
  return writeCodePicture(auth.issueCode("000", systemNo + "|" + account + "|printed"), picturePath);
}

}  // namespace sim
