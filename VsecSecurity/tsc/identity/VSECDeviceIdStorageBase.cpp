/*
 * Moves device-id texts to and from the keychain and the user defaults, and converts between those
 * texts and records. Reads from either place give nothing when no usable text is there, and
 * deletions succeed when the entry is already gone. The two JSON helpers do no storage themselves,
 * so a format joins them with the place operations in the order it needs.
 */
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageBase.h"

#include "VsecSecurity/net/VOVUtils.h"
#include "VsecSecurity/tsc/identity/VOVKeychain.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/security/Keychain.h"

namespace vsec {

bool VSECDeviceIdStorageBase::keychainStorageJSON(const std::string& json,
                                                  const std::string& account) {
  if (VOVKeychain::setPassword(json, kKeychainService, account)) return true;
  return VOVKeychain::setPassword(json, kKeychainService, account);
}

bool VSECDeviceIdStorageBase::userDefaultsStorageJSON(const std::string& json,
                                                      const std::string& account) {
  VOVUtils::setConfig(account, pf::Value(json));
  return VOVUtils::saveConfig();
}

std::optional<std::string> VSECDeviceIdStorageBase::getKeychainJSON(const std::string& account) {
  return VOVKeychain::passwordForService(kKeychainService, account);
}

std::optional<std::string> VSECDeviceIdStorageBase::getUserDefaultsJSON(
    const std::string& account) {
  const pf::Value value = VOVUtils::readConfig(account);
  // A value of another type under the same key is treated as absent.
  if (!value.isString()) return std::nullopt;
  return value.string();
}

bool VSECDeviceIdStorageBase::deleteKeychainJSON(const std::string& account) {
  pf::ErrorPtr error;
  if (VOVKeychain::deletePasswordForService(kKeychainService, account, &error)) return true;
  // Gone already is what a deletion wants.
  return error && error->domain() == VOVKeychain::kErrorDomain &&
         error->code() == pf::errSecItemNotFound;
}

bool VSECDeviceIdStorageBase::deleteUserDefaultsJSON(const std::string& account) {
  // An absent key needs no change, so the save is skipped and cannot turn this into a failure.
  if (VOVUtils::readConfig(account).isNil()) return true;
  VOVUtils::removeConfig(account);
  return VOVUtils::saveConfig();
}

std::optional<std::string> VSECDeviceIdStorageBase::jsonText(const pf::Value& record) {
  pf::ErrorPtr error;
  pf::JSONSerialization::WriteOptions options;
  options.pretty = true;
  std::string text = pf::JSONSerialization::write(record, &error, options);
  if (error || text.empty()) return std::nullopt;
  return text;
}

pf::Value VSECDeviceIdStorageBase::recordFromJSON(const std::string& json) {
  pf::JSONSerialization::ReadOptions options;
  options.allowFragments = true;
  pf::Value value = pf::JSONSerialization::read(json, nullptr, options);
  // Fragments are allowed in parsing, so a text such as 42 is read but then rejected here as no
  // dictionary.
  return value.isDictionary() ? value : pf::Value();
}

}  // namespace vsec
