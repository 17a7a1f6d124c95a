/*
 * Keeps a device id in one keychain item shared by whichever host is asked for, because
 * accountForHost() ignores its argument. Storing for one host therefore changes what another
 * reads, and deleting for one removes it for the rest.
 */
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion1.h"

namespace vsec {

std::string VSECDeviceIdStorageVersion1::accountForHost(const std::string&) { return "uuid"; }

bool VSECDeviceIdStorageVersion1::storageUUID(const pf::Value& record, const std::string& host) {
  const pf::Value uuid = record.get("uuid");
  if (!uuid.isString() || uuid.string().empty()) return false;
  return keychainStorageJSON(uuid.string(), accountForHost(host));
}

pf::Value VSECDeviceIdStorageVersion1::UUIDForHost(const std::string& host) {
  std::optional<std::string> text = getKeychainJSON(accountForHost(host));
  if (!text) return pf::Value();
  return pf::Value::dictionary({{"uuid", *text}});
}

bool VSECDeviceIdStorageVersion1::deleteUUIDForHost(const std::string& host) {
  return deleteKeychainJSON(accountForHost(host));
}

}  // namespace vsec
