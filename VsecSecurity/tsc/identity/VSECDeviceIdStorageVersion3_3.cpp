/*
 * Stores a device-id record as checksummed text in the keychain and reads it back with the user
 * defaults as a second copy. jsonText() and the 3.3 packing run before a write, and the reverse
 * steps follow a read. A write touches the keychain alone, so the defaults copy first appears on a
 * later read.
 */
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion3_3.h"

#include "VsecSecurity/tsc/identity/VOVDeviceIdUtils.h"
#include "VsecSecurity/tsc/identity/VSECStorageArithmetic.h"

namespace vsec {

std::string VSECDeviceIdStorageVersion3_3::accountForHost(const std::string& host) {
  return VOVDeviceIdUtils::isProductionHost(host) ? "egisuuid" : "egisuuid" + host;
}

bool VSECDeviceIdStorageVersion3_3::storageUUID(const pf::Value& record, const std::string& host) {
  std::optional<std::string> json = jsonText(record);
  if (!json) return false;
  std::optional<std::string> packed = VSECStorageArithmetic::encodeJSONVersion3_3(*json);
  return packed && keychainStorageJSON(*packed, accountForHost(host));
}

pf::Value VSECDeviceIdStorageVersion3_3::UUIDForHost(const std::string& host) {
  const std::string account = accountForHost(host);
  std::optional<std::string> defaults = getUserDefaultsJSON(account);
  std::optional<std::string> keychain = getKeychainJSON(account);
  // An empty text counts as a missing copy, so the other store can supply the record and fill this
  // one.
  if (defaults && defaults->empty()) defaults.reset();
  if (keychain && keychain->empty()) keychain.reset();
  std::string packed;
  if (keychain) {
    packed = *keychain;
    if (!defaults) userDefaultsStorageJSON(packed, account);
  } else if (defaults) {
    packed = *defaults;
    keychainStorageJSON(packed, account);
  } else {
    return pf::Value();
  }
  std::optional<std::string> json = VSECStorageArithmetic::decodeJSONVersion3_3(packed);
  if (!json) return pf::Value();
  return recordFromJSON(*json);
}

bool VSECDeviceIdStorageVersion3_3::deleteUUIDForHost(const std::string& host) {
  const std::string account = accountForHost(host);
  // Both deletions run before their results are combined: a copy left in either store would be
  // restored to the other by the next read.
  const bool keychain = deleteKeychainJSON(account);
  const bool defaults = deleteUserDefaultsJSON(account);
  return keychain && defaults;
}

}  // namespace vsec
