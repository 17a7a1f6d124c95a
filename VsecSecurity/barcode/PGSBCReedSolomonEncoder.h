// PGSBCReedSolomonEncoder — computes the error-correction codewords of one
// block over the QR field. Generator polynomials are built once per degree and
// cached in the encoder. One encoder belongs to one thread.
#pragma once

#include <memory>
#include <vector>

#include "VsecSecurity/barcode/PGSBCGenericGF.h"
#include "VsecSecurity/barcode/PGSBCGenericGFPoly.h"

namespace vsec {

class PGSBCReedSolomonEncoder {
 public:
  // Raises "Only QR Code is supported at this time" for any other field.
  explicit PGSBCReedSolomonEncoder(std::shared_ptr<const PGSBCGenericGF> field);

  const std::shared_ptr<const PGSBCGenericGF>& field() const { return field_; }
  // The product of (x - a^i) for i from 0 to degree - 1.
  const PGSBCGenericGFPoly& buildGenerator(int degree);
  // Fills the last ecBytes entries of toEncode with the check codewords of the
  // entries before them. Raises "No error correction bytes" for ecBytes 0 and
  // "No data bytes provided" when nothing is left for data.
  void encode(int* toEncode, int toEncodeLen, int ecBytes);

 private:
  std::shared_ptr<const PGSBCGenericGF> field_;
  std::vector<PGSBCGenericGFPoly> cachedGenerators_;
};

}  // namespace vsec
