/*
 * Hands out the shared level objects, each built on the first call of its accessor and returned by
 * shared pointer afterwards. Ordinals follow the order L, M, Q, H, while the bits are the
 * numbering used in a symbol's format information, so the two must not be swapped.
 */
#include "VsecSecurity/barcode/PGSBCErrorCorrectionLevel.h"

#include "VsecSecurity/barcode/PGSBCException.h"
#include "platform/foundation/NoDestructor.h"

namespace vsec {

using Level = std::shared_ptr<const PGSBCErrorCorrectionLevel>;

Level PGSBCErrorCorrectionLevel::errorCorrectionLevelL() {
  static const pf::NoDestructor<Level> level(std::make_shared<const PGSBCErrorCorrectionLevel>(0, 1, "L"));
  return *level;
}
Level PGSBCErrorCorrectionLevel::errorCorrectionLevelM() {
  static const pf::NoDestructor<Level> level(std::make_shared<const PGSBCErrorCorrectionLevel>(1, 0, "M"));
  return *level;
}
Level PGSBCErrorCorrectionLevel::errorCorrectionLevelQ() {
  static const pf::NoDestructor<Level> level(std::make_shared<const PGSBCErrorCorrectionLevel>(2, 3, "Q"));
  return *level;
}
Level PGSBCErrorCorrectionLevel::errorCorrectionLevelH() {
  static const pf::NoDestructor<Level> level(std::make_shared<const PGSBCErrorCorrectionLevel>(3, 2, "H"));
  return *level;
}

// Maps by bits, not ordinal: 0 gives M, whose ordinal is 1. The default branch throws and so needs
// no return.
Level PGSBCErrorCorrectionLevel::forBits(int bits) {
  switch (bits) {
    case 0: return errorCorrectionLevelM();
    case 1: return errorCorrectionLevelL();
    case 2: return errorCorrectionLevelH();
    case 3: return errorCorrectionLevelQ();
    default: PGSBCException::invalidArgument("Invalid bits");
  }
}

}  // namespace vsec
