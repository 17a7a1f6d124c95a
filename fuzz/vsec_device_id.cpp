// The device-id record's storage and RSA on hostile input. The first byte
// picks the road:
//   0: up to five slot texts (cut at NUL) read back through the current
//      format (majority reassembly, repair) and, the first one, through the
//      two older formats, all on in-memory places;
//   1: DER bytes through the SubjectPublicKeyInfo unwrapping;
//   2: text through Base64 and block decryption with a real private key.
// No crash, and whatever reads back is a sound record.
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "VsecSecurity/tsc/SGDRSA.h"
#include "VsecSecurity/tsc/VSECDeviceIdStorageVersion1.h"
#include "VsecSecurity/tsc/VSECDeviceIdStorageVersion3_3.h"
#include "VsecSecurity/tsc/VSECDeviceIdStorageVersion3_4.h"
#include "VsecSecurity/tsc/VSECStorageArithmetic.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "sim/security/DeviceKeys.h"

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

// A home of its own with the app's key files in it (once per process).
void prepareHome() {
  static std::once_flag once;
  std::call_once(once, [] {
    static char pattern[] = "/tmp/vsec-device-id-fuzz-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (!home) fuzz::fail("no temporary home");
    std::atexit([] { pf::FileManager::removeItem(pattern); });
    ::setenv("BRENOXA_HOME", home, 1);
    pf::sandbox::reset();
    auto keys = sim::DeviceKeys::make("", 1);
    if (!keys || !keys->install(home)) fuzz::fail("no key material");
  });
}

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
  if (size == 0) return 0;
  const std::uint8_t road = data[0] % 3;
  ++data;
  --size;
  if (road == 0) {
    slots(fuzz::splitAtNul(data, size));
  } else if (road == 1) {
    const pf::Data der(data, data + size);
    std::optional<pf::Data> key = vsec::SGDRSA::stripPublicKeyHeader(der);
    fuzz::check(!key || (!key->empty() && key->size() < der.size()), "the key lies inside the DER");
  } else {
    prepareHome();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::optional<std::string> plain = vsec::SGDRSA::decryptString(text);
    fuzz::check(!plain || pf::text::isValidUtf8(*plain), "plain text is UTF-8");
    fuzz::check(!plain || plain->size() <= size, "plain text is shorter than its cipher text");
  }
  return 0;
}
