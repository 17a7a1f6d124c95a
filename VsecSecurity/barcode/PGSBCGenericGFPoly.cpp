/*
 * Does arithmetic on polynomials over a finite field: sums, products, long division, evaluation
 * and a text form. Newly computed coefficient lists go through the vector constructor, which
 * strips leading zeros, so that degree() and the leading coefficient can be relied on afterwards.
 * Operations on two polynomials first require fields of equal primitive and size. Division is
 * built from the monomial product and the addition, which also serves as subtraction.
 */
#include "VsecSecurity/barcode/PGSBCGenericGFPoly.h"

#include "VsecSecurity/barcode/PGSBCException.h"

namespace vsec {

PGSBCGenericGFPoly::PGSBCGenericGFPoly(std::shared_ptr<const PGSBCGenericGF> field,
                                       const int* coefficients, int coefficientsLen)
    : PGSBCGenericGFPoly(std::move(field),
                         std::vector<int>(coefficients, coefficients + coefficientsLen)) {}

PGSBCGenericGFPoly::PGSBCGenericGFPoly(std::shared_ptr<const PGSBCGenericGF> field,
                                       std::vector<int> coefficients)
    : field_(std::move(field)), coefficients_(std::move(coefficients)) {
  // {0, 0, 5, 1} becomes {5, 1}, and a list of several zeros becomes empty. A lone {0} stays, so
  // the zero polynomial has two forms with degrees -1 and 0; test it with zero(), not by its
  // length.
  if (coefficients_.size() >= 2 && coefficients_[0] == 0) {
    std::size_t firstNonZero = 1;
    while (firstNonZero < coefficients_.size() && coefficients_[firstNonZero] == 0) firstNonZero++;
    coefficients_.erase(coefficients_.begin(),
                        coefficients_.begin() + static_cast<std::ptrdiff_t>(firstNonZero));
  }
}

int PGSBCGenericGFPoly::evaluateAt(int a) const {
  // At 0 only the constant term is left.
  if (a == 0) return coefficients_.empty() ? 0 : coefficient(0);
  // Powers of 1 are all 1, so the value is the exclusive or of the coefficients.
  if (a == 1) {
    int result = 0;
    for (int c : coefficients_) result ^= c;
    return result;
  }
  if (coefficients_.empty()) return 0;
  int result = coefficients_[0];
  // Horner's scheme from the highest power down: {1, 0, 3} at 2 goes 1, then 2 ^ 0 = 2, then 4 ^ 3
  // = 7.
  for (std::size_t i = 1; i < coefficients_.size(); i++) {
    result = field_->multiply(a, result) ^ coefficients_[i];
  }
  return result;
}

PGSBCGenericGFPoly PGSBCGenericGFPoly::addOrSubtract(const PGSBCGenericGFPoly& other) const {
  if (!field_->isEqual(*other.field_)) {
    PGSBCException::invalidArgument("BCGenericGFPolys do not have same BCGenericGF field");
  }
  if (zero()) return other;
  if (other.zero()) return *this;
  const std::vector<int>* smaller = &coefficients_;
  const std::vector<int>* larger = &other.coefficients_;
  if (smaller->size() > larger->size()) std::swap(smaller, larger);
  std::vector<int> sum(larger->size());
  // The lists start at their highest powers, so the shorter one is shifted by diff to line up the
  // constant terms: {1, 2, 3} and {5, 6} give {1, 2 ^ 5, 3 ^ 6} = {1, 7, 5}. With equal lengths
  // the leading terms may cancel; the constructor then strips them.
  std::size_t diff = larger->size() - smaller->size();
  for (std::size_t i = 0; i < diff; i++) sum[i] = (*larger)[i];
  for (std::size_t i = diff; i < larger->size(); i++) sum[i] = (*smaller)[i - diff] ^ (*larger)[i];
  return PGSBCGenericGFPoly(field_, std::move(sum));
}

PGSBCGenericGFPoly PGSBCGenericGFPoly::multiply(const PGSBCGenericGFPoly& other) const {
  if (!field_->isEqual(*other.field_)) {
    PGSBCException::invalidArgument("BCGenericGFPolys do not have same GenericGF field");
  }
  // Must come before the size below is computed: two empty lists would make a.size() + b.size() -
  // 1 wrap around.
  if (zero() || other.zero()) return field_->zero();
  const auto& a = coefficients_;
  const auto& b = other.coefficients_;
  std::vector<int> product(a.size() + b.size() - 1, 0);
  for (std::size_t i = 0; i < a.size(); i++) {
    for (std::size_t j = 0; j < b.size(); j++) product[i + j] ^= field_->multiply(a[i], b[j]);
  }
  return PGSBCGenericGFPoly(field_, std::move(product));
}

PGSBCGenericGFPoly PGSBCGenericGFPoly::multiplyScalar(int scalar) const {
  if (scalar == 0) return field_->zero();
  if (scalar == 1) return *this;
  std::vector<int> product(coefficients_.size());
  for (std::size_t i = 0; i < product.size(); i++) {
    product[i] = field_->multiply(coefficients_[i], scalar);
  }
  return PGSBCGenericGFPoly(field_, std::move(product));
}

PGSBCGenericGFPoly PGSBCGenericGFPoly::multiplyByMonomial(int degree, int coefficient) const {
  if (degree < 0) PGSBCException::invalidArgument("Degree must be greater than 0.");
  if (coefficient == 0) return field_->zero();
  // The zeros left at the end raise each power by degree: {3, 1} times 2x^2 gives {6, 2, 0, 0}.
  std::vector<int> product(coefficients_.size() + static_cast<std::size_t>(degree), 0);
  for (std::size_t i = 0; i < coefficients_.size(); i++) {
    product[i] = field_->multiply(coefficients_[i], coefficient);
  }
  return PGSBCGenericGFPoly(field_, std::move(product));
}

std::pair<PGSBCGenericGFPoly, PGSBCGenericGFPoly> PGSBCGenericGFPoly::divide(
    const PGSBCGenericGFPoly& other) const {
  if (!field_->isEqual(*other.field_)) {
    PGSBCException::invalidArgument("BCGenericGFPolys do not have same BCGenericGF field");
  }
  if (other.zero()) PGSBCException::invalidArgument("Divide by 0");
  PGSBCGenericGFPoly quotient = field_->zero();
  PGSBCGenericGFPoly remainder = *this;
  // Dividing by the leading coefficient becomes a multiplication by its inverse, which is needed
  // once for the whole division. It exists because the zero divisor was refused above.
  int inverseDenominator = field_->inverse(other.coefficient(other.degree()));
  // Each round scales and shifts the divisor so that its leading term equals that of the
  // remainder, and adding it cancels that term. The remainder thus shrinks until its degree is
  // below the divisor's. With a constant divisor it can end as {0}, still of degree 0, and the
  // zero() test stops there.
  while (remainder.degree() >= other.degree() && !remainder.zero()) {
    int degreeDifference = remainder.degree() - other.degree();
    int scale = field_->multiply(remainder.coefficient(remainder.degree()), inverseDenominator);
    PGSBCGenericGFPoly term = other.multiplyByMonomial(degreeDifference, scale);
    quotient = quotient.addOrSubtract(field_->buildMonomial(degreeDifference, scale));
    remainder = remainder.addOrSubtract(term);
  }
  return {std::move(quotient), std::move(remainder)};
}

std::string PGSBCGenericGFPoly::description() const {
  std::string out;
  // An empty polynomial has degree -1, which must not reach the cast to an unsigned size. The zero
  // polynomial gives an empty string.
  if (degree() > 0) out.reserve(static_cast<std::size_t>(8 * degree()));
  for (int d = degree(); d >= 0; d--) {
    int c = coefficient(d);
    if (c == 0) continue;
    if (c < 0) {
      out += " - ";
      c = -c;
    } else if (!out.empty()) {
      out += " + ";
    }
    // A coefficient of 1 is written out only as the constant term. In the QR field {1, 0, 2, 1}
    // reads "x^3 + ax + 1", since 2 has logarithm 1.
    if (d == 0 || c != 1) {
      int alphaPower = field_->log(c);
      if (alphaPower == 0) {
        out += '1';
      } else if (alphaPower == 1) {
        out += 'a';
      } else {
        out += "a^" + std::to_string(alphaPower);
      }
    }
    if (d == 1) {
      out += 'x';
    } else if (d > 1) {
      out += "x^" + std::to_string(d);
    }
  }
  return out;
}

}  // namespace vsec
