// The device-id record's storage on hostile slot texts: up to five texts
// (cut at NUL) read back through the current format (majority reassembly,
// repair) and, the first one, through the two older formats, all on
// in-memory places. No crash, and whatever reads back is a sound record.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion1.h"
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion3_3.h"
#include "VsecSecurity/tsc/identity/VSECDeviceIdStorageVersion3_4.h"
#include "VsecSecurity/tsc/identity/VSECStorageArithmetic.h"
#include "VsecSecurity/tsc/identity/VsecDeviceIdConfig.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A storage format whose keychain and user defaults are two maps.
template <class Format>
class InMemory : public Format {
 public:
  std::map<std::string, std::string> keychain, defaults;
  bool keychainStorageJSON(const std::string& json, const std::string& account) override {
    keychain[account] = json;
    return true;
  }
  bool userDefaultsStorageJSON(const std::string& json, const std::string& account) override {
    defaults[account] = json;
    return true;
  }
  std::optional<std::string> getKeychainJSON(const std::string& account) override {
    auto it = keychain.find(account);
    if (it == keychain.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::string> getUserDefaultsJSON(const std::string& account) override {
    auto it = defaults.find(account);
    if (it == defaults.end()) return std::nullopt;
    return it->second;
  }
};

const std::string kHost = "https://127.0.0.1/did";

void slots(const std::vector<std::string>& texts) {
  InMemory<vsec::VSECDeviceIdStorageVersion3_4> current;
  for (std::size_t i = 0; i < texts.size() && i < 5; ++i) {
    const std::string account = vsec::VSECDeviceIdStorageVersion3_4::accountForHost(kHost, i);
    (i < 3 ? current.keychain : current.defaults)[account] = texts[i];
  }
  const pf::Value record = current.UUIDForHost(kHost);
  fuzz::check(record.isNil() || record.isDictionary(), "a record is a dictionary");
  if (record.isDictionary()) {
    // The repaired slots read back the same record.
    InMemory<vsec::VSECDeviceIdStorageVersion3_4> again;
    again.keychain = current.keychain;
    again.defaults = current.defaults;
    fuzz::check(again.UUIDForHost(kHost) == record, "repaired slots read the same record");
  }

  const std::string first = texts.empty() ? std::string() : texts[0];
  InMemory<vsec::VSECDeviceIdStorageVersion3_3> older;
  older.defaults[vsec::VSECDeviceIdStorageVersion3_3::accountForHost(kHost)] = first;
  const pf::Value old = older.UUIDForHost(kHost);
  fuzz::check(old.isNil() || old.isDictionary(), "an older record is a dictionary");
  InMemory<vsec::VSECDeviceIdStorageVersion1> oldest;
  oldest.keychain["uuid"] = first;
  const pf::Value uuid = oldest.UUIDForHost(kHost);
  fuzz::check(uuid.isNil() || uuid.get("uuid") == pf::Value(first), "format 1 is the text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  // The older format asks whether the host is a production one, which reads
  // the service settings.
  static const bool pinned = (fuzz::pinSettings({vsec::VsecDeviceIdConfig::kServiceHostKey,
                                                 vsec::VsecDeviceIdConfig::kProductionURLsKey}),
                              true);
  (void)pinned;
  slots(fuzz::splitAtNul(data, size));
  return 0;
}
