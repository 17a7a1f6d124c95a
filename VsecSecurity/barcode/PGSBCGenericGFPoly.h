// PGSBCGenericGFPoly — a polynomial over a PGSBCGenericGF, coefficients from
// the highest power down to the constant term. Immutable once made: every
// operation returns a new value. Leading zeros are stripped on construction,
// except that a single 0 coefficient is kept.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "VsecSecurity/barcode/PGSBCGenericGF.h"

namespace vsec {

class PGSBCGenericGFPoly {
 public:
  PGSBCGenericGFPoly(std::shared_ptr<const PGSBCGenericGF> field, const int* coefficients,
                     int coefficientsLen);
  PGSBCGenericGFPoly(std::shared_ptr<const PGSBCGenericGF> field, std::vector<int> coefficients);

  const std::shared_ptr<const PGSBCGenericGF>& field() const { return field_; }
  const std::vector<int>& coefficients() const { return coefficients_; }
  int coefficientsLen() const { return static_cast<int>(coefficients_.size()); }
  int degree() const { return coefficientsLen() - 1; }
  // No coefficients, or a leading coefficient of 0.
  bool zero() const { return coefficients_.empty() || coefficients_[0] == 0; }
  // The coefficient of x^degree.
  int coefficient(int degree) const { return coefficients_[coefficients_.size() - 1 - degree]; }
  int evaluateAt(int a) const;

  PGSBCGenericGFPoly addOrSubtract(const PGSBCGenericGFPoly& other) const;
  PGSBCGenericGFPoly multiply(const PGSBCGenericGFPoly& other) const;
  PGSBCGenericGFPoly multiplyScalar(int scalar) const;
  PGSBCGenericGFPoly multiplyByMonomial(int degree, int coefficient) const;
  // (quotient, remainder); raises "Divide by 0" for a zero divisor.
  std::pair<PGSBCGenericGFPoly, PGSBCGenericGFPoly> divide(const PGSBCGenericGFPoly& other) const;

  // "x^2 + a^5x + 1" style, powers of alpha by their logarithm.
  std::string description() const;

 private:
  std::shared_ptr<const PGSBCGenericGF> field_;
  std::vector<int> coefficients_;
};

}  // namespace vsec
