/*
 * Computes Reed-Solomon check codewords in place: encode gets the generator polynomial from
 * buildGenerator, divides the data by it and writes the remainder behind the data. The generator
 * cache starts with the constant 1 and grows one degree at a time, so index and degree are equal.
 * Encoding may extend that cache, so calls on one encoder must not overlap.
 */
#include "VsecSecurity/barcode/PGSBCReedSolomonEncoder.h"

#include <algorithm>

#include "VsecSecurity/barcode/PGSBCException.h"

namespace vsec {

PGSBCReedSolomonEncoder::PGSBCReedSolomonEncoder(std::shared_ptr<const PGSBCGenericGF> field)
    : field_(std::move(field)) {
  if (!field_ || !field_->isEqual(*PGSBCGenericGF::QrCodeField256())) {
    PGSBCException::invalidArgument("Only QR Code is supported at this time");
  }
  cachedGenerators_.push_back(field_->one());
}

// Returns a reference into cachedGenerators_; a later call for a higher degree may move the
// vector's storage and invalidate it.
const PGSBCGenericGFPoly& PGSBCReedSolomonEncoder::buildGenerator(int degree) {
  int count = static_cast<int>(cachedGenerators_.size());
  if (degree >= count) {
    PGSBCGenericGFPoly last = cachedGenerators_.back();
    for (int d = count; d <= degree; d++) {
      PGSBCGenericGFPoly factor(field_, std::vector<int>{1, field_->exp(d - 1)});
      last = last.multiply(factor);
      cachedGenerators_.push_back(last);
    }
  }
  return cachedGenerators_[degree];
}

void PGSBCReedSolomonEncoder::encode(int* toEncode, int toEncodeLen, int ecBytes) {
  if (ecBytes == 0) PGSBCException::invalidArgument("No error correction bytes");
  int dataBytes = toEncodeLen - ecBytes;
  if (dataBytes <= 0) PGSBCException::invalidArgument("No data bytes provided");
  const PGSBCGenericGFPoly& generator = buildGenerator(ecBytes);
  // The remainder of data(x) * x^ec divided by the monic generator, computed by
  // synthetic division in one register instead of a chain of polynomial
  // objects: the same codewords, without an allocation per data codeword.
  const std::vector<int>& g = generator.coefficients();
  const std::vector<int>& logs = field_->logTable();
  const std::vector<int>& exps = field_->expTable();
  std::vector<int> gLog(ecBytes);
  // g[0] is the leading 1 and is skipped. Zero has no logarithm, so -1 marks a coefficient to pass
  // over.
  for (int j = 0; j < ecBytes; j++) gLog[j] = g[j + 1] == 0 ? -1 : logs[g[j + 1]];
  std::vector<int> reg(ecBytes, 0);
  for (int i = 0; i < dataBytes; i++) {
    int feedback = toEncode[i] ^ reg[0];
    std::copy(reg.begin() + 1, reg.end(), reg.begin());
    reg[ecBytes - 1] = 0;
    if (feedback == 0) continue;
    int fLog = logs[feedback];
    for (int j = 0; j < ecBytes; j++) {
      // Multiplies by adding logarithms modulo 255, the number of nonzero field elements: logs 200
      // and 100 give exps[45].
      if (gLog[j] >= 0) reg[j] ^= exps[(fLog + gLog[j]) % 255];
    }
  }
  std::copy(reg.begin(), reg.end(), toEncode + dataBytes);
}

}  // namespace vsec
