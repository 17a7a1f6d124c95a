#include "VsecSecurity/tsc/codes/SGDTSCCode.h"

#include <unicode/uchar.h>

#include "VsecSecurity/net/PGSSDCLocalization.h"
#include "VsecSecurity/tsc/codes/VsecTokenGenUtil.h"
#include "platform/foundation/Text.h"

namespace vsec {

SGDTSCCodePtr SGDTSCParseScannedCode(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  const std::u16string units = pf::text::toUtf16(*text);
  if (units.size() != kSGDTSCScannedCodeLength) return nullptr;
  // One unit at a time, as the platform's character set answers: a
  // surrogate half is never a digit, so a digit outside the basic plane
  // does not count.
  for (std::size_t i = 0; i < kSGDTSCBusinessTypeLength; ++i) {
    if (u_charType(units[i]) != U_DECIMAL_DIGIT_NUMBER) return nullptr;
  }
  auto code = std::make_shared<SGDTSCCode>();
  code->setBussinessType(pf::text::fromUtf16(std::u16string_view(units).substr(0, kSGDTSCBusinessTypeLength)));
  code->setRealCode(pf::text::fromUtf16(std::u16string_view(units).substr(kSGDTSCBusinessTypeLength)) +
                    VsecTokenGenUtil::getCurrTimeStr());
  return code;
}

std::int32_t SGDTSCSecurityLevel(const pf::Value& level) {
  if (!level.isString()) return 2;
  const std::string& name = level.string();
  if (name == "NONE") return 0;
  if (name == "LOW") return 1;
  if (name == "MEDIUM") return 2;
  if (name == "HIGH") return 3;
  return 2;
}

pf::ErrorPtr SGDTSCScanFailedError() {
  return pf::Error::withMessage("", 101, PGSSDCLocalization::localizationString("reader_scanedFailed"));
}

}  // namespace vsec
