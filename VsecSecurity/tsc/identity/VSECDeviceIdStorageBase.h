// VSECDeviceIdStorageBase — the two places a device-id format keeps its texts:
// keychain items of the service "VsecService" and keys of the standard user
// defaults, both named by an account text.
//
// The place operations are virtual so a test can make a chosen write fail.
// Each format object is made for one operation; nothing is cached. Callable
// from any thread (the keychain and the defaults serialise themselves).
#pragma once

#include <optional>
#include <string>

#include "VsecSecurity/tsc/identity/VsecDeviceIdStorageProtocol.h"

namespace vsec {

class VSECDeviceIdStorageBase : public VsecDeviceIdStorageProtocol {
 public:
  static constexpr const char* kKeychainService = "VsecService";

  VSECDeviceIdStorageBase() = default;
  ~VSECDeviceIdStorageBase() override = default;
  VSECDeviceIdStorageBase(const VSECDeviceIdStorageBase&) = delete;
  VSECDeviceIdStorageBase& operator=(const VSECDeviceIdStorageBase&) = delete;

  // The object that carries out the format's operations: the object itself.
  VsecDeviceIdStorageProtocol& delegate() { return *this; }

  // Keychain write, tried a second time when the first fails.
  virtual bool keychainStorageJSON(const std::string& json, const std::string& account);
  // User-defaults write followed by a save; the save's result.
  virtual bool userDefaultsStorageJSON(const std::string& json, const std::string& account);
  virtual std::optional<std::string> getKeychainJSON(const std::string& account);
  virtual std::optional<std::string> getUserDefaultsJSON(const std::string& account);
  // An item or key that is already absent counts as deleted.
  virtual bool deleteKeychainJSON(const std::string& account);
  virtual bool deleteUserDefaultsJSON(const std::string& account);

 protected:
  // The record as pretty-printed JSON text; nothing when it cannot be written.
  static std::optional<std::string> jsonText(const pf::Value& record);
  // The record a JSON text holds; nil unless it is a dictionary.
  static pf::Value recordFromJSON(const std::string& json);
};

}  // namespace vsec
