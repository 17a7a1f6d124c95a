// VsecDeviceIdConfig — what the device-id module would otherwise have
// compiled in: the service's addresses and the RSA key files. All of it comes
// from pf::Settings (resources/Settings.plist, each key overridable by the
// environment); no key lives in the tree or in code.
//
// Relative file paths are taken from the app's home directory, so a fresh
// installation gets its key files put there (see sim/security/DeviceKeys).
// Callable from any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vsec {

class VsecDeviceIdConfig {
 public:
  VsecDeviceIdConfig() = delete;

  // Settings keys.
  static constexpr const char* kServiceHostKey = "VsecDeviceIdServiceHost";
  // Further production base URLs besides the default one: an array of texts,
  // or (from the environment) one text with the URLs separated by blanks or
  // commas.
  static constexpr const char* kProductionURLsKey = "VsecProductionServiceURLs";
  static constexpr const char* kServicePublicKeyPathKey = "VsecServicePublicKeyPath";
  static constexpr const char* kPrivateKeyPathKey = "VsecPrivateKeyPath";
  static constexpr const char* kPrivateKeyPassphraseKey = "VsecPrivateKeyPassphrase";
  static constexpr const char* kCertificatePathKey = "VsecCertificatePath";

  // "https://" + the service host + "/did".
  static std::string defaultServiceURL();
  // The default service URL first, then the further production URLs.
  static std::vector<std::string> productionServiceURLs();

  // The service's public key: the PEM text of the file the settings name;
  // nothing when it cannot be read.
  static std::optional<std::string> servicePublicKey();
  // Absolute paths of the key files (relative settings resolved against the
  // home directory); "" when the setting is empty.
  static std::string servicePublicKeyPath();
  static std::string privateKeyPath();
  static std::string certificatePath();
  // The PKCS#12 file's passphrase; "" unless configured.
  static std::string privateKeyPassphrase();
};

}  // namespace vsec
