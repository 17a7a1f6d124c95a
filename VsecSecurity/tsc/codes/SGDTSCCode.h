// vsec::SGDTSCCode — a scanned transaction code: its business type, the
// code proper (followed by the time text of the moment it was parsed, or the
// whole text as scanned) and the security service's verdict on it.
//
// SGDTSCParseScannedCode reads a scanned text: exactly 23 UTF-16 units, the
// first three of Unicode's decimal-digit class (any script), the other 20
// not examined. Values only; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace vsec {

// Length of a scanned transaction code, in UTF-16 units, and of its
// business-type prefix.
inline constexpr std::size_t kSGDTSCScannedCodeLength = 23;
inline constexpr std::size_t kSGDTSCBusinessTypeLength = 3;

class SGDTSCCode {
 public:
  const std::string& bussinessType() const { return bussinessType_; }
  void setBussinessType(std::string value) { bussinessType_ = std::move(value); }
  const std::string& realCode() const { return realCode_; }
  void setRealCode(std::string value) { realCode_ = std::move(value); }
  // The service's "type".
  std::int32_t codeType() const { return codeType_; }
  void setCodeType(std::int32_t value) { codeType_ = value; }
  // The service's "subtype".
  std::int32_t codeValidity() const { return codeValidity_; }
  void setCodeValidity(std::int32_t value) { codeValidity_ = value; }
  // The service's "securitylevel" mapped by SGDTSCSecurityLevel.
  std::int32_t securityLevel() const { return securityLevel_; }
  void setSecurityLevel(std::int32_t value) { securityLevel_ = value; }

 private:
  std::string bussinessType_;
  std::string realCode_;
  std::int32_t codeType_ = 0;
  std::int32_t codeValidity_ = 0;
  std::int32_t securityLevel_ = 0;
};

using SGDTSCCodePtr = std::shared_ptr<SGDTSCCode>;

// The code of a scanned text: business type = the first three units,
// realCode = the other 20 followed by VsecTokenGenUtil::getCurrTimeStr().
// Null for no text, another length, or a prefix that is not three decimal
// digits.
SGDTSCCodePtr SGDTSCParseScannedCode(const std::optional<std::string>& text);

// "securitylevel" as a number: the texts "NONE" 0, "LOW" 1, "MEDIUM" 2,
// "HIGH" 3 (case matters); anything else, or nothing, 2.
std::int32_t SGDTSCSecurityLevel(const pf::Value& level);

// The scanning screens' failure: empty domain, code 101, the text of the
// message key "reader_scanedFailed".
pf::ErrorPtr SGDTSCScanFailedError();

}  // namespace vsec
