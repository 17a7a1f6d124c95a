// PGSBCCharacterSetECI — the ECI assignments of character sets, looked up by
// assignment number or by platform string encoding. Where several numbers
// name one encoding, the last registered wins (IBM 437 -> 2, ISO 8859-1 -> 3,
// US-ASCII -> 170). The tables are made once and read-only afterwards.
#pragma once

#include <memory>

#include "VsecSecurity/barcode/PGSBCECI.h"
#include "VsecSecurity/barcode/PGSBCStringEncoding.h"

namespace vsec {

class PGSBCCharacterSetECI : public PGSBCECI {
 public:
  PGSBCCharacterSetECI(int value, StringEncoding encoding) : PGSBCECI(value), encoding_(encoding) {}
  StringEncoding encoding() const { return encoding_; }

  // Null above 899 (negatives too) or for an unassigned number.
  static std::shared_ptr<const PGSBCCharacterSetECI> characterSetECIByValue(int value);
  static std::shared_ptr<const PGSBCCharacterSetECI> characterSetECIByEncoding(StringEncoding encoding);

 private:
  StringEncoding encoding_;
};

}  // namespace vsec
