// VsecDeviceIdStorageProtocol — what each storage format of the device-id
// record offers: write, read and delete the record of one host key.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace vsec {

class VsecDeviceIdStorageProtocol {
 public:
  virtual ~VsecDeviceIdStorageProtocol() = default;

  // Writes `record` (a dictionary) under `host`; whether it was kept.
  virtual bool storageUUID(const pf::Value& record, const std::string& host) = 0;
  // The record kept under `host`, or nil.
  virtual pf::Value UUIDForHost(const std::string& host) = 0;
  // Removes the record of `host`; true when none is left.
  virtual bool deleteUUIDForHost(const std::string& host) = 0;
};

}  // namespace vsec
