// VSECDeviceIdStorageVersion1 — the oldest format: only the record's "uuid",
// as plain text in the keychain item "uuid", whatever the host.
#pragma once

#include <string>

#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageBase.h"

namespace vsec {

class VSECDeviceIdStorageVersion1 : public VSECDeviceIdStorageBase {
 public:
  // False when the record has no "uuid" text.
  bool storageUUID(const pf::Value& record, const std::string& host) override;
  // {uuid: text} when the item exists.
  pf::Value UUIDForHost(const std::string& host) override;
  bool deleteUUIDForHost(const std::string& host) override;

  static std::string accountForHost(const std::string& host);
};

}  // namespace vsec
