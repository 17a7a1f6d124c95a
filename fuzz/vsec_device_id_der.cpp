// The SubjectPublicKeyInfo unwrapping on hostile DER bytes: no crash, and
// a key it answers lies inside the input.
#include <cstdint>
#include <optional>

#include "VsecSecurity/tsc/identity/SGDRSA.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::silenceLogs();
  const pf::Data der(data, data + size);
  std::optional<pf::Data> key = vsec::SGDRSA::stripPublicKeyHeader(der);
  fuzz::check(!key || (!key->empty() && key->size() < der.size()), "the key lies inside the DER");
  return 0;
}
