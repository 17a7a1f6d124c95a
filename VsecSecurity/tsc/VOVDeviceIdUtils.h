// VOVDeviceIdUtils — the device-id record as the rest of the SDK sees it:
// kept per host key (the service base URL, or "ZAVUVI_LOCAL_GUID" for the
// local id) in three formats side by side, read newest first, written in the
// current one.
//
// Nothing is cached; every call reads and writes the keychain and the user
// defaults. Callable from any thread.
#pragma once

#include <string>

#include "platform/foundation/Value.h"

namespace vsec {

class VOVDeviceIdUtils {
 public:
  VOVDeviceIdUtils() = delete;

  // --- Storage of the device-id record ---

  // Merges `record` with the stored one (a record without "params" keeps the
  // stored "params") and writes it in the current format; nothing is written
  // when the merged record equals the stored one. Whether it is kept.
  static bool storageUUID(const pf::Value& record, const std::string& host);
  // The record of `host` from the first format that has one (newest first); a
  // record found only in an older format is copied into the current one.
  // Nil when none.
  static pf::Value UUIDForHost(const std::string& host);
  // Deletes the record of `host` in every format; true when none is left.
  static bool deleteUUIDForHost(const std::string& host);
  // Whether `host` is exactly one of the production service base URLs.
  static bool isProductionHost(const std::string& host);
};

}  // namespace vsec
