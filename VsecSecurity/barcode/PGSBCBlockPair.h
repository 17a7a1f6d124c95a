// PGSBCBlockPair — one Reed-Solomon block during interleaving: copies of its
// data codewords and of its error-correction codewords.
#pragma once

#include <cstdint>
#include <vector>

namespace vsec {

class PGSBCBlockPair {
 public:
  PGSBCBlockPair(const std::uint8_t* data, unsigned length, const std::uint8_t* errorCorrection,
                 unsigned errorCorrectionLength)
      : dataBytes_(data, data + length),
        errorCorrectionBytes_(errorCorrection, errorCorrection + errorCorrectionLength) {}

  const std::vector<std::uint8_t>& dataBytes() const { return dataBytes_; }
  int length() const { return static_cast<int>(dataBytes_.size()); }
  const std::vector<std::uint8_t>& errorCorrectionBytes() const { return errorCorrectionBytes_; }
  int errorCorrectionLength() const { return static_cast<int>(errorCorrectionBytes_.size()); }

 private:
  std::vector<std::uint8_t> dataBytes_;
  std::vector<std::uint8_t> errorCorrectionBytes_;
};

}  // namespace vsec
