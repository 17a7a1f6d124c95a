/*
 * Holds replaceable callbacks for a device id, contexts and code generators, and reads values out
 * of pf::Value data. Until replaced, the callbacks supply no id, empty contexts and generators
 * that return false without calling their result block.
 */
#include "VsecSecurity/tsc/internal/CodeSources.h"

#include <memory>

#include "VsecSecurity/tsc/VsecRuntime.h"

namespace vsec::internal {

CodeSources& CodeSources::current() {
  // The reference lives only as long as the runtime holds the instance, so do not keep it across
  // VsecRuntime::reset().
  return *VsecRuntime::current().shared<CodeSources>([] { return std::make_shared<CodeSources>(); });
}

CodeSources::CodeSources()
    : deviceId([]() -> std::optional<std::string> { return std::nullopt; }),
      securityContext([] { return pf::Value::dictionary(); }),
      tscContext([] { return pf::Value::dictionary(); }),
      generateDigit([](const CodeRequest&, const ResultBlock&) { return false; }),
      generateScript([](const CodeRequest&, const ResultBlock&) { return false; }) {}

std::optional<std::string> contextText(const pf::Value& context, const char* key) {
  if (!context.isDictionary()) return std::nullopt;
  pf::Value v = context.get(key);
  if (!v.isString()) return std::nullopt;
  return v.string();
}

}  // namespace vsec::internal

namespace vsec::internal {

std::int64_t codeSupportBits(const pf::Value& list) {
  // Nil means no restriction and sets the three bits, while an empty array or another type gives
  // 0; [0, 2] gives QR and digit.
  if (list.isNil()) return kSupportBar | kSupportQR | kSupportDigit;
  std::int64_t bits = 0;
  if (!list.isArray()) return bits;
  for (std::size_t i = 0; i < list.count(); ++i) {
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
