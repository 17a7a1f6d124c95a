/*
 * Supplies the QR segment modes as shared, immutable objects, so a mode obtained twice is the same
 * instance and can be compared by pointer. The macro stamps out one accessor per mode, and forBits
 * leads from an indicator back to those accessors. The character-count width is then looked up
 * from a mode and a version.
 */
#include "VsecSecurity/barcode/PGSBCMode.h"

#include "VsecSecurity/barcode/PGSBCQRCodeVersion.h"
#include "platform/foundation/NoDestructor.h"

namespace vsec {

// The static local belongs to the function that each expansion defines, so each mode gets its own
// instance, built on the first call. The language makes that first initialization thread-safe.
#define VSEC_SHARED_MODE(fn, a, b, c, bits, name)                                      \
  PGSBCMode::Ptr PGSBCMode::fn() {                                                     \
    static const pf::NoDestructor<PGSBCMode::Ptr> mode(                                \
        std::make_shared<const PGSBCMode>(std::array<int, 3>{a, b, c}, bits, name));   \
    return *mode;                                                                      \
  }

// Widths of 0, 0, 0 mark a mode whose segment has no character-count field.
VSEC_SHARED_MODE(terminatorMode, 0, 0, 0, 0x00, "TERMINATOR")
VSEC_SHARED_MODE(numericMode, 10, 12, 14, 0x01, "NUMERIC")
VSEC_SHARED_MODE(alphanumericMode, 9, 11, 13, 0x02, "ALPHANUMERIC")
VSEC_SHARED_MODE(structuredAppendMode, 0, 0, 0, 0x03, "STRUCTURED_APPEND")
VSEC_SHARED_MODE(byteMode, 8, 16, 16, 0x04, "BYTE")
VSEC_SHARED_MODE(fnc1FirstPositionMode, 0, 0, 0, 0x05, "FNC1_FIRST_POSITION")
VSEC_SHARED_MODE(eciMode, 0, 0, 0, 0x07, "ECI")
VSEC_SHARED_MODE(kanjiMode, 8, 10, 12, 0x08, "KANJI")
VSEC_SHARED_MODE(fnc1SecondPositionMode, 0, 0, 0, 0x09, "FNC1_SECOND_POSITION")
VSEC_SHARED_MODE(hanziMode, 8, 10, 12, 0x0D, "HANZI")

#undef VSEC_SHARED_MODE

PGSBCMode::Ptr PGSBCMode::forBits(int bits) {
  // The value must already be cut down to the four indicator bits. The unassigned values 6, 10 to
  // 12, 14 and 15 give null, as does anything outside 0 to 15, so callers must test the result.
  switch (bits) {
    case 0x0: return terminatorMode();
    case 0x1: return numericMode();
    case 0x2: return alphanumericMode();
    case 0x3: return structuredAppendMode();
    case 0x4: return byteMode();
    case 0x5: return fnc1FirstPositionMode();
    case 0x7: return eciMode();
    case 0x8: return kanjiMode();
    case 0x9: return fnc1SecondPositionMode();
    case 0xD: return hanziMode();
    default: return nullptr;
  }
}

// Defined here because the header only forward-declares the version class. For byteMode, version 9
// gives 8 bits and version 10 gives 16.
int PGSBCMode::characterCountBits(const PGSBCQRCodeVersion& version) const {
  return characterCountBitsForVersionNumber(version.versionNumber());
}

}  // namespace vsec
