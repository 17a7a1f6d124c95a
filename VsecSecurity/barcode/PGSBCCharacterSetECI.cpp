/*
 * Maps ECI numbers and string encodings to shared, immutable assignment objects. Both lookups go
 * through tables(), which builds the two maps on first use, and the general ECI lookup
 * range-checks a number before handing those below 900 to the character-set lookup. An unknown
 * number or encoding gives null, so callers must test the result.
 */
#include "VsecSecurity/barcode/PGSBCCharacterSetECI.h"

#include <unordered_map>

#include "VsecSecurity/barcode/PGSBCException.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/NoDestructor.h"

namespace vsec {

namespace {

using Ptr = std::shared_ptr<const PGSBCCharacterSetECI>;

struct Tables {
  std::unordered_map<int, Ptr> byValue;
  std::unordered_map<StringEncoding, Ptr> byEncoding;

  Tables() {
    using namespace encoding;
    // Order matters where an encoding repeats, because later entries replace earlier ones in
    // byEncoding. Moving 170 ahead of 27 would make a lookup of kASCII return 27.
    const std::pair<int, StringEncoding> assignments[] = {
        {0, kCP437},
        {1, kISOLatin1},
        {2, kCP437},
        {3, kISOLatin1},
        {4, kISOLatin2},
        {5, fromCoreFoundation(0x0203)},
        {6, fromCoreFoundation(0x0204)},
        {7, fromCoreFoundation(0x0205)},
        {8, fromCoreFoundation(0x0206)},
        {9, fromCoreFoundation(0x0207)},
        {10, fromCoreFoundation(0x0208)},
        {11, fromCoreFoundation(0x0209)},
        {12, fromCoreFoundation(0x020A)},
        {13, fromCoreFoundation(0x020B)},
        {15, fromCoreFoundation(0x020D)},
        {16, fromCoreFoundation(0x020E)},
        {17, fromCoreFoundation(0x020F)},
        {18, fromCoreFoundation(0x0210)},
        {20, kShiftJIS},
        {21, kWindowsCP1250},
        {22, kWindowsCP1251},
        {23, kWindowsCP1252},
        {24, fromCoreFoundation(0x0505)},
        {25, kUTF16BigEndian},
        {26, kUTF8},
        {27, kASCII},
        {28, fromCoreFoundation(0x0A03)},
        {29, fromCoreFoundation(0x0632)},
        {30, fromCoreFoundation(0x0940)},
        {170, kASCII},
    };
    byValue.reserve(29);
    byEncoding.reserve(29);
    for (const auto& [value, enc] : assignments) {
      auto eci = std::make_shared<const PGSBCCharacterSetECI>(value, enc);
      // Both maps share the same object. Numbers 0 and 2 each keep their own entry here, while the
      // single kCP437 entry in the other map ends up at 2.
      byValue[value] = eci;
      byEncoding[enc] = eci;
    }
  }
};

const Tables& tables() {
  // A function-local static is initialised once, even if several threads make the first call
  // together.
  static const pf::NoDestructor<Tables> t;
  return *t;
}

}  // namespace

Ptr PGSBCCharacterSetECI::characterSetECIByValue(int value) {
  // The cast turns negatives into large unsigned values, so one comparison rejects both ends of
  // the range.
  if (static_cast<unsigned>(value) >= 900u) return nullptr;
  auto it = tables().byValue.find(value);
  return it == tables().byValue.end() ? nullptr : it->second;
}

Ptr PGSBCCharacterSetECI::characterSetECIByEncoding(StringEncoding e) {
  auto it = tables().byEncoding.find(e);
  return it == tables().byEncoding.end() ? nullptr : it->second;
}

std::shared_ptr<const PGSBCECI> PGSBCECI::eciByValue(int value) {
  if (static_cast<unsigned>(value) >= 1000000u) {
    PGSBCException::invalidArgument(pf::text::format("Bad ECI value: %d", value));
  }
  // Numbers from 900 to 999999 are in range but have no object here, so they return null instead
  // of raising.
  if (value < 900) return PGSBCCharacterSetECI::characterSetECIByValue(value);
  return nullptr;
}

}  // namespace vsec
