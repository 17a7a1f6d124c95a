/*
 * Precomputes the powers and logarithms of a finite field and does its multiplication, inversion
 * and logarithms by table lookup. The constructor fills both tables once, and the field is only
 * read after that. The predefined fields are made on first request and handed out as shared
 * pointers. The polynomials built here take shared_from_this(), so a field has to be owned by a
 * shared_ptr, which initWithPrimitive sees to.
 */
#include "VsecSecurity/barcode/PGSBCGenericGF.h"

#include <mutex>

#include "VsecSecurity/barcode/PGSBCException.h"
#include "VsecSecurity/barcode/PGSBCGenericGFPoly.h"
#include "platform/foundation/NoDestructor.h"

namespace vsec {

std::shared_ptr<const PGSBCGenericGF> PGSBCGenericGF::initWithPrimitive(int primitive, int size) {
  return std::make_shared<PGSBCGenericGF>(Passkey{}, primitive, size);
}

PGSBCGenericGF::PGSBCGenericGF(Passkey, int primitive, int size)
    : primitive_(primitive), size_(size), expTable_(size), logTable_(size, 0) {
  // x runs through the powers of the element 2: doubling is a shift, and a result that reaches
  // size is reduced by an exclusive or with the primitive polynomial. With 0x011D and 256, 128
  // doubles to 256 and becomes 256 ^ 285 = 29.
  int x = 1;
  for (int i = 0; i < size; i++) {
    expTable_[i] = x;
    x <<= 1;
    if (x >= size) x = (x ^ primitive) & (size - 1);
  }
  // Stops one short because the last power is 1 again; storing it would turn the logarithm of 1
  // from 0 into size - 1. Entry 0 keeps its fill value, as 0 has no logarithm.
  for (int i = 0; i < size - 1; i++) logTable_[expTable_[i]] = i;
}

namespace {
// Each predefined field is made once, on first request; a function-local
// static is safe against two threads asking at once.
std::shared_ptr<const PGSBCGenericGF> shared(int primitive, int size) {
  return PGSBCGenericGF::initWithPrimitive(primitive, size);
}
}  // namespace

std::shared_ptr<const PGSBCGenericGF> PGSBCGenericGF::QrCodeField256() {
  static const pf::NoDestructor<std::shared_ptr<const PGSBCGenericGF>> field(shared(0x011D, 256));
  return *field;
}
std::shared_ptr<const PGSBCGenericGF> PGSBCGenericGF::DataMatrixField256() {
  static const pf::NoDestructor<std::shared_ptr<const PGSBCGenericGF>> field(shared(0x012D, 256));
  return *field;
}
std::shared_ptr<const PGSBCGenericGF> PGSBCGenericGF::AztecData12() {
  static const pf::NoDestructor<std::shared_ptr<const PGSBCGenericGF>> field(shared(0x1069, 4096));
  return *field;
}
std::shared_ptr<const PGSBCGenericGF> PGSBCGenericGF::AztecData10() {
  static const pf::NoDestructor<std::shared_ptr<const PGSBCGenericGF>> field(shared(0x409, 1024));
  return *field;
}
std::shared_ptr<const PGSBCGenericGF> PGSBCGenericGF::AztecData6() {
  static const pf::NoDestructor<std::shared_ptr<const PGSBCGenericGF>> field(shared(0x43, 64));
  return *field;
}
std::shared_ptr<const PGSBCGenericGF> PGSBCGenericGF::AztecDataParam() {
  static const pf::NoDestructor<std::shared_ptr<const PGSBCGenericGF>> field(shared(0x13, 16));
  return *field;
}

PGSBCGenericGFPoly PGSBCGenericGF::zero() const {
  return PGSBCGenericGFPoly(shared_from_this(), std::vector<int>{});
}

PGSBCGenericGFPoly PGSBCGenericGF::one() const {
  return PGSBCGenericGFPoly(shared_from_this(), std::vector<int>{1});
}

int PGSBCGenericGF::log(int a) const {
  if (a == 0) PGSBCException::invalidArgument("Argument must be non-zero.");
  return logTable_[a];
}

int PGSBCGenericGF::inverse(int a) const {
  if (a == 0) PGSBCException::invalidArgument("Argument must be non-zero.");
  // 2^(size - 1) is 1, so the inverse of 2^k is 2^(size - 1 - k). For a = 1 this reads the last
  // table entry, which is 1.
  return expTable_[size_ - logTable_[a] - 1];
}

PGSBCGenericGFPoly PGSBCGenericGF::buildMonomial(int degree, int coefficient) const {
  if (degree < 0) PGSBCException::invalidArgument("Degree must be greater than 0.");
  if (coefficient == 0) return zero();
  std::vector<int> coefficients(static_cast<std::size_t>(degree) + 1, 0);
  // Highest power first: degree 2 with coefficient 5 gives {5, 0, 0}.
  coefficients[0] = coefficient;
  return PGSBCGenericGFPoly(shared_from_this(), std::move(coefficients));
}

}  // namespace vsec
