/*
 * Supplies the code classes with their surroundings through replaceable functions, and reads
 * context entries and code-support lists for them. The default functions look up their module at
 * each call, so building the sources touches neither the device-id module nor the algorithm kit.
 */
#include "VsecSecurity/tsc/codes/internal/CodeSources.h"

#include <memory>

#include "VsecSecurity/tsc/codes/DIVIZAlgorithmKit.h"
#include "VsecSecurity/tsc/identity/SGDDID.h"
#include "VsecSecurity/tsc/identity/VSECDevice.h"
#include "VsecSecurity/runtime/VsecRuntime.h"

namespace vsec::internal {

CodeSources& CodeSources::current() {
  // The runtime keeps the one instance; the lambda tells it how to make it.
  return *VsecRuntime::current().shared<CodeSources>([] { return std::make_shared<CodeSources>(); });
}

CodeSources::CodeSources()
    : deviceId([] { return VSECDevice::deviceId(); }),
      securityContext([] { return SGDDID::context(); }),
      tscContext([] { return pf::Value::dictionary(); }),
      generateDigit([](const CodeRequest& r, ResultBlock done) {
        return DIVIZAlgorithmKit::sharedInstance()->generateDigitDynamicCode(
            r.deviceId, r.time, r.userToken, r.codeType, r.partnerCode, r.algorithmSupport, std::move(done));
      }),
      generateScript([](const CodeRequest& r, ResultBlock done) {
        return DIVIZAlgorithmKit::sharedInstance()->generateDynamicCode(
            r.deviceId, r.time, r.userToken, r.codeType, r.partnerCode, r.algorithmSupport, std::move(done));
      }) {}

std::optional<std::string> contextText(const pf::Value& context, const char* key) {
  if (!context.isDictionary()) return std::nullopt;
  pf::Value v = context.get(key);
  // A number is not converted to text; it counts as absent.
  if (!v.isString()) return std::nullopt;
  return v.string();
}

}  // namespace vsec::internal

namespace vsec::internal {

std::int64_t codeSupportBits(const pf::Value& list) {
  // A missing list means no restriction, 0x111, while a value that is not an array supports
  // nothing and gives 0.
  if (list.isNil()) return kSupportBar | kSupportQR | kSupportDigit;
  std::int64_t bits = 0;
  if (!list.isArray()) return bits;
  for (std::size_t i = 0; i < list.count(); ++i) {
    // Bits are OR-ed, so order and duplicates do not matter: [0, 2, 2] gives 0x10 | 0x100 = 0x110.
    switch (list.at(i).intValue()) {
      case 0: bits |= kSupportQR; break;
      case 1: bits |= kSupportBar; break;
      case 2: bits |= kSupportDigit; break;
      default: break;
    }
  }
  return bits;
}

}  // namespace vsec::internal
