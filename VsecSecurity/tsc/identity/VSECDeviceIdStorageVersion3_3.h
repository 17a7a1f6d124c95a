// VSECDeviceIdStorageVersion3_3 — an older format: the record's JSON text with
// the 3.3 checksum, one text written to the keychain and read from both the
// keychain and the user defaults (a copy missing from one is restored from
// the other). The account is "egisuuid" for the production service hosts,
// else "egisuuid" followed by the host.
#pragma once

#include <string>

#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageBase.h"

namespace vsec {

class VSECDeviceIdStorageVersion3_3 : public VSECDeviceIdStorageBase {
 public:
  bool storageUUID(const pf::Value& record, const std::string& host) override;
  pf::Value UUIDForHost(const std::string& host) override;
  bool deleteUUIDForHost(const std::string& host) override;

  static std::string accountForHost(const std::string& host);
};

}  // namespace vsec
