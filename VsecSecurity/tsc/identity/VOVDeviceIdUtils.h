// VOVDeviceIdUtils — the device-id record as the rest of the SDK sees it:
// kept per host key (the service base URL, or "ZAVUVI_LOCAL_GUID" for the
// local id) in three formats side by side, read newest first, written in the
// current one; and the device fingerprint sent with every device request
// (its dictionary, its key=value text, the list of facts changed since the
// fingerprint was first stored with the device id).
//
// Nothing is cached; every call reads and writes the keychain and the user
// defaults, or reads device facts. Callable from any thread (the device-id
// module builds the fingerprint on a global queue).
#pragma once

#include <optional>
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

  // --- The device fingerprint ---

  // "k=v" of the first pair and "&k=v" of each further one, in the
  // dictionary's order, keys and values as their descriptions, unescaped.
  static std::string fpValue(const pf::Value& dictionary);
  // The full fingerprint for the device-id module's context; the parameters
  // to keep with the device id go to *storageParams.
  static pf::Value allParams(pf::Value* storageParams);
  // allParams for `context` and the record stored for its host URL.
  static pf::Value allParams(const pf::Value& context, const pf::Value& storedRecord, pf::Value* storageParams);
  // Sets "change-list" in `realParams` when facts differ from the record's
  // first stored "params"; the parameters to keep go to *storageParams.
  static void compareLocalParamsWithRealParams(const pf::Value& realParams, const pf::Value& localData,
                                               pf::Value* storageParams);
  // The device facts (the fingerprint's first rows).
  static pf::Value deviceParams();
  // The system time zone's offset from GMT in seconds, "%.f".
  static std::string getTimeZoneOffset();
};

}  // namespace vsec
