// VOVDeviceIdUtils: the device-id record's storage across its three formats.
#include <algorithm>
#include <memory>

#include "VsecSecurity/tsc/identity/VOVDeviceIdUtils.h"
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion1.h"
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion3_3.h"
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion3_4.h"
#include "VsecSecurity/tsc/identity/VsecDeviceIdConfig.h"

namespace vsec {

// Keeps one device-id record per host, writing new data only in the 3_4 format while reading and
// deleting across all three. A lookup tries 3_4 first, then 3_3, then 1, and rewrites a record
// found in an older format as 3_4. Storing runs the same lookup first, so it can trigger that
// rewrite; it carries the stored params over when the new record has none and skips the write when
// nothing differs.
bool VOVDeviceIdUtils::storageUUID(const pf::Value& record, const std::string& host) {
  if (!record.isDictionary()) return false;
  pf::Value current = UUIDForHost(host);
  if (current.isNil()) current = pf::Value::dictionary();  // nothing stored: an empty record
  pf::Value merged = record.shallowCopy();
  if (!merged.has("params") && current.has("params")) merged.set("params", current.get("params"));
  if (current.isEqual(merged)) return true;
  VSECDeviceIdStorageVersion3_4 storage;
  return storage.delegate().storageUUID(merged, host);
}

pf::Value VOVDeviceIdUtils::UUIDForHost(const std::string& host) {
  {
    VSECDeviceIdStorageVersion3_4 current;
    pf::Value record = current.delegate().UUIDForHost(host);
    if (!record.isNil()) return record;
  }
  std::unique_ptr<VSECDeviceIdStorageBase> older[] = {
      std::make_unique<VSECDeviceIdStorageVersion3_3>(),
      std::make_unique<VSECDeviceIdStorageVersion1>()};
  for (auto& format : older) {
    pf::Value record = format->delegate().UUIDForHost(host);
    if (record.isNil()) continue;
    VSECDeviceIdStorageVersion3_4 current;
    // The result is not checked: the caller gets its record either way, and the older copy stays
    // in place, so a later lookup can try the rewrite again.
    current.delegate().storageUUID(record, host);
    return record;
  }
  return pf::Value();
}

bool VOVDeviceIdUtils::deleteUUIDForHost(const std::string& host) {
  VSECDeviceIdStorageVersion3_4 v34;
  VSECDeviceIdStorageVersion3_3 v33;
  VSECDeviceIdStorageVersion1 v1;
  // All three deletions run before their results are combined. Chaining the calls with && would
  // stop at the first failure, and a surviving older record would be brought back by the next
  // UUIDForHost.
  const bool a = v34.delegate().deleteUUIDForHost(host);
  const bool b = v33.delegate().deleteUUIDForHost(host);
  const bool c = v1.delegate().deleteUUIDForHost(host);
  return a && b && c;
}

bool VOVDeviceIdUtils::isProductionHost(const std::string& host) {
  const std::vector<std::string> urls = VsecDeviceIdConfig::productionServiceURLs();
  return std::find(urls.begin(), urls.end(), host) != urls.end();
}

}  // namespace vsec
