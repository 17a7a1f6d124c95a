// RarizozConfig — a plain record shaped like the authorisation service's
// configuration reply. Nothing in the system creates or reads one.
#pragma once

#include <optional>
#include <string>

namespace auth {

struct RarizozConfig {
  std::optional<std::string> SDKDebug;
  std::optional<std::string> tscSecuridRestUrl;
  std::optional<std::string> tscValidate;
  std::optional<std::string> pushServiceHost;
  std::optional<std::string> pushServicePort;
  std::optional<std::string> deviceIdUrl;
  std::optional<std::string> tscSDKViewUrl;
  std::optional<std::string> messageUrl;
  std::optional<std::string> checkVersion;
  std::optional<std::string> ntpHost;
  std::optional<std::string> ntpHosts;
};

}  // namespace auth
