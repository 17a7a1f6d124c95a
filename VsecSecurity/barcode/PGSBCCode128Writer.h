// PGSBCCode128Writer — Code 128 (ISO/IEC 15417) in code sets B and C. Code set
// C is taken for four digits or more (two more while already in C); U+00F1 to
// U+00F4 in the text stand for FNC1 to FNC4. A digit that would be paired with
// a following FNC1 is written in code set B, so the FNC1 is kept.
#pragma once

#include "VsecSecurity/barcode/PGSBCUPCEANWriter.h"

namespace vsec {

class PGSBCCode128Writer : public PGSBCUPCEANWriter {
 public:
  PGSBCCode128Writer() = default;
  explicit PGSBCCode128Writer(int sidesMargin) : PGSBCUPCEANWriter(sidesMargin) {}

  using PGSBCOneDimensionalCodeWriter::encode;
  // Raises "Can only encode CODE_128" for a format other than 4.
  std::shared_ptr<PGSBCBitMatrix> encode(const std::string& contents, int format, int width,
                                         int height, std::shared_ptr<const PGSBCEncodeHints> hints,
                                         pf::ErrorPtr* error) override;
  std::vector<std::uint8_t> encode(const std::string& contents, int* length) override;

  // The symbol values of `contents` (start, data, check value, stop).
  static std::vector<int> symbolValues(const std::u16string& contents);
  // Whether `length` digits follow `start` (FNC1 among them does not count
  // and does not break the run).
  static bool isDigits(const std::u16string& value, int start, unsigned length);
};

}  // namespace vsec
