/*
 * Decides which modules a QR data mask inverts and applies that to a bit matrix. forReference
 * hands out one of eight shared stateless masks, and unmaskBitMatrix asks the chosen mask's
 * isMasked about each module. Inverting is its own reverse, so a second run with the same mask
 * restores the matrix.
 */
#include "VsecSecurity/barcode/PGSBCDataMask.h"

#include <array>

#include "VsecSecurity/barcode/PGSBCException.h"
#include "platform/foundation/NoDestructor.h"

namespace vsec {

std::shared_ptr<const PGSBCDataMask> PGSBCDataMask::forReference(int reference) {
  using Masks = std::array<std::shared_ptr<const PGSBCDataMask>, 8>;
  // The position in the array is the reference number, so the order must stay as it is.
  static const pf::NoDestructor<Masks> masks(Masks{
      std::make_shared<const BCDataMask000>(), std::make_shared<const BCDataMask001>(),
      std::make_shared<const BCDataMask010>(), std::make_shared<const BCDataMask011>(),
      std::make_shared<const BCDataMask100>(), std::make_shared<const BCDataMask101>(),
      std::make_shared<const BCDataMask110>(), std::make_shared<const BCDataMask111>(),
  });
  if (static_cast<unsigned>(reference) > 7u) {
    PGSBCException::invalidArgument("Invalid reference value");
  }
  return (*masks)[reference];
}

bool PGSBCDataMask::isMasked(int, int) const {
  PGSBCException::internalInconsistency("You must override isMasked:j: in a subclass");
}

void PGSBCDataMask::unmaskBitMatrix(PGSBCBitMatrix& bits, int dimension) const {
  for (int i = 0; i < dimension; i++) {
    for (int j = 0; j < dimension; j++) {
      // Row i is the y coordinate and column j the x, hence the swapped arguments. dimension must
      // not exceed either side, as flipX checks nothing.
      if (isMasked(i, j)) bits.flipX(j, i);
    }
  }
}

bool BCDataMask000::isMasked(int i, int j) const { return ((i + j) & 0x01) == 0; }
bool BCDataMask001::isMasked(int i, int) const { return (i & 0x01) == 0; }
bool BCDataMask010::isMasked(int, int j) const { return j % 3 == 0; }
bool BCDataMask011::isMasked(int i, int j) const { return (i + j) % 3 == 0; }
// Integer division makes blocks of two rows by three columns that alternate like a chessboard.
bool BCDataMask100::isMasked(int i, int j) const { return (((i / 2) + (j / 3)) & 0x01) == 0; }
bool BCDataMask101::isMasked(int i, int j) const {
  int temp = i * j;
  // Both terms must be 0, so i * j has to be a multiple of 6.
  return (temp & 0x01) + (temp % 3) == 0;
}
bool BCDataMask110::isMasked(int i, int j) const {
  int temp = i * j;
  // Only the parity of the sum counts: i = j = 1 gives 1 + 1 = 2 and is masked here, though not by
  // BCDataMask101.
  return (((temp & 0x01) + (temp % 3)) & 0x01) == 0;
}
bool BCDataMask111::isMasked(int i, int j) const {
  return ((((i + j) & 0x01) + ((i * j) % 3)) & 0x01) == 0;
}

}  // namespace vsec
