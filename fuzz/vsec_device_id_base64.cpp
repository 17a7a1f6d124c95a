// Block decryption on hostile text: Base64 decoding, then RSA with a real
// private key from the app's key files. No crash; what decrypts is UTF-8
// and shorter than its cipher text.
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "VsecSecurity/tsc/identity/SGDRSA.h"
#include "VsecSecurity/tsc/identity/VsecDeviceIdConfig.h"
#include "fuzz/FuzzSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "sim/security/DeviceKeys.h"

namespace {

// A home of its own with the app's key files in it, and the key settings
// pinned (once per process).
void prepareHome() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string home = fuzz::scratchFolder("vsec-device-id-fuzz", "BRENOXA_HOME");
    pf::sandbox::reset();
    auto keys = sim::DeviceKeys::make("", 1);
    if (!keys || !keys->install(home)) fuzz::fail("no key material");
    fuzz::pinSettings({vsec::VsecDeviceIdConfig::kPrivateKeyPathKey,
                       vsec::VsecDeviceIdConfig::kPrivateKeyPassphraseKey});
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  prepareHome();
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> plain = vsec::SGDRSA::decryptString(text);
  fuzz::check(!plain || pf::text::isValidUtf8(*plain), "plain text is UTF-8");
  fuzz::check(!plain || plain->size() <= size, "plain text is shorter than its cipher text");
  return 0;
}
