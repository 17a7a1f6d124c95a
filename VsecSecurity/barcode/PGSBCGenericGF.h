// PGSBCGenericGF — the finite field GF(2^m) with exponent and logarithm
// tables; addition is the exclusive or. The predefined fields are made once
// and shared for the life of the process; after creation they are read-only
// and may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace vsec {

class PGSBCGenericGFPoly;

class PGSBCGenericGF : public std::enable_shared_from_this<PGSBCGenericGF> {
  struct Passkey {};

 public:
  static std::shared_ptr<const PGSBCGenericGF> initWithPrimitive(int primitive, int size);
  PGSBCGenericGF(Passkey, int primitive, int size);

  static std::shared_ptr<const PGSBCGenericGF> QrCodeField256();
  static std::shared_ptr<const PGSBCGenericGF> DataMatrixField256();
  static std::shared_ptr<const PGSBCGenericGF> AztecData12();
  static std::shared_ptr<const PGSBCGenericGF> AztecData10();
  static std::shared_ptr<const PGSBCGenericGF> AztecData6();
  static std::shared_ptr<const PGSBCGenericGF> AztecDataParam();
  static std::shared_ptr<const PGSBCGenericGF> AztecData8() { return DataMatrixField256(); }
  static std::shared_ptr<const PGSBCGenericGF> MaxiCodeField64() { return AztecData6(); }

  static int addOrSubtract(int a, int b) { return a ^ b; }

  int size() const { return size_; }
  int primitive() const { return primitive_; }
  const std::vector<int>& expTable() const { return expTable_; }
  const std::vector<int>& logTable() const { return logTable_; }

  // The polynomials 0 (no coefficients) and 1 of this field.
  PGSBCGenericGFPoly zero() const;
  PGSBCGenericGFPoly one() const;

  int exp(int a) const { return expTable_[a]; }
  // Raise "Argument must be non-zero." for 0.
  int log(int a) const;
  int inverse(int a) const;
  int multiply(int a, int b) const {
    if (a == 0 || b == 0) return 0;
    return expTable_[(logTable_[a] + logTable_[b]) % (size_ - 1)];
  }
  // coefficient * x^degree; raises "Degree must be greater than 0." for degree < 0.
  PGSBCGenericGFPoly buildMonomial(int degree, int coefficient) const;

  bool isEqual(const PGSBCGenericGF& other) const {
    return primitive_ == other.primitive_ && size_ == other.size_;
  }

 private:
  int primitive_;
  int size_;
  std::vector<int> expTable_;
  std::vector<int> logTable_;
};

}  // namespace vsec
